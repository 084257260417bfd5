#pragma once
// The conversion task as far as options go: the option table, the task-wide
// option values, and the parser that reads one file's option text and preset
// text into the task and into the file's option context. The conversion
// engine derives from it and gives the deferred options (stream maps,
// targets, preset files, video hooks) their meaning by overriding the hooks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFUtils/Options.h"
#include "FFmpegOpt/FFmpegException.h"
#include "FFmpegOpt/OptionTypes.h"

namespace ffmpegopt_detail {
struct IOClose { void operator()(AVIOContext* p) const { if (lav::avio_closep) lav::avio_closep(&p); } };
}  // namespace ffmpegopt_detail
// An I/O context opened with avio_open2, closed (and flushed) with avio_closep.
using AVIOOpenedPtr = std::unique_ptr<AVIOContext, ffmpegopt_detail::IOClose>;

// An option name as a template argument, so that a forwarding row of the
// table can name the option it forwards to.
template <size_t N>
struct TOptionName {
  constexpr TOptionName(const char (&text)[N]) { std::copy_n(text, N, Text); }
  char Text[N]{};
};

class TCustomFFmpegOpt {
public:
  TCustomFFmpegOpt();
  virtual ~TCustomFFmpegOpt();
  TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
  TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

  // Fills the option table on first use; later calls do nothing.
  void BuildOptionTable();
  const std::vector<TOptionEntry>& OptionTable() const { return FOptionTable; }

  // Strict mode (the default): any option that cannot be applied fails the
  // file. Lenient mode skips it after logging and applies the rest; refusals
  // of the option dictionary other than "option not found" and values that
  // do not convert fail the file in both modes.
  bool Strict() const { return FStrict; }
  void SetStrict(bool value) { FStrict = value; }
  // The reason of the last failure, for the encoder component to report.
  const std::string& LastError() const { return FLastError; }
  void SetLastError(const std::string& value) { FLastError = value; }

  TFFOptions& Options() { return FOptions; }
  // Graph descriptions given with "filter_complex", in order.
  const std::vector<std::string>& FilterGraphs() const { return FFilterGraphs; }

  // Around the opening of one file: the context is reset to its defaults and
  // tied to a fresh file group; releasing frees what the context and the
  // groups hold.
  void PrepareOptContext(TOptContext& ctx);
  void ReleaseOptContext(TOptContext& ctx);

  // Parses one file's option text and preset text: task-wide options first,
  // then the preset lines, then the file's own options (so a table option
  // beats a preset line, and a library option of a preset line beats the
  // same one in the option text). label is "input file" or "output file".
  // Returns 0 or more on success (0 in lenient mode), else a negative code
  // with the reason in LastError. Once per PrepareOptContext: the file
  // group collects one file's text.
  int ParseOptions(TOptContext& ctx, const std::string& text, const std::string& label, const std::string& presets);
  // Applies preset lines (key=value; "acodec", "vcodec", "scodec", "dcodec"
  // set codec names, every other key is a library option).
  int ParsePresets(TOptContext& ctx, const std::string& presets, const std::string& label);
  // The row named by the part of name before its first ":", or nullptr.
  const TOptionEntry* FindOption(const std::string& name);
  // One option given outside the token stream (forwarding handlers, preset
  // lines, targets). Returns 1 for an option with an argument, 0 for one
  // without, or a negative code with the reason pending. A value that does
  // not convert raises FFmpegException.
  int ParseOption(TOptContext* ctx, const std::string& name, const std::optional<std::string>& arg);
  // Stores one value, or calls the row's handler.
  int WriteOption(TOptContext* ctx, const TOptionEntry& entry, const std::string& name, const std::string& arg);
  // Writes the entries of a group in order; ctx is nullptr for the global
  // group.
  int ApplyOptionGroup(TOptContext* ctx, const std::vector<TGroupEntry>& entries, const std::string& label);

  // The hard errors of the task: the text becomes LastError, is logged at
  // fatal level and is raised as FFmpegException.
  [[noreturn]] void RaiseTaskError(const std::string& text);
  [[noreturn]] void RaiseTaskErrorFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void RaiseCodecExperimental();
  // Reports the first library option nothing consumed: raised in strict
  // mode, only kept as LastError in lenient mode.
  void CheckConsumedOptions(const AVDictionary* dict);

