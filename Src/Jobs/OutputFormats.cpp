#include "Jobs/OutputFormats.h"

#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "MyUtils.h"
#include "UsableProcessors.h"

namespace {

struct TFormatRow {
  const char* Extension;   // for the disc formats, the name of the disc
  const char* DiscTarget;  // nullptr: not a disc format
  const char* AudioCodec;
  const char* VideoCodec;
  const char* Fragments = nullptr;  // the format's own options, where the disc target goes
  // The encoder would keep a 10-bit or 4:4:4 source's pixels, which phones
  // and browsers do not play: these formats promise files they do.
  const char* PixelFormat = nullptr;
};

// Each encoder's own speed settings for "快速", "标准" and "高质量"; empty
// where the encoder's defaults are meant.
struct TSpeedFragments {
  const char* Codec;
  const char* Fragments[3];
};

// VP9 at its defaults encodes a 720p clip many times slower than it plays.
// The real-time deadline with a high speed step brings it to real time but
// overshoots the asked rate by half or more, so only "快速" uses it; the
// "good" deadline at the other speeds is held to the rate by
// VideoRateFragment. Rows encoded in parallel and two tile columns (one per
// processor of a small machine) help every speed; the figures are in the
// README. The MPEG-4 family is fast at its defaults: the best speed adds B
// pictures where the encoder has them (MPEG-4, not WMV). Trellis
// quantisation, rate-distortion decisions and the finer motion comparisons
// each make its rate control overshoot by a fifth to a half, so only the
// discs, whose standard sets their rate, get them.
const TSpeedFragments SpeedRows[] = {
    {"libx264", {"-preset veryfast", "", "-preset slow"}},
    {"libvpx-vp9",
     {"-deadline realtime -cpu-used 8 -row-mt 1 -tile-columns 1", "-deadline good -cpu-used 4 -row-mt 1 -tile-columns 1",
      "-deadline good -cpu-used 1 -row-mt 1 -tile-columns 1"}},
    {"mpeg4", {"", "", "-bf 2"}},
    {"wmv2", {"", "", ""}},
    // MPEG-1/2 on the discs.
    {nullptr, {"", "", "-mbd rd -trellis 1 -cmp 2 -subcmp 2"}},
};

// MPEG-4 and WMV at the library's key picture every 12 pictures spend so
// much on key pictures that a busy 720p video cannot get down to a modest
// rate at their coarsest quantiser: one every 10 s at 25 pictures a second,
// as x264 has it.
const TFormatRow FormatRows[OutputFormatCount] = {
    {".mkv", nullptr, nullptr, "libx264", nullptr, "yuv420p"},
    {".avi", nullptr, nullptr, "mpeg4", "-g 250"},
    {nullptr, "vcd", nullptr, nullptr},
    {nullptr, "dvd", nullptr, nullptr},
    {nullptr, "svcd", nullptr, nullptr},
    {".wmv", nullptr, "wmav2", "wmv2", "-g 250"},
    // The index at the front, so that a file plays before it has fully arrived.
    {".mp4", nullptr, "aac", "libx264", "-movflags +faststart", "yuv420p"},
    {".webm", nullptr, "libopus", "libvpx-vp9", nullptr, "yuv420p"},
    // Sound only.
    {".mp3", nullptr, "libmp3lame", nullptr, "-vn"},
};

const TFormatRow& RowOf(TOutputFormat format) { return FormatRows[ItemIndex(OutputFormatNames, format)]; }

const char* NormPrefixes[] = {"", "pal-", "ntsc-"};

std::string AsciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "480x272" -> "scale=480:272". An item is cut at a blank that follows its
}  // namespace

std::optional<TQualityRange> VideoQualityRange(TOutputFormat format) {
  const char* codec = RowOf(format).VideoCodec;
  if (!codec) return std::nullopt;
  const std::string name = codec;
  if (name == "libx264") return TQualityRange{0, 51, 23};
  if (name == "libvpx-vp9") return TQualityRange{0, 63, 31};
  return std::nullopt;
}

std::optional<int> BitRateKbitOf(const std::string& text) {
  // Digits only: the text goes into the option text as it is, with "k"
  // after it, so a sign, a blank, a unit or a fraction would change it.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < MinBitRateKbit || number > MaxBitRateKbit) return std::nullopt;
  return number;
}

