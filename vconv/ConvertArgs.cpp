#include "ConvertArgs.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "MyUtils.h"
#include "StderrLog.h"
#include "Jobs/StreamCopy.h"
#include "Jobs/TargetSize.h"
#include "UnicodeProtocol.h"

namespace {

// The choice's position among the allowed words, compared without regard
// to ASCII case.
template <size_t N>
std::optional<int> ChoiceIndex(const std::string& value, const char* const (&words)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (strcasecmp(value.c_str(), words[i]) == 0) return static_cast<int>(i);
  return std::nullopt;
}

template <size_t N>
std::string AllowedWords(const char* const (&words)[N]) {
  std::string text;
  for (size_t i = 0; i < N; ++i) text += (i ? "|" : "") + std::string(words[i]);
  return text;
}

std::optional<long> WholeNumber(const std::string& value) {
  if (value.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return number;
}

// Words of the options, each in the position of its control's item.
const char* const FormatWords[] = {"MKV", "AVI", "VCD", "DVD", "SVCD", "WMV", "MP4", "WEBM", "MP3"};
const char* const SizeWords[] = {"auto", "320x240", "480x272", "480x320", "480x368", "512x384", "640x480"};
const char* const ChannelWords[] = {"auto", "1", "2"};
const char* const RateWords[] = {"auto", "10", "15", "25", "30"};
const char* const NormWords[] = {"auto", "pal", "ntsc"};
const char* const SpeedWords[] = {"fast", "normal", "best"};
const char* const DeinterlaceWords[] = {"auto", "on", "off"};
const char* const CropWords[] = {"none", "auto"};
static_assert(std::size(DeinterlaceWords) == std::size(DeinterlaceItems));
static_assert(std::size(FormatWords) == OutputFormatCount && std::size(SizeWords) == std::size(FrameSizeItems) &&
              std::size(ChannelWords) == std::size(AudioChannelItems) &&
              std::size(RateWords) == std::size(FrameRateItems) && std::size(NormWords) == std::size(TVNormItems) &&
              std::size(SpeedWords) == std::size(EncodeSpeedItems));

class TArgReader {
public:
  TArgReader(TConvertArgs& parsed, std::string& reason) : FParsed(parsed), FReason(reason) {}

  // False when the option is unknown or its value does not fit.
  bool Apply(const std::string& name, const std::string& value) {
    TOutputSettings& s = FParsed.Settings;
    if (name == "--format") return Choice(name, value, FormatWords, [&](int i) { s.Format = TOutputFormat(i); });
    if (name == "--size") return Choice(name, value, SizeWords, [&](int i) { s.FrameSize = i; });
    if (name == "--channels") return Choice(name, value, ChannelWords, [&](int i) { s.AudioChannels = i; });
    if (name == "--rate") return Choice(name, value, RateWords, [&](int i) { s.FrameRate = i; });
    if (name == "--norm") return Choice(name, value, NormWords, [&](int i) { s.TVNorm = i; });
    if (name == "--speed") return Choice(name, value, SpeedWords, [&](int i) { s.Speed = TEncodeSpeed(i); });
    if (name == "--deinterlace")
      return Choice(name, value, DeinterlaceWords, [&](int i) { s.Deinterlace = TDeinterlaceMode(i); });
    if (name == "--crop") return Choice(name, value, CropWords, [&](int i) { s.AutoCrop = i == 1; });
    if (name == "--video-bitrate") {
      FVideoBitRateGiven = true;
      return BitRate(name, value, s.VideoBitRate);
    }
    if (name == "--video-quality") {
      // Its range depends on the format, which may still follow.
      const auto number = WholeNumber(value);
      if (!number || *number < INT32_MIN || *number > INT32_MAX) {
        FReason = StrFormat("%s %s is not a whole number", name.c_str(), value.c_str());
        return false;
      }
      FQualityGiven = true;
      s.VideoRateMode = vrmQuality;
      s.VideoQuality = static_cast<int>(*number);
      return true;
    }
    if (name == "--target-size") {
      const std::optional<double> size = TargetSizeMBOf(value);
      if (!size) {
        FReason = StrFormat("--target-size %s is not allowed (allowed: MB from %.1f to %.0f, such as 25 or 9.5)",
                            value.c_str(), MinTargetSizeMB, MaxTargetSizeMB);
        return false;
      }
      FTargetSizeGiven = true;
      s.VideoRateMode = vrmTargetSize;
      s.TargetSizeMB = *size;
      return true;
    }
    if (name == "--audio-track") {
      const auto number = WholeNumber(value);
      if (strcasecmp(value.c_str(), "all") == 0) {
        FParsed.FileOptions.SoundTrack = SoundTrackAll;
      } else if (number && *number >= 1 && *number <= INT32_MAX) {
        FParsed.FileOptions.SoundTrack = static_cast<int>(*number);
      } else {
        FReason = StrFormat("--audio-track %s is not allowed (allowed: all, or a track number from 1)", value.c_str());
        return false;
      }
      return true;
    }
    if (name == "--audio-bitrate") return BitRate(name, value, s.AudioBitRate);
    if (name == "--brightness") return Number(name, value, -100, 100, s.Brightness);
    if (name == "--contrast") return Number(name, value, -100, 100, s.Contrast);
    if (name == "--saturation") return Number(name, value, -100, 100, s.Saturation);
    if (name == "--start") return Time(name, value, FParsed.FileOptions.Cut.StartUs);
    if (name == "--end") return Time(name, value, FParsed.FileOptions.Cut.EndUs);
    if (name == "--jobs") {
      if (strcasecmp(value.c_str(), "auto") == 0) {
        FParsed.Jobs = TConvertArgs::AutoJobs;
        return true;
      }
      const auto number = WholeNumber(value);
      if (!number || *number < 1 || *number > MaxConvertJobs) {
        FReason = StrFormat("--jobs %s is out of range (allowed: auto or a whole number from 1 to %d)", value.c_str(),
                            MaxConvertJobs);
        return false;
      }
      FParsed.Jobs = static_cast<int>(*number);
      return true;
    }
    if (name == "--from-list") {
      FParsed.ListFile = value;
      return true;
    }
    if (name == "--slice") {
      FParsed.Slice = ParseSlice(value);
      if (!FParsed.Slice) FReason = StrFormat("--slice %s is not allowed (allowed: I/N, 1 <= I <= N)", value.c_str());
      return FParsed.Slice.has_value();
    }
    if (name == "--report") {
      FParsed.ReportFile = value;
      return true;
    }
    if (name == "--log-level") {
      const auto level = LogLevelOfWord(value);
      if (!level) {
        FReason = StrFormat("%s %s is not allowed (allowed: %s)", name.c_str(), value.c_str(), LogLevelWords);
        return false;
      }
      FParsed.LogLevel = *level;
      return true;
    }
    if (name == "--subtitles")
      return Choice(name, value, SubtitleModeWords,
                    [&](int i) { FParsed.FileOptions.Subtitles.Mode = TSubtitleMode(i); });
    if (name == "--subtitle-file") {
      FParsed.FileOptions.Subtitles.File = UnambiguousFileName(value);
      return true;
    }
    if (name == "--watermark") {
      // Read by the engine's filter, which would take "logo:1.png" for a
      // protocol; checked when the batch is planned, as the window does.
      s.WaterMarkFile = UnambiguousFileName(value);
      return true;
    }
    if (name == "-o" || name == "--output") {
      FParsed.OutputFolder = value;
      return true;
    }
    FReason = "unknown option " + name;
    return false;
  }

  static bool IsKnown(const std::string& name) {
    for (const char* known : {"--format", "--size", "--channels", "--rate", "--norm", "--video-bitrate",
                              "--video-quality", "--audio-bitrate", "--brightness", "--contrast", "--saturation",
                              "--start", "--end", "--jobs", "--log-level", "-o", "--output", "--from-list", "--slice", "--report", "--watermark", "--speed",
                              "--subtitles", "--subtitle-file", "--target-size", "--audio-track", "--deinterlace", "--crop"})
      if (name == known) return true;
    return false;
  }

  // What only the whole command line tells: the quality against the
  // format, and the two ways of choosing the video rate against each other.
  bool CheckTogether() {
    const TCutRange& cut = FParsed.FileOptions.Cut;
    if (cut.EndUs >= 0 && cut.EndUs <= cut.StartUs) {
      FReason = "--end must come after --start";
      return false;
    }
    if (FParsed.NulSeparatedList && FParsed.ListFile.empty()) {
      FReason = "-0 applies to --from-list only";
      return false;
    }
    const TOutputSettings& s = FParsed.Settings;
    if (s.CopyStreams && !FormatOffersCopy(s.Format)) {
      FReason = StrFormat("--copy does not apply to %s (only to MKV, MP4 and AVI: the other formats need their own "
                          "encoding)",
                          OutputFormatNames[s.Format]);
      return false;
    }
    const TSubtitleChoice& subtitles = FParsed.FileOptions.Subtitles;
    if (!subtitles.File.empty() && subtitles.Mode != sbBurn) {
      FReason = "--subtitle-file applies to --subtitles burn only";
      return false;
    }
    if (subtitles.Mode == sbKeep && !SubtitleKeepOffered(s.Format)) {
      FReason = StrFormat("--subtitles keep does not apply to %s (only to MKV and MP4)", OutputFormatNames[s.Format]);
      return false;
    }
    if (FParsed.FileOptions.SoundTrack == SoundTrackAll && s.Format != ofMKV) {
      FReason = "--audio-track all applies to MKV only";
      return false;
    }
    if (FTargetSizeGiven) return CheckTargetSize();
    if (s.VideoRateMode != vrmQuality) return true;
    if (FVideoBitRateGiven) {
      FReason = "--video-quality and --video-bitrate cannot be given together";
      return false;
    }
    const std::optional<TQualityRange> range = VideoQualityRange(s.Format);
    if (!range) {
      FReason = StrFormat("--video-quality does not apply to %s (only to MKV, MP4 and WEBM)",
                          OutputFormatNames[s.Format]);
      return false;
    }
    if (s.VideoQuality < range->Min || s.VideoQuality > range->Max) {
      FReason = StrFormat("--video-quality %d is out of range for %s (allowed: a whole number from %d to %d)",
                          s.VideoQuality, OutputFormatNames[s.Format], range->Min, range->Max);
      return false;
    }
    return true;
  }

private:
  bool CheckTargetSize() {
    const TOutputSettings& s = FParsed.Settings;
    if (FVideoBitRateGiven || FQualityGiven) {
      FReason = "--target-size cannot be given with --video-bitrate or --video-quality";
      return false;
    }
    // A copy keeps the file's own rates; a joined output is made in one pass.
    if (s.CopyStreams || FParsed.Join) {
      FReason = StrFormat("--target-size cannot be given with %s", s.CopyStreams ? "--copy" : "--join");
      return false;
    }
    if (!TargetSizeOffered(s.Format)) {
      FReason = StrFormat("--target-size does not apply to %s (only to MKV, AVI, WMV, MP4 and WEBM)",
                          OutputFormatNames[s.Format]);
      return false;
    }
    return true;
  }

  template <size_t N, typename TSet>
  bool Choice(const std::string& name, const std::string& value, const char* const (&words)[N], TSet set) {
    const auto index = ChoiceIndex(value, words);
    if (!index) {
      FReason = StrFormat("%s %s is not allowed (allowed: %s)", name.c_str(), value.c_str(), AllowedWords(words).c_str());
      return false;
    }
    set(*index);
    return true;
  }

  bool Number(const std::string& name, const std::string& value, long low, long high, int32_t& target) {
    const auto number = WholeNumber(value);
    if (!number || *number < low || *number > high) {
      FReason = StrFormat("%s %s is out of range (allowed: a whole number from %ld to %ld)", name.c_str(),
                          value.c_str(), low, high);
      return false;
    }
    target = static_cast<int32_t>(*number);
    return true;
  }

  bool Time(const std::string& name, const std::string& value, int64_t& target) {
    const std::optional<int64_t> us = ParseTimeText(value);
    if (!us) {
      FReason = StrFormat("%s %s is not a time (allowed: seconds such as 83.5, or hh:mm:ss.mmm)", name.c_str(),
                          value.c_str());
      return false;
    }
    target = *us;
    return true;
  }

  // Kept as the user wrote it, as the application's edit box is.
  bool BitRate(const std::string& name, const std::string& value, std::string& target) {
    if (!BitRateKbitOf(value)) {
      FReason = StrFormat("%s %s is out of range (allowed: a whole number from %d to %d)", name.c_str(), value.c_str(),
                          MinBitRateKbit, MaxBitRateKbit);
      return false;
    }
    target = value;
    return true;
  }

  TConvertArgs& FParsed;
  std::string& FReason;
  bool FVideoBitRateGiven = false;
  bool FQualityGiven = false;
  bool FTargetSizeGiven = false;
};

}  // namespace

bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& parsed, std::string& reason) {
  TArgReader reader(parsed, reason);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--print-options") {
      parsed.PrintOptionsOnly = true;
      continue;
    }
    if (arg == "--join") {
      parsed.Join = true;
      continue;
    }
    if (arg == "-0") {
      parsed.NulSeparatedList = true;
      continue;
    }
    if (arg == "--copy") {
      parsed.Settings.CopyStreams = true;
      continue;
    }
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    if (!TArgReader::IsKnown(name)) {
      reason = "unknown option " + name;
      return false;
    }
    if (equals != std::string::npos) {
      if (!reader.Apply(name, arg.substr(equals + 1))) return false;
      continue;
    }
    if (i + 1 == args.size()) {
      reason = arg + " needs a value";
      return false;
    }
    if (!reader.Apply(arg, args[++i])) return false;
  }
  if (!reader.CheckTogether()) return false;
  parsed.Files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (parsed.OutputFolder.empty()) {
    reason = "-o OUTDIR is needed";
    return false;
  }
  if (parsed.Files.empty() && parsed.ListFile.empty()) {
    reason = "no FILE to convert";
    return false;
  }
  return true;
}