  // The value of the last pair of the per-stream list whose specifier
  // matches the stream; value is left as it was when none matches. An
  // invalid specifier is a task error.
  template <typename T>
  bool MatchPerStream(const TOptContext& ctx, TSpecList<T> TOptContext::*list, AVFormatContext* s, AVStream* st,
                      T& value);
  // The codec name given for a whole media type of an input ("v", "a" or
  // "s"), before any stream is known: the last pair whose specifier is
  // exactly that letter.
  bool MatchCodecNameForType(const TOptContext& ctx, char mediaType, std::string& value) const;

protected:
  // Options the engine gives their meaning. The defaults keep the option as
  // written in the file's deferred_options and succeed.
  virtual int OptMap(TOptContext* ctx, const std::string& name, const std::string& arg);
  virtual int OptMapChannel(TOptContext* ctx, const std::string& name, const std::string& arg);
  virtual int OptStreamId(TOptContext* ctx, const std::string& name, const std::string& arg);
  virtual int OptTarget(TOptContext* ctx, const std::string& name, const std::string& arg);
  // "apre", "vpre", "spre", "fpre": a preset file.
  virtual int OptPresetFile(TOptContext* ctx, const std::string& name, const std::string& arg);
  // "vhook" and "VideoHookBitsPixel" are task-wide; the defaults only log.
  virtual int OptVideoHook(TOptContext* ctx, const std::string& name, const std::string& arg);
  virtual int OptVideoHookBitsPixel(TOptContext* ctx, const std::string& name, const std::string& arg);
  // Called right before "progress" opens its URL: the engine arms its write
  // time-out and returns its write interrupt callback. The default has none.
  virtual AVIOInterruptCB ArmWriteInterrupt();

  // Hands a library option to the option dictionary with the file group's
  // holders as destination, replacing equal keys there.
  int RouteToFileGroup(const std::string& name, const std::string& value);
  // Sets a key of the file group's codec options.
  int SetFileCodecOption(const std::string& key, const std::string& value);

  // Task-wide option values; they keep their values across the files of the
  // task.
  std::string FVStatsFileName;
  float FAudioDriftThreshold = 0.1f;
  float FDtsDeltaThreshold = 10;
  float FDtsErrorThreshold = 108000;
  int32_t FAudioVolume = 256;
  int32_t FAudioSyncMethod = 0;
  int32_t FVideoSyncMethod = -1;  // automatic
  int32_t FDeinterlace = 0;
  int32_t FHexDump = 0;
  int32_t FPacketDump = 0;
  int32_t FCopyTs = 0;
  int32_t FCopyTb = -1;
  int32_t FDebugTs = 0;  // target of the second "stats" row, which lookup never reaches
  int32_t FExitOnError = 0;
  int32_t FPrintStats = 1;
  int32_t FQpHist = 0;
  int32_t FBitsPerRawSample = 0;
  int32_t FIntraOnly = 0;
  int32_t FOverwrite = 0;
  int32_t FNoOverwrite = 0;
  int32_t FVideoDiscard = 0;
  int32_t FIntraDcPrecision = 8;
  int32_t FDoPsnr = 0;
  int32_t FInputSync = 0;
  AVIOOpenedPtr FProgressIO;

  bool FStrict = true;
  std::string FLastError;
  TFFOptions FOptions;
  std::vector<std::string> FFilterGraphs;

private:
  void ValidateOptionTable() const;
  int SplitIntoGroups(const std::vector<std::string>& tokens);
  void ApplyLogLevelFirst(const std::vector<std::string>& tokens);
  [[noreturn]] void RaiseConversionError(const char* kind, const std::string& name, const std::string& arg);

  // Handlers of the table rows.
  int OptIgnored(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptUnsupported(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptRemovedCrop(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptRemovedPad(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptSameQuant(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptNothing(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptLogLevel(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptMaxAlloc(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptCpuFlags(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptProgress(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptVSync(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptFilterComplex(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptDeinterlace(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptVStats(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptVStatsFile(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptVideoChannel(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptVideoStandard(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptTimestamp(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptTimecode(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptBitrate(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptQScale(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptProfile(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptAttach(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptTypedForward(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptChannelLayout(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptTimeStart(TOptContext* ctx, const std::string& name, const std::string& arg);
  int OptTimeLength(TOptContext* ctx, const std::string& name, const std::string& arg);
  int ForwardSeconds(TOptContext* ctx, const std::string& name, const std::string& arg, const char* to);
  int RecordDeferred(TOptContext* ctx, const std::string& name, const std::string& arg);

  // A row that only renames: the argument goes to the option To.
  template <TOptionName To>
  int OptForward(TOptContext* ctx, const std::string&, const std::string& arg) {
    return ParseOption(ctx, To.Text, arg);
  }

  std::vector<TOptionEntry> FOptionTable;
};

template <typename T>
bool TCustomFFmpegOpt::MatchPerStream(const TOptContext& ctx, TSpecList<T> TOptContext::*list, AVFormatContext* s,
                                      AVStream* st, T& value) {
  bool matched = false;
  for (const TSpecValue<T>& pair : ctx.*list) {
    const int ret = pair.specifier.empty() ? 1 : MatchStreamSpecifier(s, st, pair.specifier.c_str());
    if (ret < 0) RaiseTaskErrorFmt("Invalid stream specifier: %s.", pair.specifier.c_str());
    if (ret > 0) {
      value = pair.value;
      matched = true;
    }
  }
  return matched;
}