std::string BitRateRuleText() {
  return StrFormat("请输入 %d 到 %d 之间的整数（单位 kbit/s）", MinBitRateKbit, MaxBitRateKbit);
}

std::string QualityRuleText(TOutputFormat format) {
  const std::optional<TQualityRange> range = VideoQualityRange(format);
  if (!range) return std::string();
  return StrFormat("%d–%d，数值越小，画质越好", range->Min, range->Max);
}

int DiscNormFor(const TOutputSettings& settings, AVRational inputFrameRate) {
  if (!FormatIsDisc(settings.Format) || ItemIndex(TVNormItems, settings.TVNorm) != 0) return settings.TVNorm;
  switch (TCustomFFmpegOpt::NormOfFrameRate(inputFrameRate)) {
    case TCustomFFmpegOpt::vnPal:
      return 1;
    case TCustomFFmpegOpt::vnNtsc:
    case TCustomFFmpegOpt::vnFilm:
      return 2;
    default:
      return 0;
  }
}

TFormatEncoders FormatEncoders(TOutputFormat format) {
  const TFormatRow& row = RowOf(format);
  return {row.AudioCodec, row.VideoCodec, row.PixelFormat, row.Fragments};
}

bool FormatHasVideo(TOutputFormat format) { return format != ofMP3; }

int MachineProcessorCount() { return UsableProcessorCount(); }

bool FormatIsDisc(TOutputFormat format) { return RowOf(format).DiscTarget != nullptr; }

std::string DiscTargetOf(const TOutputSettings& settings) {
  const TFormatRow& row = RowOf(settings.Format);
  if (!row.DiscTarget) return std::string();
  return std::string(NormPrefixes[ItemIndex(TVNormItems, settings.TVNorm)]) + row.DiscTarget;
}

std::string OutputExtension(const TOutputSettings& settings) {
  const TFormatRow& row = RowOf(settings.Format);
  if (!row.DiscTarget) return row.Extension;
  const std::string norm = AsciiLowerCase(TVNormItems[ItemIndex(TVNormItems, settings.TVNorm)]);
  return StrFormat("_%s_%s.mpg", norm.c_str(), row.DiscTarget);
}

std::string SpeedFragment(const TOutputSettings& s) {
  const char* codec = RowOf(s.Format).VideoCodec;
  const int speed = ItemIndex(EncodeSpeedItems, s.Speed);
  for (const TSpeedFragments& row : SpeedRows)
    if (!row.Codec || (codec && std::string(codec) == row.Codec)) return row.Fragments[speed];
  return std::string();
}

// "-b:v …k", or the quality number where the encoder takes one and the
// user chose it; VP9 only keeps to the number when its bit rate is 0. VP9's
// variable rate overshoots a busy video by half even at the "good"
// deadline: held between equal lower and upper rates it keeps the asked
// one, except at "快速", which may trade it. The buffer is the encoder's
// own default of 6 s, said aloud so that the check of the average against
// the maximum after the conversion allows what the buffer does. A target
// size's two passes spread the bits by the first pass's statistics; held
// to one rate they would overshoot the size.
std::string VideoRateFragment(const TOutputSettings& s) {
  const std::optional<TQualityRange> range = VideoQualityRange(s.Format);
  const bool vp9 = std::string(RowOf(s.Format).VideoCodec ? RowOf(s.Format).VideoCodec : "") == "libvpx-vp9";
  if (s.VideoRateMode != vrmQuality || !range) {
    const std::optional<int> kbit = BitRateKbitOf(s.VideoBitRate);
    if (vp9 && kbit && s.VideoRateMode == vrmBitRate && ItemIndex(EncodeSpeedItems, s.Speed) != esFast)
      return StrFormat("-b:v %dk -minrate %dk -maxrate %dk -bufsize %dk", *kbit, *kbit, *kbit, 6 * *kbit);
    return "-b:v " + s.VideoBitRate + "k";
  }
  const int quality = s.VideoQuality >= range->Min && s.VideoQuality <= range->Max ? s.VideoQuality : range->Default;
  return StrFormat("-crf %d", quality) + (std::string(RowOf(s.Format).VideoCodec) == "libvpx-vp9" ? " -b:v 0" : "");
}

