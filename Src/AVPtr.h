#pragma once
// Owners for the media libraries' objects: a std::unique_ptr per type whose
// deleter is the library's own free function, called through the bound
// pointer (and skipped when the library is no longer bound).
#include <memory>
#include <utility>

#include "LavApi.h"

namespace avptr_detail {
struct FrameFree { void operator()(AVFrame* p) const { if (lav::av_frame_free) lav::av_frame_free(&p); } };
struct PacketFree { void operator()(AVPacket* p) const { if (lav::av_packet_free) lav::av_packet_free(&p); } };
struct CodecContextFree { void operator()(AVCodecContext* p) const { if (lav::avcodec_free_context) lav::avcodec_free_context(&p); } };
struct CodecParametersFree { void operator()(AVCodecParameters* p) const { if (lav::avcodec_parameters_free) lav::avcodec_parameters_free(&p); } };
// A context that was allocated but never opened (or one the caller fills
// itself): only freed, nothing of it is closed.
struct FormatContextFree { void operator()(AVFormatContext* p) const { if (lav::avformat_free_context) lav::avformat_free_context(p); } };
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
struct BufferUnref { void operator()(AVBufferRef* p) const { if (lav::av_buffer_unref) lav::av_buffer_unref(&p); } };
// A context of avio_alloc_context: the buffer it reads into (which the library
// may have replaced by a larger one) goes with it.
struct CustomIOFree {
  void operator()(AVIOContext* p) const {
    if (!p) return;
    if (lav::av_freep) lav::av_freep(&p->buffer);
    if (lav::avio_context_free) lav::avio_context_free(&p);
  }
};
// An I/O context opened with avio_open2: closing also flushes it.
struct IOClose { void operator()(AVIOContext* p) const { if (lav::avio_closep) lav::avio_closep(&p); } };
struct AvFree { void operator()(void* p) const { if (lav::av_free) lav::av_free(p); } };
// A writer into memory of avio_open_dyn_buf: what it collected goes with it.
struct DynamicBufferFree {
  void operator()(AVIOContext* p) const {
    if (!p || !lav::avio_close_dyn_buf) return;
    uint8_t* bytes = nullptr;
    lav::avio_close_dyn_buf(p, &bytes);
    if (lav::av_free) lav::av_free(bytes);
  }
};
}  // namespace avptr_detail

using AVFramePtr = std::unique_ptr<AVFrame, avptr_detail::FrameFree>;
using AVPacketPtr = std::unique_ptr<AVPacket, avptr_detail::PacketFree>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, avptr_detail::CodecContextFree>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, avptr_detail::CodecParametersFree>;
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, avptr_detail::FormatContextFree>;
using AVFormatInputPtr = std::unique_ptr<AVFormatContext, avptr_detail::FormatInputClose>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, avptr_detail::FormatOutputFree>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, avptr_detail::FilterGraphFree>;
using AVFilterInOutPtr = std::unique_ptr<AVFilterInOut, avptr_detail::FilterInOutFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, avptr_detail::SwsFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, avptr_detail::SwrFree>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, avptr_detail::DictFree>;
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, avptr_detail::BsfFree>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, avptr_detail::BufferUnref>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, avptr_detail::CustomIOFree>;
using AVIOOpenedPtr = std::unique_ptr<AVIOContext, avptr_detail::IOClose>;
using AVIODynamicBufferPtr = std::unique_ptr<AVIOContext, avptr_detail::DynamicBufferFree>;
template <typename T = void>
using AVMemoryPtr = std::unique_ptr<T, avptr_detail::AvFree>;

// Hands an owner's object to a library call that takes a pointer to a
// pointer and may replace or free the object in it (the options dictionary
// of an opening call keeps only what the call did not use). Meant as a
// temporary argument: the call sees the raw pointer, and whatever the call
// left there goes back into the owner when the full expression ends, also
// when the call failed.
//   ret = lav::avcodec_open2(enc, codec, TInOutPtr(ost.encoder_opts));
template <typename Ptr>
class TInOutPtr {
public:
  using element_type = typename Ptr::element_type;

