#include "Jobs/StreamCopy.h"

#include <algorithm>

#include "AVPtr.h"
#include "Jobs/CutRange.h"
#include "Jobs/OutputFormats.h"
#include "FFDecode.h"
#include "FFLog.h"
#include "MyUtils.h"

namespace {

// The muxer of each tab that offers copying.
struct TCopyContainer {
  TOutputFormat Format;
  const char* Muxer;
};
const TCopyContainer CopyContainers[] = {{ofMKV, "matroska"}, {ofMP4, "mp4"}, {ofAVI, "avi"}};

const char* MuxerOf(TOutputFormat format) {
  for (const TCopyContainer& container : CopyContainers)
    if (container.Format == format) return container.Muxer;
  return nullptr;
}

bool Routed(const TProbedStream& stream) {
  return (stream.Type == AVMEDIA_TYPE_VIDEO && !stream.AttachedPicture) || stream.Type == AVMEDIA_TYPE_AUDIO;
}

const char* KindText(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO ? "视频" : "音频"; }

// The encoder the tab makes the kind of stream with: its own, else the one
// the library picks for the container's default codec (as an encoding of
// that tab would).
std::string TabEncoder(TOutputFormat format, const AVOutputFormat* muxer, AVMediaType type) {
  const TFormatEncoders encoders = FormatEncoders(format);
  const char* own = type == AVMEDIA_TYPE_VIDEO ? encoders.Video : encoders.Audio;
  if (own) return own;
  const AVCodecID id = type == AVMEDIA_TYPE_VIDEO ? muxer->video_codec : muxer->audio_codec;
  const AVCodec* codec = id != AV_CODEC_ID_NONE ? lav::avcodec_find_encoder(id) : nullptr;
  return codec ? codec->name : std::string();
}

// Whether the muxer sets itself up for a stream of these parameters, into
// memory. Its codec list is not the last word: it refuses some codecs it
// lists (FLAC in MP4 wants an experimental switch, Matroska some old
// RealMedia codecs).
bool MuxerTakes(const AVOutputFormat* muxer, const AVCodecParameters& parameters) {
  AVIOContext* rawBuffer = nullptr;
  if (lav::avio_open_dyn_buf(&rawBuffer) < 0) return false;
  // Declared first, so that it outlives the context that writes into it.
  const AVIODynamicBufferPtr buffer(rawBuffer);
  AVFormatContext* rawContext = nullptr;
  if (lav::avformat_alloc_output_context2(&rawContext, muxer, nullptr, nullptr) < 0)
    return false;
  const AVFormatContextPtr context(rawContext);
  AVStream* stream = lav::avformat_new_stream(rawContext, nullptr);
  if (!stream || lav::avcodec_parameters_copy(stream->codecpar, &parameters) < 0) return false;
  // The input container's tag means nothing to this one; a copy drops it
  // too where it does not fit.
  stream->codecpar->codec_tag = 0;
  rawContext->pb = buffer.get();
  return lav::avformat_init_output(rawContext, nullptr) >= 0;
}

// Why the container cannot take the stream's packets as they are; empty
// when it can. The muxer's own answer, at the compliance an output is
// written at.
std::string RefusalReason(const AVOutputFormat* muxer, const TProbedStream& stream, TOutputFormat format) {
  if (stream.CodecId == AV_CODEC_ID_NONE) return "编码未知";
  const char* codec = lav::avcodec_get_name(stream.CodecId);
  if (lav::avformat_query_codec(muxer, stream.CodecId, FF_COMPLIANCE_NORMAL) != 1)
    return StrFormat("%s 容器不能保存 %s 编码", OutputFormatNames[format], codec);
  if (stream.Parameters && !MuxerTakes(muxer, *stream.Parameters))
    return StrFormat("%s 容器不接受这路 %s 编码的流", OutputFormatNames[format], codec);
  return std::string();
}

std::string StreamNote(const std::string& fileName, const TStreamRoute& route, AVCodecID codec) {
  return StrFormat("%s：第 %d 路%s（%s）不能直接复制：%s，改用 %s 重新编码。", ExtractFileName(fileName).c_str(),
                   route.InputIndex, KindText(route.Type), lav::avcodec_get_name(codec), route.Reason.c_str(),
                   route.Encoder.c_str());
}

const TProbedStream* StreamAt(const TProbeResult& probe, int index) {
  for (const TProbedStream& stream : probe.Streams)
    if (stream.Index == index) return &stream;
  return nullptr;
}

// The options of an output stream that is encoded after all.
std::string EncodeFragments(const TOutputSettings& s, const TStreamRoute& route, int outputIndex) {
  const bool video = route.Type == AVMEDIA_TYPE_VIDEO;
  std::string text = StrFormat(" -c:%d %s -b:%d %sk", outputIndex, route.Encoder.c_str(), outputIndex,
                               (video ? s.VideoBitRate : s.AudioBitRate).c_str());
  if (const char* pixelFormat = FormatEncoders(s.Format).PixelFormat; video && pixelFormat)
    text += StrFormat(" -pix_fmt:%d %s", outputIndex, pixelFormat);
  return text;
}

bool SameRate(AVRational a, AVRational b) { return av_cmp_q(a, b) == 0 || (a.num == 0 && b.num == 0); }

bool SameForm(const TProbedStream& a, const TProbedStream& b) {
  return a.Type == b.Type && a.CodecId == b.CodecId && a.Width == b.Width && a.Height == b.Height &&
         a.Format == b.Format && a.SampleRate == b.SampleRate && a.Channels == b.Channels &&
         SameRate(a.FrameRate, b.FrameRate) && a.ExtraData == b.ExtraData;
}

std::vector<const TProbedStream*> RoutedStreams(const TProbeResult& probe) {
  std::vector<const TProbedStream*> streams;
  for (const TProbedStream& stream : probe.Streams)
    if (Routed(stream)) streams.push_back(&stream);
  return streams;
}

}  // namespace

