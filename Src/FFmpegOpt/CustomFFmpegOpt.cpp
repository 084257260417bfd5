#include "FFmpegOpt/CustomFFmpegOpt.h"

#include <cstdarg>

#include "FFLog.h"
#include "MyUtils.h"

TCustomFFmpegOpt::TCustomFFmpegOpt() = default;

TCustomFFmpegOpt::~TCustomFFmpegOpt() {
  // Here rather than by the members' own destruction: closing may still ask
  // the interrupt callbacks, which read fields of the task.
  ReleaseRecords();
  FOptionValues.ProgressIO.reset();
}

void TCustomFFmpegOpt::CloseProgressOutput() { FOptionValues.ProgressIO.reset(); }

void TCustomFFmpegOpt::ForgetVideoStatsFile() { FOptionValues.VStatsFileName.clear(); }

void TCustomFFmpegOpt::PrepareOptContext(TOptContext& ctx) {
  ctx = TOptContext();
  // Nothing of the previous file's per-file options may reach this one.
  FOptions.ResetGroups();
  ctx.group = &FOptions.FileGroup();
}

void TCustomFFmpegOpt::ReleaseOptContext(TOptContext& ctx) {
  ctx = TOptContext();
  FOptions.FreeGroups();
}

void TCustomFFmpegOpt::RaiseTaskError(const std::string& text) {
  SetLastError(text);
  GlobalLogger().Log(this, llFatal, text);
  throw FFmpegException(text);
}

void TCustomFFmpegOpt::RaiseTaskErrorFmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = StrFormatV(fmt, args);
  va_end(args);
  RaiseTaskError(text);
}

void TCustomFFmpegOpt::RaiseCodecExperimental() { RaiseTaskError("abort codec experimental"); }

int TCustomFFmpegOpt::TakeOpeningResult(const TOptResult& result) {
  if (result.Failed()) SetLastError(result.Reason);
  return result.Code;
}

void TCustomFFmpegOpt::CheckConsumedOptions(const AVDictionary* dict) {
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!entry) return;
  const std::string text = StrFormat("Option %s not found.", entry->key);
  if (FStrict) RaiseTaskError(text);
  // Lenient: the option is skipped and the work goes on, so the reason is
  // no failure of the task; a later failure must not read it as its own.
  GlobalLogger().Log(this, llWarning, text);
}

bool TCustomFFmpegOpt::MatchCodecNameForType(const TOptContext& ctx, char mediaType, std::string& value) const {
  bool matched = false;
  for (const TSpecValue<std::string>& pair : ctx.codec_names)
    if (pair.specifier.size() == 1 && pair.specifier[0] == mediaType) {
      value = pair.value;
      matched = true;
    }
  return matched;
}

namespace {

int CopyInto(AVDictionaryPtr& destination, const AVDictionary* source) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(source, "", entry, AV_DICT_IGNORE_SUFFIX)))
    if (const int ret = SetDictEntryLast(destination, entry->key, entry->value); ret < 0) return ret;
  return 0;
}

const AVOption* FindClassOption(const AVClass* cls, const char* name) {
  if (!cls) return nullptr;
  return lav::av_opt_find(static_cast<void*>(&cls), name, nullptr, 0,
                          AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

TOptResult TCustomFFmpegOpt::RouteToFileGroup(const std::string& name, const std::string& value) {
  // The task's router has already handed its holders to the file group when
  // the option text was split; a router of its own finds out which layer
  // takes the option, and its result then moves into the file group.
  TFFOptions router;
  router.SetScalerFlags(FOptions.ScalerFlags());
  router.Init();
  std::string reason;
  int ret = router.RouteOption(name, value, &reason);
  if (ret < 0) return {ret, reason};

  TFileOptionGroup& group = FOptions.FileGroup();
  const bool inDictionaries = router.CodecOptions() || router.FormatOptions();
  if ((ret = CopyInto(group.CodecOptions, router.CodecOptions())) < 0) return ret;
  if ((ret = CopyInto(group.FormatOptions, router.FormatOptions())) < 0) return ret;
  if (inDictionaries) return 0;

  // A scaler or resampler option: set it on the file group's holder, made
  // here when the file's option text was empty and nothing made one yet.
  void* holder = nullptr;
  if (FindClassOption(lav::sws_get_class(), name.c_str())) {
    if (!group.ScalerOptions)
      group.ScalerOptions.reset(lav::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                                    FOptions.ScalerFlags(), nullptr, nullptr, nullptr));
    holder = group.ScalerOptions.get();
  } else {
    if (!group.ResamplerOptions) group.ResamplerOptions.reset(lav::swr_alloc());
    holder = group.ResamplerOptions.get();
  }
  if (!holder) return AVERROR(ENOMEM);
  ret = lav::av_opt_set(holder, name.c_str(), value.c_str(), 0);
  if (ret < 0) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Error setting option \"%s\"\n", name.c_str());
    return {ret, StrFormat("Error setting option \"%s\"", name.c_str())};
  }
  return 0;
}

int TCustomFFmpegOpt::SetFileCodecOption(const std::string& key, const std::string& value) {
  return SetDictEntryLast(FOptions.FileGroup().CodecOptions, key.c_str(), value.c_str());
}
