#include "ConvertArgs.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "ConvertOptions.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/StreamCopy.h"
#include "Jobs/TargetSize.h"

namespace {

// The choice's position among the allowed words, compared without regard
// to ASCII case.
std::optional<int> ChoiceIndex(const std::string& value, std::span<const char* const> words) {
  for (size_t i = 0; i < words.size(); ++i)
    if (strcasecmp(value.c_str(), words[i]) == 0) return static_cast<int>(i);
  return std::nullopt;
}

// Which codecs the format takes, as the refusal of another one says it.
std::string CodecChoiceText(TOutputFormat format) {
  const std::vector<TVideoCodec> codecs = VideoCodecsOf(format);
  if (codecs.empty()) return "its codec is fixed; only MKV, MP4 and WEBM offer a choice";
  std::string words;
  for (const TVideoCodec codec : codecs) words += (words.empty() ? "" : ", ") + std::string(VideoCodecWord(codec));
  return "allowed there: " + words;
}

// Reads the options of the table one at a time, then checks them together.
class TArgReader {
public:
  TArgReader(TConvertArgs& parsed, std::string& reason) : FParsed(parsed), FReason(reason) {}

  // The option at args[i], with its value when it takes one (then i moves on
  // to it); false when the option is unknown or its value does not fit.
  bool Read(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    // "--name=value"; a short option keeps any "=" as part of its name.
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const TConvertOption* option = FindConvertOption(name);
    // A switch takes no value, not even after "=".
    if (!option || (option->Kind == okSwitch && equals != std::string::npos)) {
      FReason = "unknown option " + name;
      return false;
    }
    if (option->Kind == okSwitch) return Apply(*option, name, std::string());
    if (equals != std::string::npos) return Apply(*option, name, arg.substr(equals + 1));
    if (i + 1 == args.size()) {
      FReason = arg + " needs a value";
      return false;
    }
    return Apply(*option, name, args[++i]);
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
    if (FParsed.Quiet && !Given("--log-level")) FParsed.LogLevel = llError;
    // A joined output is made of all its files or of none.
    if (FParsed.Join && !FParsed.SkipDoneReport.empty()) {
      FReason = "--skip-done cannot be given with --join";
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
    if (!subtitles.Encoding.empty() && subtitles.Mode != sbBurn) {
      FReason = "--subtitle-charset applies to --subtitles burn only";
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
    if (Given("--video-codec") && !FormatOffersCodec(s.Format, s.VideoCodec)) {
      FReason = StrFormat("--video-codec %s does not apply to %s (%s)", VideoCodecWord(s.VideoCodec),
                          OutputFormatNames[s.Format], CodecChoiceText(s.Format).c_str());
      return false;
    }
    if (Given("--target-size")) return CheckTargetSize();
    if (s.VideoRateMode != vrmQuality) return true;
    if (Given("--video-bitrate")) {
      FReason = "--video-quality and --video-bitrate cannot be given together";
      return false;
    }
    const std::optional<TQualityRange> range = VideoQualityRange(s);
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
    if (Given("--video-bitrate") || Given("--video-quality")) {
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

  bool Apply(const TConvertOption& option, const std::string& name, const std::string& value) {
    int word = -1;
    if (option.Kind == okWord) {
      const std::optional<int> index = ChoiceIndex(value, option.Words);
      if (!index) {
        FReason = StrFormat("%s %s is not allowed (allowed: %s)", name.c_str(), value.c_str(),
                            OptionValueText(option).c_str());
        return false;
      }
      word = *index;
    }
    FGiven.push_back(&option);
    return option.Set({name, value, word, FParsed, FReason});
  }

  // Whether the option of that name was on the command line, in either of
  // its forms.
  bool Given(const char* name) const {
    assert(FindConvertOption(name));
    return std::any_of(FGiven.begin(), FGiven.end(),
                       [name](const TConvertOption* option) { return std::strcmp(option->Name, name) == 0; });
  }

  TConvertArgs& FParsed;
  std::string& FReason;
  std::vector<const TConvertOption*> FGiven;  // in the order given
};

}  // namespace

bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& parsed, std::string& reason) {
  TArgReader reader(parsed, reason);
  // Options and files in any order, as other Unix programs take them; only
  // after "--" is every word a file, so that a name starting with "-" can
  // still be given.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.Files.insert(parsed.Files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // "-" alone is a name, as for the programs that read standard input.
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.Files.push_back(arg);
      continue;
    }
    if (!reader.Read(args, i)) return false;
  }
  if (!reader.CheckTogether()) return false;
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