bool FormatOffersCopy(TOutputFormat format) { return MuxerOf(format) != nullptr; }

bool CopiesStreams(const TOutputSettings& settings) {
  return settings.CopyStreams && FormatOffersCopy(settings.Format);
}

std::vector<TStreamRoute> PlanStreamRoutes(TOutputFormat format, const TProbeResult& probe) {
  std::vector<TStreamRoute> routes;
  const char* muxerName = MuxerOf(format);
  const AVOutputFormat* muxer = muxerName ? lav::av_guess_format(muxerName, nullptr, nullptr) : nullptr;
  for (const TProbedStream& stream : probe.Streams) {
    if (!Routed(stream)) continue;
    TStreamRoute route{stream.Index, stream.Type, {}, {}};
    route.Reason = muxer ? RefusalReason(muxer, stream, format) : std::string("此格式不能直接复制");
    if (!route.Reason.empty()) route.Encoder = muxer ? TabEncoder(format, muxer, stream.Type) : std::string();
    // No encoder to fall back on: the stream is copied and the muxer says
    // why it cannot take it, rather than the stream vanishing unsaid.
    if (route.Encoder.empty()) route.Reason.clear();
    routes.push_back(std::move(route));
  }
  return routes;
}

namespace {

// Each routed stream of input number `input` by its own map: without them
// only one video and one sound stream would be taken.
std::string MapsOf(int input, const std::vector<TStreamRoute>& routes) {
  std::string text;
  for (const TStreamRoute& route : routes) text += StrFormat(" -map %d:%d", input, route.InputIndex);
  return text;
}

// How each output stream is made, after the maps. Copied H.265 in MP4
// carries the tag Apple's players open, as an encoded one does.
std::string CodecFragments(const TOutputSettings& settings, const std::vector<TStreamRoute>& routes,
                           const TProbeResult& probe) {
  std::string text;
  for (size_t i = 0; i < routes.size(); ++i) {
    const int outputIndex = static_cast<int>(i);
    text += routes[i].Encoder.empty() ? StrFormat(" -c:%d copy", outputIndex)
                                      : EncodeFragments(settings, routes[i], outputIndex);
    const TProbedStream* stream = StreamAt(probe, routes[i].InputIndex);
    if (routes[i].Encoder.empty() && settings.Format == ofMP4 && stream && stream->CodecId == AV_CODEC_ID_HEVC)
      text += StrFormat(" -tag:%d hvc1", outputIndex);
  }
  if (const char* fragments = FormatEncoders(settings.Format).Fragments) text += std::string(" ") + fragments;
  return text + " -sn -dn";
}

}  // namespace

std::string BuildCopyOptionText(const TOutputSettings& settings, const TProbeResult& probe) {
  const std::vector<TStreamRoute> routes = PlanStreamRoutes(settings.Format, probe);
  return MapsOf(0, routes) + CodecFragments(settings, routes, probe);
}

std::string BuildCopyJoinOptionText(const TOutputSettings& settings, const std::vector<TProbeResult>& inputs) {
  if (inputs.empty()) return std::string();
  // Every input has the streams of the first (CanJoinByCopy): the first's
  // routes say how each output stream is made.
  const std::vector<TStreamRoute> firstRoutes = PlanStreamRoutes(settings.Format, inputs.front());
  std::string maps = MapsOf(0, firstRoutes);
  for (size_t i = 1; i < inputs.size(); ++i)
    maps += MapsOf(static_cast<int>(i), PlanStreamRoutes(settings.Format, inputs[i]));
  return maps + CodecFragments(settings, firstRoutes, inputs.front());
}

