// The option handlers with behaviour of their own.
#include <cinttypes>
#include <cmath>
#include <ctime>
#include <strings.h>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFUtils/Texts.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

// The specifier part of an option name, with its ":" ("" when none), for
// handlers that pass it on to another name.
std::string SpecifierPart(const std::string& name) {
  // Returns the name from its first ":" on, so "channel_layout:a:0" gives ":a:0" and "qscale"
  // gives "", ready to append to another option name.
  const size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(colon);
}

// Pairs a loglevel word accepted by OptLogLevel with the library's numeric level it stands for.
struct TLevelName {
  const char* Name;
  int Level;
};

// Matched exactly and case-sensitively, in this order; the same order is used for the list printed
// when a loglevel is rejected.
const TLevelName LevelNames[] = {
    {"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL}, {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO}, {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

// Only ASCII digits count, so a sign, a space or an empty text makes it false.
bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Frees what a parsed layout holds (a custom order has a channel map).
struct TChannelLayoutHolder {
  // Value-initialised, so the destructor sees a zeroed layout when no parser wrote to it; it calls
  // uninit only when that library entry point is loaded.
  AVChannelLayout Layout{};
  ~TChannelLayoutHolder() {
    if (lav::av_channel_layout_uninit) lav::av_channel_layout_uninit(&Layout);
  }
};

}  // namespace

// Only logs a warning; the result 0 lets parsing go on as if the option had been applied.
TOptResult TCustomFFmpegOpt::OptIgnored(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llWarning, "options \"%s\" not supported, ignore", name.c_str());
  return 0;
}

// Unlike OptIgnored, the EINVAL result makes the option, and with it the parse, fail.
TOptResult TCustomFFmpegOpt::OptUnsupported(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llError, "options \"%s\" not supported", name.c_str());
  return AVERROR(EINVAL);
}

TOptResult TCustomFFmpegOpt::OptRemovedCrop(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llError, "Option \"%s\" has been removed, use the crop filter instead", name.c_str());
  return AVERROR(EINVAL);
}

TOptResult TCustomFFmpegOpt::OptRemovedPad(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llError, "Option \"%s\" has been removed, use the pad filter instead", name.c_str());
  return AVERROR(EINVAL);
}

// Logs at warning level but still fails with EINVAL; the message names the option twice, once
// quoted and once with its dash.
TOptResult TCustomFFmpegOpt::OptSameQuant(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llWarning,
                        "Option \"%s\" was removed. If you are looking for an option to preserve the quality (which "
                        "is not what -%s was for), use -qscale 0 or an equivalent quality factor option.",
                        name.c_str(), name.c_str());
  return AVERROR(EINVAL);
}

// Accepts the option and its argument with no effect.
TOptResult TCustomFFmpegOpt::OptNothing(TOptContext*, const std::string&, const std::string&) { return 0; }

