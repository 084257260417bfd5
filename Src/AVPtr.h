#pragma once
// Owners for the media libraries' objects: a std::unique_ptr per type whose
// deleter is the library's own free function, called through the bound
// pointer (and skipped when the library is no longer bound).
#include <memory>

#include "LavApi.h"

namespace avptr_detail {
struct FrameFree { void operator()(AVFrame* p) const { if (lav::av_frame_free) lav::av_frame_free(&p); } };
struct PacketFree { void operator()(AVPacket* p) const { if (lav::av_packet_free) lav::av_packet_free(&p); } };
struct CodecContextFree { void operator()(AVCodecContext* p) const { if (lav::avcodec_free_context) lav::avcodec_free_context(&p); } };
struct CodecParametersFree { void operator()(AVCodecParameters* p) const { if (lav::avcodec_parameters_free) lav::avcodec_parameters_free(&p); } };
struct FormatInputClose { void operator()(AVFormatContext* p) const { if (lav::avformat_close_input) lav::avformat_close_input(&p); } };
struct FormatOutputFree {
  void operator()(AVFormatContext* p) const {
    if (!p) return;
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && lav::avio_closep) lav::avio_closep(&p->pb);
    if (lav::avformat_free_context) lav::avformat_free_context(p);
  }
};
struct FilterGraphFree { void operator()(AVFilterGraph* p) const { if (lav::avfilter_graph_free) lav::avfilter_graph_free(&p); } };
struct FilterInOutFree { void operator()(AVFilterInOut* p) const { if (lav::avfilter_inout_free) lav::avfilter_inout_free(&p); } };
struct SwsFree { void operator()(SwsContext* p) const { if (lav::sws_freeContext) lav::sws_freeContext(p); } };
struct SwrFree { void operator()(SwrContext* p) const { if (lav::swr_free) lav::swr_free(&p); } };
struct DictFree { void operator()(AVDictionary* p) const { if (lav::av_dict_free) lav::av_dict_free(&p); } };
struct BsfFree { void operator()(AVBSFContext* p) const { if (lav::av_bsf_free) lav::av_bsf_free(&p); } };
// A context of avio_alloc_context: the buffer it reads into (which the library
// may have replaced by a larger one) goes with it.
struct CustomIOFree {
  void operator()(AVIOContext* p) const {
    if (!p) return;
    if (lav::av_freep) lav::av_freep(&p->buffer);
    if (lav::avio_context_free) lav::avio_context_free(&p);
  }
};
struct AvFree { void operator()(void* p) const { if (lav::av_free) lav::av_free(p); } };
}  // namespace avptr_detail

using AVFramePtr = std::unique_ptr<AVFrame, avptr_detail::FrameFree>;
using AVPacketPtr = std::unique_ptr<AVPacket, avptr_detail::PacketFree>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, avptr_detail::CodecContextFree>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, avptr_detail::CodecParametersFree>;
using AVFormatInputPtr = std::unique_ptr<AVFormatContext, avptr_detail::FormatInputClose>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, avptr_detail::FormatOutputFree>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, avptr_detail::FilterGraphFree>;
using AVFilterInOutPtr = std::unique_ptr<AVFilterInOut, avptr_detail::FilterInOutFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, avptr_detail::SwsFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, avptr_detail::SwrFree>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, avptr_detail::DictFree>;
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, avptr_detail::BsfFree>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, avptr_detail::CustomIOFree>;
template <typename T = void>
using AVMemoryPtr = std::unique_ptr<T, avptr_detail::AvFree>;