  explicit TInOutPtr(Ptr& owner) : FOwner(owner), FRaw(owner.release()) {}
  ~TInOutPtr() { FOwner.reset(FRaw); }
  TInOutPtr(const TInOutPtr&) = delete;
  TInOutPtr& operator=(const TInOutPtr&) = delete;

  operator element_type**() { return &FRaw; }

private:
  Ptr& FOwner;
  element_type* FRaw;
};

// A channel layout that frees what it holds: a layout of custom order
// carries an allocated channel map, so plain assignment would leak or share it.
class TChannelLayout {
public:
  TChannelLayout() = default;
  ~TChannelLayout() { Uninit(); }
  TChannelLayout(const TChannelLayout&) = delete;
  TChannelLayout& operator=(const TChannelLayout&) = delete;

  const AVChannelLayout& get() const { return FLayout; }
  AVChannelLayout* ptr() { return &FLayout; }
  // Replaces the held layout by a copy of the source; 0 or a negative code.
  int CopyFrom(const AVChannelLayout& source) { return lav::av_channel_layout_copy(&FLayout, &source); }
  void Uninit() {
    if (lav::av_channel_layout_uninit) lav::av_channel_layout_uninit(&FLayout);
  }

private:
  AVChannelLayout FLayout{};
};

// A decoded subtitle that frees its rectangles and their pictures.
class TSubtitle {
public:
  TSubtitle() = default;
  ~TSubtitle() { Free(); }
  TSubtitle(const TSubtitle&) = delete;
  TSubtitle& operator=(const TSubtitle&) = delete;

  AVSubtitle& get() { return FSubtitle; }
  const AVSubtitle& get() const { return FSubtitle; }
  // Leaves an empty subtitle behind.
  void Free() {
    if (lav::avsubtitle_free) lav::avsubtitle_free(&FSubtitle);
  }
  // Exchanges the contents, so a held-back subtitle and a fresh one change
  // places without copying their rectangles.
  void Swap(TSubtitle& other) noexcept { std::swap(FSubtitle, other.FSubtitle); }

private:
  AVSubtitle FSubtitle{};
};

// An object that one record owns and other records only refer to: the
// records of a joined output's later segments use the container, encoders
// and bitstream filters of the first segment. Every holder reads it through
// get(); only the owner frees it, so releasing the records in any order
// frees it exactly once (the borrowers must not outlive the owner's use).
template <typename Ptr>
class TOwnedPtr {
public:
  using element_type = typename Ptr::element_type;

  TOwnedPtr() = default;
  explicit TOwnedPtr(Ptr owned) { reset(std::move(owned)); }
  TOwnedPtr(TOwnedPtr&& other) noexcept
      : FOwner(std::move(other.FOwner)), FObject(std::exchange(other.FObject, nullptr)) {}
  TOwnedPtr& operator=(TOwnedPtr&& other) noexcept {
    FOwner = std::move(other.FOwner);
    FObject = std::exchange(other.FObject, nullptr);
    return *this;
  }
  TOwnedPtr(const TOwnedPtr&) = delete;
  TOwnedPtr& operator=(const TOwnedPtr&) = delete;

  element_type* get() const { return FObject; }
  element_type* operator->() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  bool Owns() const { return FOwner != nullptr; }

  // Takes ownership (freeing what was owned before).
  void reset(Ptr owned = Ptr()) {
    FOwner = std::move(owned);
    FObject = FOwner.get();
  }
  // Refers to the other holder's object without owning it.
  void Borrow(const TOwnedPtr& other) {
    FOwner.reset();
    FObject = other.FObject;
  }
  // Gives up ownership (the object stays referred to); nullptr for a borrower.
  element_type* release() { return FOwner.release(); }

private:
  Ptr FOwner;
  element_type* FObject = nullptr;
};