// Maps a level word through LevelNames, or else reads a number, then turns the library level into
// the logger's ordinal and sets it.
TOptResult TCustomFFmpegOpt::OptLogLevel(TOptContext*, const std::string&, const std::string& arg) {
  int level = 0;
  bool known = false;
  for (const TLevelName& entry : LevelNames)
    if (arg == entry.Name) {
      level = entry.Level;
      known = true;
      break;
    }
  if (!known && !TextToNumber(arg, level)) {
    // Two copies of the same text: the message returned with the result uses CRLF line ends, the
    // one sent to the library log uses LF.
    std::string message = StrFormat("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", arg.c_str());
    std::string logText = StrFormat("Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg.c_str());
    for (const TLevelName& entry : LevelNames) {
      message += StrFormat("\"%s\"\r\n", entry.Name);
      logText += StrFormat("\"%s\"\n", entry.Name);
    }
    lav::av_log(nullptr, AV_LOG_ERROR, "%s", logText.c_str());
    return {AVERROR(EINVAL), message};
  }
  // The logger counts its levels from llQuiet (0) to llDebug (7); the
  // library's levels are eight apart.
  int ordinal = level / 8 + 1;
  // Integer division maps each band of eight onto one ordinal: 30 gives 30/8+1 = 4, the same as
  // warning (24). 56 gives 8 and is clamped to llDebug; -16 gives -2+1 = -1 and is clamped to
  // llQuiet.
  if (ordinal < llQuiet) ordinal = llQuiet;
  if (ordinal > llDebug) ordinal = llDebug;
  GlobalLogger().SetLogLevel(static_cast<TLogLevel>(ordinal));
  return 0;
}

TOptResult TCustomFFmpegOpt::OptMaxAlloc(TOptContext*, const std::string&, const std::string& arg) {
  unsigned long long size = 0;
  // The value is read as unsigned long long and rejected above SIZE_MAX, so the cast to size_t
  // below cannot cut it down where size_t is narrower.
  if (!TextToNumber(arg, size) || size > SIZE_MAX) {
    const std::string message = StrFormat("Invalid max_alloc \"%s\".", arg.c_str());
    GlobalLogger().Log(this, llFatal, message);
    return {AVERROR(EINVAL), message};
  }
  lav::av_max_alloc(static_cast<size_t>(size));
  return 0;
}

TOptResult TCustomFFmpegOpt::OptCpuFlags(TOptContext*, const std::string&, const std::string& arg) {
  // "+flag" and "-flag" change the flags in force, so start from them.
  unsigned flags = static_cast<unsigned>(lav::av_get_cpu_flags());
  // Parses into flags in place; "+flag" and "-flag" edit the value read above.
  const int ret = lav::av_parse_cpu_caps(&flags, arg.c_str());
  if (ret < 0) {
    const std::string message = StrFormat("Failed to parse cpu flags \"%s\": %s", arg.c_str(), ErrorText(ret).c_str());
    GlobalLogger().Log(this, llFatal, message);
    return {ret, message};
  }
  lav::av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

TOptResult TCustomFFmpegOpt::OptProgress(TOptContext*, const std::string&, const std::string& arg) {
  // "-" becomes the library's "pipe:" URL; any other argument is passed as the URL unchanged.
  const std::string url = arg == "-" ? "pipe:" : arg;
  // The write time-out runs for the open only; the guard returns to NotArmed when the handler
  // returns, whichever way.
  const auto armed = Deadline().ArmWrite();
  AVIOContext* io = nullptr;
  const int ret = lav::avio_open2(&io, url.c_str(), AVIO_FLAG_WRITE, &Deadline().WriteInterrupt(), nullptr);
  if (ret < 0) {
    GlobalLogger().LogFmt(this, llError, "Failed to open progress URL \"%s\": %s", url.c_str(),
                          ErrorText(ret).c_str());
    return ret;
  }
  // The stored context takes the newly opened one; a later -progress replaces it through the
  // pointer's deleter.
  FOptionValues.ProgressIO.reset(io);
  return 0;
}

TOptResult TCustomFFmpegOpt::OptVSync(TOptContext*, const std::string&, const std::string& arg) {
  // Words are matched case-insensitively and always set the method (cfr 1, vfr 2, passthrough 0,
  // drop 255); only numeric arguments depend on the method still being -1.
  if (strcasecmp(arg.c_str(), "cfr") == 0)
    FOptionValues.VideoSyncMethod = 1;
  else if (strcasecmp(arg.c_str(), "vfr") == 0)
    FOptionValues.VideoSyncMethod = 2;
  else if (strcasecmp(arg.c_str(), "passthrough") == 0)
    FOptionValues.VideoSyncMethod = 0;
  else if (strcasecmp(arg.c_str(), "drop") == 0)
    FOptionValues.VideoSyncMethod = 255;
  else if (FOptionValues.VideoSyncMethod == -1) {
    // A number is taken only while the method is still automatic; once a
    // file of the task has chosen one, later numbers leave it alone.
    int method = 0;
    // Only -1, 0, 1, 2 and 255 are accepted; "3" or "cfr2" fails with EINVAL, and "-1" leaves the
    // method automatic.
    if (!TextToNumber(arg, method) ||
        !(method == -1 || method == 0 || method == 1 || method == 2 || method == 255)) {
      const std::string message =
          StrFormat("The value for \"%s\" was \"%s\" which is invalid", "vsync", arg.c_str());
      GlobalLogger().Log(this, llError, message);
      return {AVERROR(EINVAL), message};
    }
    FOptionValues.VideoSyncMethod = method;
  }
  return 0;
}

TOptResult TCustomFFmpegOpt::OptFilterComplex(TOptContext*, const std::string&, const std::string& arg) {
  // NewRecord appends, so the index is the graph's position: the first -filter_complex gets 0, the
  // second 1.
  TFilterGraph& graph = NewRecord(FFilterGraphs);
  graph.index = static_cast<int32_t>(FFilterGraphs.size() - 1);
  graph.graph_desc = arg;
  return 0;
}

TOptResult TCustomFFmpegOpt::OptDeinterlace(TOptContext*, const std::string& name, const std::string&) {
  GlobalLogger().LogFmt(this, llWarning, "-%s is deprecated, use -filter:v yadif instead", name.c_str());
  // Sets the flag and returns 0, so the option still works besides the warning.
  FOptionValues.Deinterlace = 1;
  return 0;
}

TOptResult TCustomFFmpegOpt::OptVStats(TOptContext*, const std::string&, const std::string&) {
  const time_t now = time(nullptr);
  struct tm local {};
  char clock[16] = "000000";
  // The name comes from the local time when the option is parsed: at 14:05:09 it is
  // "vstats_140509.log"; if localtime_r fails the clock part stays "000000".
  if (localtime_r(&now, &local)) strftime(clock, sizeof(clock), "%H%M%S", &local);
  FOptionValues.VStatsFileName = StrFormat("vstats_%s.log", clock);
  return 0;
}

// Takes the argument as the name without checks; a later -vstats or -vstats_file overwrites it.
TOptResult TCustomFFmpegOpt::OptVStatsFile(TOptContext*, const std::string&, const std::string& arg) {
  FOptionValues.VStatsFileName = arg;
  return 0;
}

TOptResult TCustomFFmpegOpt::OptVideoChannel(TOptContext*, const std::string&, const std::string& arg) {
  GlobalLogger().Log(this, llWarning, "This option is deprecated, use -channel.");
  // Forwards the argument to the file group under the option's new name.
  return RouteToFileGroup("channel", arg);
}

TOptResult TCustomFFmpegOpt::OptVideoStandard(TOptContext*, const std::string&, const std::string& arg) {
  GlobalLogger().Log(this, llWarning, "This option is deprecated, use -standard.");
  return RouteToFileGroup("standard", arg);
}

TOptResult TCustomFFmpegOpt::OptTimestamp(TOptContext* ctx, const std::string& name, const std::string& arg) {
  int64_t microseconds = 0;
  // With duration 0 the text is read as a date, in microseconds since the epoch; an unparsable one
  // is reported as a date conversion error.
  if (lav::av_parse_time(&microseconds, arg.c_str(), 0) < 0) RaiseConversionError("date", name, arg);
  // Rounds to whole seconds, halves away from zero: 1500000 gives 2, -1500000 gives
  // -((500000+1500000)/1000000) = -2, and -1400000 gives -1.
  const int64_t seconds =
      microseconds >= 0 ? (microseconds + 500000) / 1000000 : -((500000 - microseconds) / 1000000);

  // The zone is the one in force at that date, so that the clock time and
  // its offset agree across a daylight-saving change.
  tzset();
  const time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  // A time that localtime_r cannot convert is reported the same way as an unparsable date.
  if (!localtime_r(&when, &local)) RaiseConversionError("date", name, arg);
  char date[64];
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  // tm_gmtoff is seconds east of UTC; negated and in minutes, a UTC+2 date passes -120 to
  // TimeZoneText.
  const std::string text = StrFormat("%s %s", date, TimeZoneText(static_cast<int>(-local.tm_gmtoff / 60)).c_str());

  // Parsed as a metadata option; the warning is logged whatever the result, and the result of that
  // parse is what this handler returns.
  TOptResult ret = ParseOption(ctx, "metadata", "creation_time=" + text);
  GlobalLogger().LogFmt(this, llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.",
                        name.c_str());
  return ret;
}

TOptResult TCustomFFmpegOpt::OptTimecode(TOptContext* ctx, const std::string&, const std::string& arg) {
  // The gop_timecode codec option is set only when the global timecode metadata tag was accepted.
  if (!ParseOption(ctx, "metadata:g", "timecode=" + arg).Failed()) return SetFileCodecOption("gop_timecode", arg);
  return 0;
}

TOptResult TCustomFFmpegOpt::OptBitrate(TOptContext*, const std::string& name, const std::string& arg) {
  // Only the bare "b" is redirected, to "b:v"; "b:a" or "b:v:0" reach the codec options unchanged.
  if (name == "b") {
    GlobalLogger().Log(this, llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return SetFileCodecOption("b:v", arg);
  }
  return SetFileCodecOption(name, arg);
}

TOptResult TCustomFFmpegOpt::OptQScale(TOptContext* ctx, const std::string& name, const std::string& arg) {
  if (name == "qscale") {
    GlobalLogger().Log(this, llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    return ParseOption(ctx, "q:v", arg);
  }
  // The specifier is carried over: "qscale:a" becomes "q:a", "qscale:v:0" becomes "q:v:0".
  return ParseOption(ctx, "q" + SpecifierPart(name), arg);
}

TOptResult TCustomFFmpegOpt::OptProfile(TOptContext*, const std::string& name, const std::string& arg) {
  if (name == "profile") {
    GlobalLogger().Log(this, llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    return SetFileCodecOption("profile:v", arg);
  }
  return SetFileCodecOption(name, arg);
}

TOptResult TCustomFFmpegOpt::OptAttach(TOptContext* ctx, const std::string&, const std::string& arg) {
  // Attachments are kept in the context, so the handler needs one.
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  ctx->attachments.push_back(arg);
  return 0;
}

TOptResult TCustomFFmpegOpt::OptTypedForward(TOptContext* ctx, const std::string& name, const std::string& arg) {
  // "vtag" is "tag:v", "absf" is "bsf:a": the first letter names the media type.
  return ParseOption(ctx, name.substr(1) + ":" + name.substr(0, 1), arg);
}

TOptResult TCustomFFmpegOpt::OptChannelLayout(TOptContext* ctx, const std::string& name, const std::string& arg) {
  TChannelLayoutHolder parsed;
  int ret;
  // "3" goes through the mask parser, where it is the mask 0x3; a mask of 0 there is refused with
  // EINVAL. Names like "stereo" or "5.1" take the string parser.
  if (IsDecimal(arg)) {
    // Only the old parser reads a bare number as a channel mask; the new one
    // takes "3" for three unordered channels.
    const uint64_t mask = lav::av_get_channel_layout(arg.c_str());
    ret = mask ? lav::av_channel_layout_from_mask(&parsed.Layout, mask) : AVERROR(EINVAL);
  } else {
    ret = lav::av_channel_layout_from_string(&parsed.Layout, arg.c_str());
  }
  // A parse that succeeds but yields no channels is refused like an unknown layout.
  if (ret < 0 || parsed.Layout.nb_channels <= 0) {
    const std::string message = StrFormat("Unknown channel layout: %s", arg.c_str());
    GlobalLogger().Log(this, llError, message);
    return {AVERROR(EINVAL), message};
  }

  // The codecs take the layout as "ch_layout": setting the old
  // "channel_layout" beside it would let the encoder's compatibility code
  // replace the layout the filters were built for.
  std::string layoutText;
  if (parsed.Layout.order == AV_CHANNEL_ORDER_NATIVE) {
    // A native layout is passed on as its hexadecimal mask: stereo, FL|FR, becomes "0x3".
    layoutText = StrFormat("0x%llx", static_cast<unsigned long long>(parsed.Layout.u.mask));
  } else {
    char description[512];
    ret = lav::av_channel_layout_describe(&parsed.Layout, description, sizeof(description));
    if (ret < 0) return ret;
    layoutText = description;
  }
  // Both options keep the caller's specifier: "-channel_layout:a stereo" sets "ch_layout:a" to
  // "0x3" and then "ac:a" to "2".
  const std::string specifier = SpecifierPart(name);
  ret = SetFileCodecOption("ch_layout" + specifier, layoutText);
  if (ret < 0) return ret;
  return ParseOption(ctx, "ac" + specifier, StrFormat("%d", parsed.Layout.nb_channels));
}

// Reads decimal seconds and forwards them to the option named by to as a whole number of
// microseconds.
TOptResult TCustomFFmpegOpt::ForwardSeconds(TOptContext* ctx, const std::string& name, const std::string& arg,
                                            const char* to) {
  double seconds = 0;
  // The bound keeps seconds times 1000000 below the int64_t maximum of about 9.22e18, so the cast
  // below stays in range; NaN and infinities are refused before it.
  const bool valid = TextToNumber(arg, seconds) && std::isfinite(seconds) && std::fabs(seconds) < 9.2e12;
  if (!valid) {
    const std::string message = StrFormat("Expected double for \"%s\" but found \"%s\"", name.c_str(), arg.c_str());
    GlobalLogger().Log(this, llError, message);
    return {AVERROR(EINVAL), message};
  }
  // nearbyint rounds halves to even in the default rounding mode.
  const int64_t microseconds = static_cast<int64_t>(std::nearbyint(seconds * 1000000.0));
  // For example "1.5" forwards "1500000", and "0.0000025" gives 2.5 microseconds, rounded to "2".
  return ParseOption(ctx, to, StrFormat("%" PRId64, microseconds));
}

TOptResult TCustomFFmpegOpt::OptTimeStart(TOptContext* ctx, const std::string& name, const std::string& arg) {
  // The start position goes on as ss_microsecond.
  return ForwardSeconds(ctx, name, arg, "ss_microsecond");
}

TOptResult TCustomFFmpegOpt::OptTimeLength(TOptContext* ctx, const std::string& name, const std::string& arg) {
  // The length goes on as t_microsecond.
  return ForwardSeconds(ctx, name, arg, "t_microsecond");
}
