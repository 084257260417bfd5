#include "ConvertOptions.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "ConvertArgs.h"
#include "MyUtils.h"
#include "StderrLog.h"
#include "Jobs/TargetSize.h"
#include "UnicodeProtocol.h"

namespace {

// Words of the options, each in the position of its control's item.
const char* const FormatWords[] = {"MKV", "AVI", "VCD", "DVD", "SVCD", "WMV", "MP4", "WEBM", "MP3"};
const char* const SizeWords[] = {"auto", "320x240", "480x272", "480x320", "480x368", "512x384", "640x480"};
const char* const ChannelWords[] = {"auto", "1", "2"};
const char* const RateWords[] = {"auto", "10", "15", "25", "30"};
const char* const NormWords[] = {"auto", "pal", "ntsc"};
const char* const SpeedWords[] = {"fast", "normal", "best"};
const char* const DeinterlaceWords[] = {"auto", "on", "off"};
const char* const CropWords[] = {"none", "auto"};
const char* const VideoCodecWords[] = {"h264", "h265", "av1", "vp9"};
const char* const RotateWords[] = {"0", "90", "180", "270"};
const char* const FlipWords[] = {"none", "h", "v"};
const char* const HardwareWords[] = {"auto", "none", "vaapi", "nvenc", "qsv"};
static_assert(std::size(VideoCodecWords) == std::size(VideoCodecItems) &&
              std::size(RotateWords) == std::size(RotationItems) && std::size(FlipWords) == std::size(MirrorItems));
const char* const ProgressWords[] = {"auto", "json"};
static_assert(std::size(DeinterlaceWords) == std::size(DeinterlaceItems));
static_assert(std::size(FormatWords) == OutputFormatCount && std::size(SizeWords) == std::size(FrameSizeItems) &&
              std::size(ChannelWords) == std::size(AudioChannelItems) &&
              std::size(RateWords) == std::size(FrameRateItems) && std::size(NormWords) == std::size(TVNormItems) &&
              std::size(SpeedWords) == std::size(EncodeSpeedItems));

std::optional<long> WholeNumber(const std::string& value) {
  if (value.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return number;
}

bool NumberInto(const TOptionUse& use, long low, long high, int32_t& target) {
  const auto number = WholeNumber(use.Value);
  if (!number || *number < low || *number > high) {
    use.Reason = StrFormat("%s %s is out of range (allowed: a whole number from %ld to %ld)", use.Name.c_str(),
                           use.Value.c_str(), low, high);
    return false;
  }
  target = static_cast<int32_t>(*number);
  return true;
}

bool TimeInto(const TOptionUse& use, int64_t& target) {
  const std::optional<int64_t> us = ParseTimeText(use.Value);
  if (!us) {
    use.Reason = StrFormat("%s %s is not a time (allowed: seconds such as 83.5, or hh:mm:ss.mmm)", use.Name.c_str(),
                           use.Value.c_str());
    return false;
  }
  target = *us;
  return true;
}

// Kept as the user wrote it, as the application's edit box is.
bool BitRateInto(const TOptionUse& use, std::string& target) {
  if (!BitRateKbitOf(use.Value)) {
    use.Reason = StrFormat("%s %s is out of range (allowed: a whole number from %d to %d)", use.Name.c_str(),
                           use.Value.c_str(), MinBitRateKbit, MaxBitRateKbit);
    return false;
  }
  target = use.Value;
  return true;
}

bool SetVideoQuality(const TOptionUse& use) {
  // Its range depends on the format, which may still follow: checked once
  // the whole command line is read.
  const auto number = WholeNumber(use.Value);
  if (!number || *number < INT32_MIN || *number > INT32_MAX) {
    use.Reason = StrFormat("%s %s is not a whole number", use.Name.c_str(), use.Value.c_str());
    return false;
  }
  use.Args.Settings.VideoRateMode = vrmQuality;
  use.Args.Settings.VideoQuality = static_cast<int>(*number);
  return true;
}

bool SetTargetSize(const TOptionUse& use) {
  const std::optional<double> size = TargetSizeMBOf(use.Value);
  if (!size) {
    use.Reason = StrFormat("--target-size %s is not allowed (allowed: MB from %.1f to %.0f, such as 25 or 9.5)",
                           use.Value.c_str(), MinTargetSizeMB, MaxTargetSizeMB);
    return false;
  }
  use.Args.Settings.VideoRateMode = vrmTargetSize;
  use.Args.Settings.TargetSizeMB = *size;
  return true;
}

bool SetAudioTrack(const TOptionUse& use) {
  const auto number = WholeNumber(use.Value);
  if (strcasecmp(use.Value.c_str(), "all") == 0) {
    use.Args.FileOptions.SoundTrack = SoundTrackAll;
  } else if (number && *number >= 1 && *number <= INT32_MAX) {
    use.Args.FileOptions.SoundTrack = static_cast<int>(*number);
  } else {
    use.Reason =
        StrFormat("--audio-track %s is not allowed (allowed: all, or a track number from 1)", use.Value.c_str());
    return false;
  }
  return true;
}

bool SetJobs(const TOptionUse& use) {
  if (strcasecmp(use.Value.c_str(), "auto") == 0) {
    use.Args.Jobs = TConvertArgs::AutoJobs;
    return true;
  }
  const auto number = WholeNumber(use.Value);
  if (!number || *number < 1 || *number > MaxConvertJobs) {
    use.Reason = StrFormat("--jobs %s is out of range (allowed: auto or a whole number from 1 to %d)",
                           use.Value.c_str(), MaxConvertJobs);
    return false;
  }
  use.Args.Jobs = static_cast<int>(*number);
  return true;
}

bool SetSlice(const TOptionUse& use) {
  use.Args.Slice = ParseSlice(use.Value);
  if (!use.Args.Slice) {
    use.Reason = StrFormat("--slice %s is not allowed (allowed: I/N, 1 <= I <= N)", use.Value.c_str());
    return false;
  }
  return true;
}

bool SetLogLevel(const TOptionUse& use) {
  const auto level = LogLevelOfWord(use.Value);
  if (!level) {
    use.Reason = StrFormat("%s %s is not allowed (allowed: %s)", use.Name.c_str(), use.Value.c_str(), LogLevelWords);
    return false;
  }
  use.Args.LogLevel = *level;
  return true;
}

// Short, so that most entries' Set fits on a line of its own.
using TUse = const TOptionUse&;

const TConvertOption Table[] = {
    {"--format", nullptr, okWord, FormatWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Format = TOutputFormat(u.Word); return true; },
     "VCD, DVD and SVCD ignore --size, --rate and --channels: the disc standard fixes them; MP3 is sound only and "
     "ignores --size, --rate, --video-bitrate and the colour."},
    {"--video-codec", nullptr, okWord, VideoCodecWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.VideoCodec = TVideoCodec(u.Word); return true; },
     "the video's codec: h264, h265 or av1 on MP4; any of them on MKV; vp9 or av1 on WEBM. By default h264, and vp9 "
     "on WEBM. H.265 in MP4 is tagged hvc1."},
    {"--hw", nullptr, okWord, HardwareWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Hardware = THardwareChoice(u.Word); return true; },
     "the graphics card's H.264 or H.265 encoder: auto (the default) takes a working one with --speed fast at a bit "
     "rate, none never; vaapi, nvenc or qsv force that kind, and a machine where none of it works is refused. A "
     "file the card cannot take is made in software, with a warning."},
    {"--rotate", nullptr, okWord, RotateWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Turn.Quarters = u.Word; return true; },
     "turns the pictures clockwise by so many degrees, after the turn the file's own rotation asks for (a phone's "
     "portrait video comes out upright without it)."},
    {"--flip", nullptr, okWord, FlipWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Turn.Mirror = TMirror(u.Word); return true; },
     "mirrors the pictures after the turn: h left to right, v top to bottom."},
    {"--size", nullptr, okWord, SizeWords, "WxH", upOwn,
     [](TUse u) { u.Args.Settings.FrameSize = u.Word; return true; },
     "the picture's size; auto keeps the input's."},
    {"--video-bitrate", nullptr, okText, {}, "KBIT", upOwn,
     [](TUse u) { return BitRateInto(u, u.Args.Settings.VideoBitRate); },
     "the video's bit rate, 1 to 100000 kbit/s."},
    {"--video-quality", nullptr, okText, {}, "N", upOr,
     SetVideoQuality,
     "converts at a constant quality instead of a bit rate, lower is better: 0 to 51 for H.264 and H.265, 0 to 63 "
     "for VP9, 1 to 63 for AV1; not with --video-bitrate."},
    {"--audio-bitrate", nullptr, okText, {}, "KBIT", upOwn,
     [](TUse u) { return BitRateInto(u, u.Args.Settings.AudioBitRate); },
     "the sound's bit rate, 1 to 100000 kbit/s."},
    {"--channels", nullptr, okWord, ChannelWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.AudioChannels = u.Word; return true; },
     "the sound's channels; auto keeps the input's."},
    {"--rate", nullptr, okWord, RateWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.FrameRate = u.Word; return true; },
     "the frame rate; auto keeps the input's."},
    {"--norm", nullptr, okWord, NormWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.TVNorm = u.Word; return true; },
     "the discs' TV norm; auto takes it from the input's frame rate."},
    {"--brightness", nullptr, okText, {}, "N", upOwn,
     [](TUse u) { return NumberInto(u, -100, 100, u.Args.Settings.Brightness); },
     "the picture's brightness, -100 to 100."},
    {"--contrast", nullptr, okText, {}, "N", upOwn,
     [](TUse u) { return NumberInto(u, -100, 100, u.Args.Settings.Contrast); },
     "the picture's contrast, -100 to 100."},
    {"--saturation", nullptr, okText, {}, "N", upOwn,
     [](TUse u) { return NumberInto(u, -100, 100, u.Args.Settings.Saturation); },
     "the picture's colour saturation, -100 to 100."},
    {"--start", nullptr, okText, {}, "T", upOwn,
     [](TUse u) { return TimeInto(u, u.Args.FileOptions.Cut.StartUs); },
     "converts only the piece of each file from T (as seconds, 83.5, or hh:mm:ss.mmm); a file the piece does not "
     "fit is skipped."},
    {"--end", nullptr, okText, {}, "T", upOwn,
     [](TUse u) { return TimeInto(u, u.Args.FileOptions.Cut.EndUs); },
     "converts only the piece of each file up to T (as for --start), which must come after --start."},
    {"--speed", nullptr, okWord, SpeedWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Speed = TEncodeSpeed(u.Word); return true; },
     "the encoder's speed settings, normal keeps the bit rate, fast may exceed it."},
    {"--watermark", nullptr, okText, {}, "PNG", upOwn,
     [](TUse u) {
       // Read by the engine's filter, which would take "logo:1.png" for a
       // protocol; checked when the batch is planned, as the window does.
       // Empty would plan every file without a watermark, as if the
       // option had not been given.
       if (u.Value.empty()) {
         u.Reason = "--watermark \"\" is not allowed (allowed: the file name of a PNG picture)";
         return false;
       }
       u.Args.Settings.WaterMarkFile = UnambiguousFileName(u.Value);
       return true;
     },
     "draws the PNG into the bottom-right corner of every video, at most a fifth of its width; an unreadable picture "
     "skips every file."},
    {"--subtitles", nullptr, okWord, SubtitleModeWords, nullptr, upOwn,
     [](TUse u) { u.Args.FileOptions.Subtitles.Mode = TSubtitleMode(u.Word); return true; },
     "keep copies every subtitle track (MKV; MP4 keeps the text ones); burn draws the --subtitle-file F, else the "
     "file's first subtitle track, else a subtitle file of the same name beside it into the picture; a file with none "
     "of them is skipped."},
    {"--subtitle-file", nullptr, okText, {}, "F", upWithin,
     [](TUse u) { u.Args.FileOptions.Subtitles.File = UnambiguousFileName(u.Value); return true; },
     "the subtitles --subtitles burn draws (.srt, .ass, .ssa; UTF-8, UTF-16, GBK or Windows-1252, told from the "
     "text)."},
    {"--subtitle-charset", nullptr, okText, {}, "NAME", upWithin,
     [](TUse u) {
       if (!SubtitleEncodingKnown(u.Value)) {
         u.Reason = StrFormat("--subtitle-charset %s is not an encoding this system knows (e.g. UTF-8, GB18030, BIG5, "
                              "WINDOWS-1252)",
                              u.Value.c_str());
         return false;
       }
       u.Args.FileOptions.Subtitles.Encoding = u.Value;
       return true;
     },
     "reads the subtitle file's text in that encoding rather than telling it from the text."},
    {"--copy", nullptr, okSwitch, {}, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.CopyStreams = true; return true; },
     "(MKV, MP4 and AVI only) copies the video and sound streams instead of encoding them; a stream the container "
     "cannot hold is encoded and the log says which. The picture and rate settings then do not apply, and a piece "
     "starts at the key picture at or before --start."},
    {"--target-size", nullptr, okText, {}, "MB", upOwn,
     SetTargetSize,
     "makes each video file about MB (1024x1024 bytes) in two passes, MKV, AVI, WMV, MP4 and WEBM only, not with "
     "--copy or --join; a size too small for the file skips it, or after the first pass fails it, naming the "
     "smallest that works; an output more than 5 % off the size is \"completed: \" with both sizes."},
    {"--audio-track", nullptr, okText, {}, "N|all", upOwn,
     SetAudioTrack,
     "keeps the N-th sound track (from 1), all keeps every one (MKV only); by default the file's default track."},
    {"--deinterlace", nullptr, okWord, DeinterlaceWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.Deinterlace = TDeinterlaceMode(u.Word); return true; },
     "auto (the default) makes interlaced files progressive, except on DVD and SVCD when the picture keeps its "
     "height; on: every file; off: none."},
    {"--crop", nullptr, okWord, CropWords, nullptr, upOwn,
     [](TUse u) { u.Args.Settings.AutoCrop = u.Word == 1; return true; },
     "auto cuts away the black bars found in a few pictures of each file before scaling (not on the discs, whose "
     "picture has a fixed shape)."},
    {"--jobs", nullptr, okText, {}, "auto|N", upOwn,
     SetJobs,
     "1 to 64 files at a time, or auto: two where two or more processors may be used (the CPU set and the CPU "
     "quota count) and are not already busy, else one."},
    {"--log-level", nullptr, okText, {}, "LEVEL", upOwn,
     SetLogLevel,
     "quiet, error, warning (the default), info, verbose or debug: the log's lines on standard error."},
    {"--quiet", nullptr, okSwitch, {}, nullptr, upOwn,
     [](TUse u) { u.Args.Quiet = true; return true; },
     "shows no progress and, unless --log-level says otherwise, only the log's errors: the outcome lines and the "
     "reasons remain."},
    {"--progress", nullptr, okWord, ProgressWords, nullptr, upOwn,
     [](TUse u) { u.Args.JsonProgress = u.Word == 1; return true; },
     "auto (the default): a bar per running file on a terminal, a line per report elsewhere; json: one JSON object "
     "per report on standard error, with file, percent, seconds (converted), speed (seconds converted per second) "
     "and eta (seconds), the unknown ones null."},
    {"--print-options", nullptr, okSwitch, {}, nullptr, upOwn,
     [](TUse u) { u.Args.PrintOptionsOnly = true; return true; },
     "shows each output name and option text and converts nothing."},
    {"--join", nullptr, okSwitch, {}, nullptr, upOwn,
     [](TUse u) { u.Args.Join = true; return true; },
     "joins the FILEs, in order and each with its piece, into one output named after the first (\"<name>_合并\"); "
     "the pictures take the --size and --rate given, else the first file's, and keep their shape (padded black, "
     "never stretched). With --copy, files of the same codecs and parameters are joined by copying their packets; "
     "other files are re-encoded, with a line that says so. With --subtitles burn each file's subtitles are drawn "
     "into its own pictures; a file with none is joined as it is."},
    {"--from-list", nullptr, okText, {}, "LIST", upOwn,
     [](TUse u) { u.Args.ListFile = u.Value; return true; },
     "reads more files from LIST (- for standard input), one per line; they follow the FILEs of the command line."},
    {"-0", nullptr, okSwitch, {}, nullptr, upWithin,
     [](TUse u) { u.Args.NulSeparatedList = true; return true; },
     "the names of LIST are separated by NUL bytes (for find -print0)."},
    {"--slice", nullptr, okText, {}, "I/N", upOwn,
     SetSlice,
     "converts only the I-th of N shares of the files, so that N workers given the same list split it: the files "
     "are dealt out in turn in list order, and workers sharing an output folder keep their output names apart."},
    {"--report", nullptr, okText, {}, "FILE.json", upOwn,
     [](TUse u) { u.Args.ReportFile = u.Value; return true; },
     "(- for standard output) writes a JSON array, one object per file: input, output, outcome (completed, failed, "
     "stopped, not converted, skipped), reason and reason_code (a stable word for it), warnings, input_duration and "
     "output_duration (seconds), size (bytes) and mtime_ns (modification time, nanoseconds since 1970) of the "
     "output, seconds (time taken). With --report - the per-file lines go to standard error."},
    {"--skip-done", nullptr, okText, {}, "REPORT.json", upOwn,
     [](TUse u) { u.Args.SkipDoneReport = u.Value; return true; },
     "passes over every file that REPORT.json (an earlier --report, or a merged one) lists as completed and whose "
     "output still has the size and modification time recorded there, and says how many it passed over; their "
     "entries are copied into the new --report, which may be the same file. A REPORT.json that does not exist "
     "passes over nothing."},
    {"--output", "-o", okText, {}, "OUTDIR", upNeeded,
     [](TUse u) { u.Args.OutputFolder = u.Value; return true; },
     "the output folder, created when missing; \"<same as input>\" puts each output beside its input."},
};

}  // namespace

std::span<const TConvertOption> ConvertOptions() { return Table; }

const char* VideoCodecWord(int codec) { return VideoCodecWords[ItemIndex(VideoCodecWords, codec)]; }

const char* HardwareChoiceWord(int choice) { return HardwareWords[ItemIndex(HardwareWords, choice)]; }

const TConvertOption* FindConvertOption(const std::string& name) {
  for (const TConvertOption& option : Table)
    if (name == option.Name || (option.Alias && name == option.Alias)) return &option;
  return nullptr;
}

std::string OptionValueText(const TConvertOption& option) {
  if (option.Kind == okText) return option.Value;
  std::string text;
  for (const char* word : option.Words) text += (text.empty() ? "" : "|") + std::string(word);
  return text;
}
