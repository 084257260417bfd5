#include "Jobs/OutputFormats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "HardwareEncoders.h"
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

// The MPEG-4 family is fast at its defaults: the best speed adds B
// pictures where the encoder has them (MPEG-4, not WMV). Trellis
// quantisation, rate-distortion decisions and the finer motion comparisons
// each make its rate control overshoot by a fifth to a half, so only the
// discs, whose standard sets their rate, get them.
const TSpeedFragments SpeedRows[] = {
    {"mpeg4", {"", "", "-bf 2"}},
    {"wmv2", {"", "", ""}},
    // MPEG-1/2 on the discs.
    {nullptr, {"", "", "-mbd rd -trellis 1 -cmp 2 -subcmp 2"}},
};

// What each codec of "视频编码" is made with: its encoder, its quality
// scale and its speeds, and the encoder a target size's two passes use.
//
// VP9 at its defaults encodes a 720p clip many times slower than it plays.
// The real-time deadline with a high speed step brings it to real time but
// overshoots the asked rate by half or more, so only "快速" uses it; the
// "good" deadline at the other speeds is held to the rate by
// VideoRateFragment. Rows encoded in parallel and two tile columns (one per
// processor of a small machine) help every speed; the figures are in the
// README.
//
// H.265 and AV1 at "标准" are set to reach the look H.264 has at its own
// "标准" in far fewer bits without taking much longer (the codec part of
// the benchmark measures both). The H.265 encoder writes its own log lines
// to the terminal unless told not to.
//
// The AV1 encoder keeps no statistics between passes: its first pass of a
// target size measures where its rate control lands on the file, and the
// second asks for the rate that lands on the size (the engine's own).
struct TCodecRow {
  TVideoCodec Codec;
  const char* Encoder;
  TQualityRange Quality;
  const char* Speed[3];
};
const TCodecRow CodecRows[] = {
    {vcH264, "libx264", {0, 51, 23}, {"-preset veryfast", "", "-preset slow"}},
    {vcH265,
     "libx265",
     {0, 51, 28},
     {"-preset veryfast -x265-params log-level=error", "-preset fast -x265-params log-level=error",
      "-preset slow -x265-params log-level=error"}},
    {vcAV1, "libsvtav1", {1, 63, 35}, {"-preset 12", "-preset 10", "-preset 7"}},
    {vcVP9,
     "libvpx-vp9",
     {0, 63, 31},
     {"-deadline realtime -cpu-used 8 -row-mt 1 -tile-columns 1", "-deadline good -cpu-used 4 -row-mt 1 -tile-columns 1",
      "-deadline good -cpu-used 1 -row-mt 1 -tile-columns 1"}},
};

const TCodecRow& CodecRowOf(TVideoCodec codec) {
  for (const TCodecRow& row : CodecRows)
    if (row.Codec == codec) return row;
  return CodecRows[0];
}

// The graphics cards' encoders' own speeds, by THardwareKind.
const char* const HardwareSpeeds[][3] = {
    {"", "", ""},
    {"-preset p1", "-preset p4", "-preset p7"},
    {"-preset veryfast", "-preset medium", "-preset veryslow"},
};

// The codecs of each tab that offers a choice, its own first.
struct TTabCodecs {
  TOutputFormat Format;
  std::vector<TVideoCodec> Codecs;
};
const TTabCodecs& TabCodecs(TOutputFormat format) {
  static const TTabCodecs rows[] = {
      {ofMKV, {vcH264, vcH265, vcAV1, vcVP9}},
      {ofMP4, {vcH264, vcH265, vcAV1}},
      {ofWEBM, {vcVP9, vcAV1}},
  };
  static const TTabCodecs none{ofMP3, {}};
  for (const TTabCodecs& row : rows)
    if (row.Format == format) return row;
  return none;
}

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

}  // namespace

TQualityRange CodecQualityRange(TVideoCodec codec) { return CodecRowOf(codec).Quality; }

std::optional<TQualityRange> VideoQualityRange(const TOutputSettings& settings) {
  const std::optional<TVideoCodec> codec = VideoCodecOf(settings);
  if (!codec) return std::nullopt;
  return CodecQualityRange(*codec);
}

std::vector<TVideoCodec> VideoCodecsOf(TOutputFormat format) { return TabCodecs(format).Codecs; }

