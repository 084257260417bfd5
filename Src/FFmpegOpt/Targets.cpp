// Disc and camcorder targets: one option that sets everything a VCD, SVCD,
// DVD, DV or DV50 file needs, for the PAL, NTSC or film norm. The settings
// are a table, so that each value can be checked against the format it
// serves without reading code.
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>

#include "FFLog.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

enum TTargetSettingKind : uint8_t {
  tsOption,        // a table option, parsed into the file's context
  tsNormRate,      // a table option whose value is the norm's frame rate
  tsCodecOption,   // a key of the file group's codec options
  tsFormatOption,  // a key of the file group's format (muxer) options
  tsMuxPreload,    // the context's initial demux-decode delay, seconds
  tsDiscAspect,    // "aspect", unless the text gave one: the inputs' shape as 4:3 or 16:9
};

struct TTargetSetting {
  TTargetSettingKind Kind;
  const char* Name;
  const char* Pal = nullptr;
  const char* Ntsc = nullptr;  // for NTSC and film; nullptr: the same as for PAL
};

// Options and keys differ within a target, so the order of the rows does
// not matter. Options written after "target" still override these values:
// per-stream lists take their last match, and library options written
// after a target are routed only when their place in the text comes, so
// they replace its keys.

// VCD: MPEG-1 at a constant rate that, with the sound, fills the
// 75 sectors a second of a CD; 2324 bytes is the payload of one such
// sector (2352 bytes raw: 75 x 2352 x 8 = 1411200 bits a second), and the
// video buffer is 40 KiB. The first packs carry no data, so presentation
// starts 0.44 s after the system clock.
const TTargetSetting VcdSettings[] = {
    {tsOption, "vcodec", "mpeg1video"},
    {tsOption, "acodec", "mp2"},
    {tsOption, "f", "vcd"},
    {tsOption, "s", "352x288", "352x240"},
    {tsNormRate, "r"},
    {tsCodecOption, "g", "15", "18"},
    {tsCodecOption, "b:v", "1150000"},
    {tsCodecOption, "maxrate", "1150000"},
    {tsCodecOption, "minrate", "1150000"},
    {tsCodecOption, "bufsize", "327680"},
    {tsCodecOption, "b:a", "224000"},
    {tsOption, "ar", "44100"},
    {tsOption, "ac", "2"},
    {tsFormatOption, "packetsize", "2324"},
    {tsFormatOption, "muxrate", "1411200"},
    {tsMuxPreload, "mux_preload", "0.44"},
};

// SVCD: variable-rate MPEG-2 up to 2.516 Mbit/s with a 224 KiB video buffer
// in the same 2324-byte sectors; players need the scan offsets in the
// picture user data.
//
// The rate control of MPEG-2 keeps the buffer only while it can still make
// the pictures coarser: at the coarsest step of the linear quantiser scale
// (31, a step of 62) grainy or detailed pictures still take more than the
// maximum rate, and the encoder lets the buffer run dry. The non-linear
// scale, which every MPEG-2 player decodes, reaches a step of 88 at index
// 28, the highest index the encoder takes with it.
//
// The encoder starts a picture sequence from a buffer three quarters full:
// at the maximum rate that is 0.55 s of data, which the muxer must deliver
// before the first picture is due, yet without sending more ahead than the
// buffer holds (0.74 s at that rate). Its default lead of 0.5 s is short of
// the first; 0.6 s lies between the two.
const TTargetSetting SvcdSettings[] = {
    {tsOption, "vcodec", "mpeg2video"},
    {tsOption, "acodec", "mp2"},
    {tsOption, "f", "svcd"},
    {tsOption, "s", "480x576", "480x480"},
    {tsNormRate, "r"},
    {tsOption, "pix_fmt", "yuv420p"},
    {tsCodecOption, "g", "15", "18"},
    {tsCodecOption, "b:v", "2040000"},
    {tsCodecOption, "maxrate", "2516000"},
    {tsCodecOption, "minrate", "0"},
    {tsCodecOption, "bufsize", "1835008"},
    {tsCodecOption, "non_linear_quant", "1"},
    {tsCodecOption, "qmax", "28"},
    {tsCodecOption, "scan_offset", "1"},
    {tsDiscAspect, "aspect"},
    {tsCodecOption, "b:a", "224000"},
    {tsOption, "ar", "44100"},
    {tsFormatOption, "packetsize", "2324"},
    {tsMuxPreload, "mux_preload", "0.6"},
};