std::vector<std::string> EncodedStreamNotes(TOutputFormat format, const TProbeResult& probe) {
  std::vector<std::string> notes;
  for (const TStreamRoute& route : PlanStreamRoutes(format, probe)) {
    if (route.Encoder.empty()) continue;
    const TProbedStream* stream = StreamAt(probe, route.InputIndex);
    notes.push_back(StreamNote(probe.FileName, route, stream ? stream->CodecId : AV_CODEC_ID_NONE));
  }
  return notes;
}

void ApplyStreamCopy(TOutputFormat format, const TProbeResult& probe, const TCutRange& cut, TInputOptions& input,
                     TOutputOptions& output) {
  ApplyCopyCutRange(cut, input, output);
  for (const std::string& note : EncodedStreamNotes(format, probe)) GlobalLogger().Log(nullptr, llWarning, note);
}

std::string CopyJoinProblem(const std::vector<TProbeResult>& inputs) {
  if (inputs.empty()) return std::string();
  const std::vector<const TProbedStream*> first = RoutedStreams(inputs.front());
  for (size_t i = 1; i < inputs.size(); ++i) {
    const std::vector<const TProbedStream*> other = RoutedStreams(inputs[i]);
    const bool same = std::equal(first.begin(), first.end(), other.begin(), other.end(),
                                 [](const TProbedStream* a, const TProbedStream* b) { return SameForm(*a, *b); });
    if (!same)
      return StrFormat("%s 与 %s 的编码或参数不同，这些文件必须重新编码才能合并。",
                       ExtractFileName(inputs[i].FileName).c_str(), ExtractFileName(inputs.front().FileName).c_str());
  }
  return std::string();
}

bool CanJoinByCopy(const std::vector<TProbeResult>& inputs) { return CopyJoinProblem(inputs).empty(); }

namespace {

// The last key picture of the stream at or before target (stream time
// base) among the packets from the reading position on; nothing when the
// first key picture read is already past it.
std::optional<int64_t> LastKeyUpTo(AVFormatContext* ctx, int streamIndex, int64_t target) {
  AVPacketPtr packet(lav::av_packet_alloc());
  if (!packet) return std::nullopt;
  std::optional<int64_t> key;
  while (lav::av_read_frame(ctx, packet.get()) >= 0) {
    const AVPacket& p = *packet;
    const bool ours = p.stream_index == streamIndex;
    const int64_t pts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    const int64_t dts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
    const bool isKey = (p.flags & AV_PKT_FLAG_KEY) != 0;
    lav::av_packet_unref(packet.get());
    if (!ours || pts == AV_NOPTS_VALUE) continue;
    // A picture decoded after the target cannot be shown before it.
    if (dts > target) break;
    if (isKey && pts <= target) key = key ? std::max(*key, pts) : pts;
  }
  return key;
}

}  // namespace

std::optional<int64_t> KeyPictureAtOrBefore(TCustomDecoder& decoder, int64_t startUs) {
  AVFormatContext* ctx = decoder.FormatContext();
  if (!ctx) return std::nullopt;
  const int video = decoder.FirstVideoStreamIndex();
  if (video < 0) return startUs;
  const AVStream* st = ctx->streams[video];
  const int64_t fileStart = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  const int64_t target = lav::av_rescale_q(startUs + fileStart, AV_TIME_BASE_Q, st->time_base);
  // The same seek a copy's input makes: to a key picture at or before the
  // start. A reader without an index may land later; then the file is read
  // from its beginning.
  std::optional<int64_t> key;
  if (lav::avformat_seek_file(ctx, -1, INT64_MIN, startUs + fileStart, startUs + fileStart, 0) >= 0)
    key = LastKeyUpTo(ctx, video, target);
  if (!key && lav::avformat_seek_file(ctx, -1, INT64_MIN, fileStart, fileStart, 0) >= 0)
    key = LastKeyUpTo(ctx, video, target);
  if (!key) return std::nullopt;
  return std::max<int64_t>(0, lav::av_rescale_q(*key, st->time_base, AV_TIME_BASE_Q) - fileStart);
}

void ReadCopyStart(TCustomDecoder& decoder, TCutRange& cut) {
  cut.CopyStartUs = cut.StartUs <= 0 ? 0 : KeyPictureAtOrBefore(decoder, cut.StartUs).value_or(-1);
}