bool FormatOffersCodec(TOutputFormat format, TVideoCodec codec) {
  const std::vector<TVideoCodec>& codecs = TabCodecs(format).Codecs;
  return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

std::optional<TVideoCodec> VideoCodecOf(const TOutputSettings& settings) {
  const std::vector<TVideoCodec>& codecs = TabCodecs(settings.Format).Codecs;
  if (codecs.empty()) return std::nullopt;
  return FormatOffersCodec(settings.Format, settings.VideoCodec) ? settings.VideoCodec : codecs.front();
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

TTypedBitRate TypedBitRateOf(const std::string& text) {
  const auto trimmed = [](std::string s) {
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  std::string number = trimmed(text);
  if (number.empty()) return {std::nullopt, "请输入码率：" + BitRateRuleText()};
  // The units as players and encoders write them; the number before them
  // is in kbit/s or Mbit/s. Bytes ("MB") are left out: a rate in them is
  // eight times another.
  struct TUnit {
    const char* Name;
    double Factor;
  };
  static const TUnit Units[] = {{"kbit/s", 1},    {"kb/s", 1}, {"kbps", 1}, {"k", 1},
                                {"mbit/s", 1000}, {"mb/s", 1000}, {"mbps", 1000}, {"m", 1000}};
  std::string lower = number;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  double factor = 1;
  for (const TUnit& unit : Units) {
    const std::string_view name = unit.Name;
    if (lower.size() <= name.size() || !lower.ends_with(name)) continue;
    if (number.compare(number.size() - name.size(), 2, "MB") != 0) {
      factor = unit.Factor;
      number = trimmed(number.substr(0, number.size() - name.size()));
      break;
    }
  }
  // Digits with at most one point, and no sign, exponent or blank: what
  // from_chars alone would also take ("1e3", "-5") is no rate a user means.
  double value = 0;
  const bool digits = !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos &&
                      number.size() <= 12;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  if (!digits || error != std::errc() || end != number.data() + number.size())
    return {std::nullopt, StrFormat("“%s”不是码率：%s", text.c_str(), BitRateRuleText().c_str())};
  const double kbit = std::round(value * factor);
  if (kbit < MinBitRateKbit || kbit > MaxBitRateKbit)
    return {std::nullopt, StrFormat("%s 超出范围：%s", text.c_str(), BitRateRuleText().c_str())};
  return {static_cast<int>(kbit), std::string()};
}

std::string BitRateRuleText() {
  return StrFormat("请输入 %d 到 %d kbit/s 之间的码率，如 1500、1500k 或 1.5M", MinBitRateKbit, MaxBitRateKbit);
}

std::string QualityRuleText(const TOutputSettings& settings) {
  const std::optional<TQualityRange> range = VideoQualityRange(settings);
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
  TOutputSettings settings;
  settings.Format = format;
  if (const std::vector<TVideoCodec> codecs = VideoCodecsOf(format); !codecs.empty()) settings.VideoCodec = codecs.front();
  return FormatEncoders(settings);
}

TFormatEncoders FormatEncoders(const TOutputSettings& settings) {
  const TFormatRow& row = RowOf(settings.Format);
  TFormatEncoders encoders{row.AudioCodec, row.VideoCodec, row.PixelFormat, row.Fragments, {}};
  const std::optional<TVideoCodec> codec = VideoCodecOf(settings);
  if (!codec) return encoders;
  encoders.Video = CodecRowOf(*codec).Encoder;
  // The graphics card's encoder the settings settled on (HardwareChoice.h),
  // in the picture format it takes from the computer's memory.
  if (const THardwareEncoder* card = FindHardwareEncoder(settings.HardwareEncoder)) {
    encoders.Video = card->Encoder;
    encoders.PixelFormat = card->Kind == hkQsv ? "nv12" : "yuv420p";
  }
  // Apple's players open H.265 in MP4 only under this tag.
  if (settings.Format == ofMP4 && *codec == vcH265) encoders.CodecFragments = "-tag:v hvc1";
  return encoders;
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
  const int speed = ItemIndex(EncodeSpeedItems, s.Speed);
  if (const THardwareEncoder* card = FindHardwareEncoder(s.HardwareEncoder); card && VideoCodecOf(s))
    return HardwareSpeeds[card->Kind][speed];
  if (const std::optional<TVideoCodec> codec = VideoCodecOf(s)) {
    return CodecRowOf(*codec).Speed[speed];
  }
  const char* encoder = RowOf(s.Format).VideoCodec;
  for (const TSpeedFragments& row : SpeedRows)
    if (!row.Codec || (encoder && std::string(encoder) == row.Codec)) return row.Fragments[speed];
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
  const std::optional<TQualityRange> range = VideoQualityRange(s);
  const bool vp9 = VideoCodecOf(s) == vcVP9;
  if (s.VideoRateMode != vrmQuality || !range) {
    const std::optional<int> kbit = BitRateKbitOf(s.VideoBitRate);
    if (vp9 && kbit && s.VideoRateMode == vrmBitRate && ItemIndex(EncodeSpeedItems, s.Speed) != esFast)
      return StrFormat("-b:v %dk -minrate %dk -maxrate %dk -bufsize %dk", *kbit, *kbit, *kbit, 6 * *kbit);
    return "-b:v " + s.VideoBitRate + "k";
  }
  const int quality = s.VideoQuality >= range->Min && s.VideoQuality <= range->Max ? s.VideoQuality : range->Default;
  return StrFormat("-crf %d", quality) + (vp9 ? " -b:v 0" : "");
}