// SVCD and DVD players show 4:3 and 16:9 pictures only, and authoring tools
// read the shape from the stream. A source whose pixels have no stated
// shape would otherwise be flagged as square pixels (5:4 at 720x576), which
// no player knows; so the nearest disc shape of the source is asked for.

// DVD: MPEG-2 of at most 9 Mbit/s with the 224 KiB video buffer and groups
// of pictures no longer than 15 (PAL) or 18 (NTSC) pictures, AC-3 at
// 48 kHz, and one pack per 2048-byte sector at the disc's mux rate of
// 10.08 Mbit/s. Authoring tools refuse anything else. The quantiser scale
// is the non-linear one, as for SVCD; the mux rate leaves the default lead
// of the muxer ample for the encoder's starting buffer.
const TTargetSetting DvdSettings[] = {
    {tsOption, "vcodec", "mpeg2video"},
    {tsOption, "acodec", "ac3"},
    {tsOption, "f", "dvd"},
    {tsOption, "s", "720x576", "720x480"},
    {tsNormRate, "r"},
    {tsOption, "pix_fmt", "yuv420p"},
    {tsCodecOption, "g", "15", "18"},
    {tsCodecOption, "b:v", "6000000"},
    {tsCodecOption, "maxrate", "9000000"},
    {tsCodecOption, "minrate", "0"},
    {tsCodecOption, "bufsize", "1835008"},
    {tsCodecOption, "non_linear_quant", "1"},
    {tsCodecOption, "qmax", "28"},
    {tsCodecOption, "b:a", "448000"},
    {tsOption, "ar", "48000"},
    {tsFormatOption, "packetsize", "2048"},
    {tsFormatOption, "muxrate", "10080000"},
    {tsDiscAspect, "aspect"},
};

// DV: the container's own codecs; 4:2:0 sampling for PAL and 4:1:1 for
// NTSC, 48 kHz stereo.
const TTargetSetting DvSettings[] = {
    {tsOption, "f", "dv"},
    {tsOption, "s", "720x576", "720x480"},
    {tsNormRate, "r"},
    {tsOption, "pix_fmt", "yuv420p", "yuv411p"},
    {tsOption, "ar", "48000"},
    {tsOption, "ac", "2"},
};

// DV50: as DV, with 4:2:2 sampling for every norm.
const TTargetSetting Dv50Settings[] = {
    {tsOption, "f", "dv"},
    {tsOption, "s", "720x576", "720x480"},
    {tsNormRate, "r"},
    {tsOption, "pix_fmt", "yuv422p"},
    {tsOption, "ar", "48000"},
    {tsOption, "ac", "2"},
};

struct TTarget {
  const char* Name;  // compared case-sensitively
  std::span<const TTargetSetting> Settings;
};

const TTarget Targets[] = {
    {"vcd", VcdSettings}, {"svcd", SvcdSettings}, {"dvd", DvdSettings}, {"dv", DvSettings}, {"dv50", Dv50Settings},
};

struct TNormPrefix {
  std::string_view Prefix;
  TCustomFFmpegOpt::TVideoNorm Norm;
};

const TNormPrefix NormPrefixes[] = {
    {"pal-", TCustomFFmpegOpt::vnPal}, {"ntsc-", TCustomFFmpegOpt::vnNtsc}, {"film-", TCustomFFmpegOpt::vnFilm}};

// Indexed by norm.
const char* const NormFrameRates[] = {"25", "30000/1001", "24000/1001"};

const char* const UndeterminedNormText =
    "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
    "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
    "or set a framerate with \"-r xxx\".";

}  // namespace

TCustomFFmpegOpt::TVideoNorm TCustomFFmpegOpt::NormOfFrameRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return vnUndetermined;
  const double fps = av_q2d(rate);
  // Faster than any camera or display: the tick of a clock (a container's
  // or a codec's), not a picture rate.
  if (fps > MaxPictureRate) return vnUndetermined;
  // The rates of each norm's cameras and broadcasts, fields or frames; the
  // film rates are shown on NTSC sets. Averages over a short file stray a
  // little from the nominal rate.
  static const struct {
    double Fps;
    TVideoNorm Norm;
  } normRates[] = {
      {25.0, vnPal},           {50.0, vnPal},           {30000.0 / 1001, vnNtsc}, {60000.0 / 1001, vnNtsc},
      {24000.0 / 1001, vnNtsc}, {24.0, vnNtsc},          {30.0, vnNtsc},
  };
  for (const auto& known : normRates)
    if (std::fabs(fps - known.Fps) <= known.Fps * 0.005) return known.Norm;
  // Any other rate is converted to the norm whose rate is nearer, so that
  // fewer pictures are doubled or dropped.
  return std::fabs(fps - 25.0) <= std::fabs(fps - 30000.0 / 1001) ? vnPal : vnNtsc;
}

