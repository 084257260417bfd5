// The formats an encoder takes, as the argument lists of the "format" and
// "aformat" filters in front of it, and the choice of one format when the
// encoder does not take the one asked for.
#include <string>

#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "MyUtils.h"

namespace {

// Formats the JPEG encoders take only when unofficial extensions are
// allowed, full-range ones first.
const AVPixelFormat MjpegUnofficialFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                                AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
const AVPixelFormat LjpegUnofficialFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                                AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};

// The MJPEG encoder lists limited-range formats too, but refuses to open
// with them unless unofficial extensions are allowed; offering them at the
// normal compliance would make every plain "-c:v mjpeg" fail.
const AVPixelFormat MjpegOfficialFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                              AV_PIX_FMT_NONE};

// The pixel formats to offer the encoder; nullptr when it lists none.
const AVPixelFormat* CandidatePixelFormats(const AVCodecContext* enc, const AVCodec* encoder) {
  if (!encoder || !encoder->pix_fmts) return nullptr;
  const bool unofficial = enc && enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL;
  if (enc && enc->codec_id == AV_CODEC_ID_MJPEG) return unofficial ? MjpegUnofficialFormats : MjpegOfficialFormats;
  if (unofficial && enc->codec_id == AV_CODEC_ID_LJPEG) return LjpegUnofficialFormats;
  return encoder->pix_fmts;
}

const char* PixelFormatName(AVPixelFormat format) {
  const char* name = lav::av_get_pix_fmt_name(format);
  return name ? name : "none";
}

const char* SampleFormatName(AVSampleFormat format) {
  const char* name = lav::av_get_sample_fmt_name(format);
  return name ? name : "none";
}

// The filters separate the entries of a list with "|". The library's lists
// end with an entry for which isEnd holds.
template <typename T, typename IsEnd, typename Text>
std::string JoinList(const T* list, IsEnd isEnd, Text text) {
  std::string joined;
  for (const T* p = list; !isEnd(*p); ++p) {
    if (!joined.empty()) joined += "|";
    joined += text(*p);
  }
  return joined;
}

}  // namespace

AVPixelFormat TCustomFFmpegOpt::ChoosePixelFormat(const AVCodecContext* encCtx, const AVCodec* encoder,
                                                  AVPixelFormat wanted) {
  const AVPixelFormat* candidates = CandidatePixelFormats(encCtx, encoder);
  if (!candidates) return wanted;
  const AVPixFmtDescriptor* descriptor = lav::av_pix_fmt_desc_get(wanted);
  // Formats of two or four components carry alpha.
  const int hasAlpha = descriptor && descriptor->nb_components % 2 == 0;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* p = candidates; *p != AV_PIX_FMT_NONE; ++p) {
    best = lav::av_find_best_pix_fmt_of_2(best, *p, wanted, hasAlpha, nullptr);
    if (*p == wanted) return wanted;
  }
  if (wanted != AV_PIX_FMT_NONE)
    lav::av_log(nullptr, AV_LOG_WARNING,
                "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                PixelFormatName(wanted), encoder->name, PixelFormatName(best));
  return best;
}

void TCustomFFmpegOpt::ChooseSampleFormat(AVCodecContext* encCtx, const AVCodec* encoder) {
  if (!encoder || !encoder->sample_fmts) return;
  for (const AVSampleFormat* p = encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == encCtx->sample_fmt) return;
  const AVSampleFormat old = encCtx->sample_fmt;
  const AVSampleFormat chosen = encoder->sample_fmts[0];
  // The library lists the sample formats by growing precision (u8, s16,
  // s32, float, double, s64), each packed and planar; a packed format later
  // in that order than the chosen one loses precision in the conversion.
  // Encoders of this library generation leave the lossless capability to
  // their codec's description.
  const AVCodecDescriptor* descriptor = lav::avcodec_descriptor_get(encoder->id);
  const bool lossless =
      (encoder->capabilities & AV_CODEC_CAP_LOSSLESS) || (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS));
  if (lossless && old != AV_SAMPLE_FMT_NONE &&
      lav::av_get_packed_sample_fmt(old) > lav::av_get_packed_sample_fmt(chosen))
    lav::av_log(nullptr, AV_LOG_ERROR, "Conversion will not be lossless.\n");
  if (lav::av_get_sample_fmt_name(old))
    lav::av_log(nullptr, AV_LOG_WARNING,
                "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                SampleFormatName(old), encoder->name, SampleFormatName(chosen));
  encCtx->sample_fmt = chosen;
}

std::string TCustomFFmpegOpt::PixelFormatList(const TOutputStream& ost, AVFilterGraph* graph) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (ost.keep_pix_fmt) {
    // Exactly the format asked for: the graph converts nothing by itself.
    if (graph) lav::avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
    return enc->pix_fmt == AV_PIX_FMT_NONE ? std::string() : PixelFormatName(enc->pix_fmt);
  }
  if (enc->pix_fmt != AV_PIX_FMT_NONE) return PixelFormatName(ChoosePixelFormat(enc, ost.encoder, enc->pix_fmt));
  const AVPixelFormat* candidates = CandidatePixelFormats(enc, ost.encoder);
  if (!candidates) return std::string();
  return JoinList(
      candidates, [](AVPixelFormat f) { return f == AV_PIX_FMT_NONE; },
      [](AVPixelFormat f) { return std::string(PixelFormatName(f)); });
}

std::string TCustomFFmpegOpt::SampleFormatList(const TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) return SampleFormatName(enc->sample_fmt);
  if (!ost.encoder || !ost.encoder->sample_fmts) return std::string();
  return JoinList(
      ost.encoder->sample_fmts, [](AVSampleFormat f) { return f == AV_SAMPLE_FMT_NONE; },
      [](AVSampleFormat f) { return std::string(SampleFormatName(f)); });
}

std::string TCustomFFmpegOpt::SampleRateList(const TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (enc->sample_rate) return StrFormat("%d", enc->sample_rate);
  if (!ost.encoder || !ost.encoder->supported_samplerates) return std::string();
  return JoinList(
      ost.encoder->supported_samplerates, [](int rate) { return rate == 0; },
      [](int rate) { return StrFormat("%d", rate); });
}

std::string TCustomFFmpegOpt::ChannelLayoutList(const TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (enc->ch_layout.nb_channels > 0 && enc->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    return ChannelLayoutText(enc->ch_layout);
  if (!ost.encoder || !ost.encoder->ch_layouts) return std::string();
  return JoinList(
      ost.encoder->ch_layouts, [](const AVChannelLayout& l) { return l.nb_channels == 0; },
      [](const AVChannelLayout& l) { return ChannelLayoutText(l); });
}

std::string TCustomFFmpegOpt::ChannelLayoutText(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE)
    return StrFormat("0x%llx", static_cast<unsigned long long>(layout.u.mask));
  char text[256] = "";
  if (lav::av_channel_layout_describe(&layout, text, sizeof text) < 0) return StrFormat("%dc", layout.nb_channels);
  return text;
}