TCustomFFmpegOpt::TVideoNorm TCustomFFmpegOpt::NormOfVideoStream(const TInputStream& ist) {
  const AVStream* st = ist.stream;
  if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return vnUndetermined;
  // A cover picture is shown, not played: it has no rate to keep.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return vnUndetermined;
  // The average rate is what the pictures really come at; the base rate
  // is the container's guess when the file gives no average. The codec
  // time base is the last resort: it counts ticks, which are fields for
  // some codecs and a fine clock for others, so a tick is multiplied up to
  // a picture where the decoder context knows how many make one.
  const AVRational codecTick = lav::av_stream_get_codec_timebase(st);
  const int ticks = ist.dec_ctx && ist.dec_ctx->ticks_per_frame > 0 ? ist.dec_ctx->ticks_per_frame : 1;
  AVRational codecRate{0, 0};
  if (codecTick.num > 0 && codecTick.den > 0)
    lav::av_reduce(&codecRate.num, &codecRate.den, codecTick.den, int64_t{codecTick.num} * ticks, INT_MAX);
  for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate, codecRate}) {
    const TVideoNorm norm = NormOfFrameRate(rate);
    if (norm != vnUndetermined) return norm;
  }
  return vnUndetermined;
}

TCustomFFmpegOpt::TVideoNorm TCustomFFmpegOpt::NormOfInputs() const {
  // The input streams are kept file after file, each file's in its order.
  for (const std::unique_ptr<TInputStream>& ist : FInputStreams) {
    const TVideoNorm norm = NormOfVideoStream(*ist);
    if (norm != vnUndetermined) return norm;
  }
  return vnUndetermined;
}

const char* TCustomFFmpegOpt::DiscAspectOfInputs() const {
  for (const std::unique_ptr<TInputStream>& ist : FInputStreams) {
    const AVStream* st = ist->stream;
    if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0) continue;
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    const double displayAspect = static_cast<double>(par->width) * sar.num / (static_cast<double>(par->height) * sar.den);
    // The geometric middle of 4:3 and 16:9: the nearer shape distorts less.
    return displayAspect < std::sqrt(4.0 / 3.0 * 16.0 / 9.0) ? "4:3" : "16:9";
  }
  return nullptr;
}

TOptResult TCustomFFmpegOpt::OptTarget(TOptContext* ctx, const std::string&, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");

  TVideoNorm norm = vnUndetermined;
  std::string name = arg;
  for (const TNormPrefix& prefix : NormPrefixes)
    if (arg.starts_with(prefix.Prefix)) {
      norm = prefix.Norm;
      name = arg.substr(prefix.Prefix.size());
      break;
    }
  if (norm == vnUndetermined) {
    norm = NormOfInputs();
    if (norm == vnUndetermined) RaiseTaskError(UndeterminedNormText);
    GlobalLogger().LogFmt(this, llInfo, "Assuming %s for target.", norm == vnPal ? "PAL" : "NTSC");
  }

  const TTarget* target = nullptr;
  for (const TTarget& candidate : Targets)
    if (name == candidate.Name) target = &candidate;
  if (!target) {
    const std::string message = StrFormat("Unknown target: %s", name.c_str());
    GlobalLogger().Log(this, llError, message);
    return {AVERROR(EINVAL), message};
  }

  TFileOptionGroup& group = FOptions.FileGroup();
  for (const TTargetSetting& setting : target->Settings) {
    const char* value = norm == vnPal || !setting.Ntsc ? setting.Pal : setting.Ntsc;
    TOptResult ret;
    switch (setting.Kind) {
      case tsOption:
        ret = ParseOption(ctx, setting.Name, std::string(value));
        break;
      case tsNormRate:
        ret = ParseOption(ctx, setting.Name, std::string(NormFrameRates[norm]));
        break;
      case tsCodecOption:
        ret = SetDictEntryLast(group.CodecOptions, setting.Name, value);
        break;
      case tsFormatOption:
        ret = SetDictEntryLast(group.FormatOptions, setting.Name, value);
        break;
      case tsMuxPreload:
        Require(TextToNumber(value, ctx->mux_preload), "Assertion failure", "FFmpegOpt");
        break;
      case tsDiscAspect:
        if (ctx->frame_aspect_ratios.empty())
          if (const char* aspect = DiscAspectOfInputs()) ret = ParseOption(ctx, setting.Name, aspect);
        break;
    }
    if (ret.Failed()) return ret;
  }
  return 0;
}
