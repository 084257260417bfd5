#include <cerrno>
#include <cstring>
#include <optional>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "FFmpegOpt/Tokenizer.h"
#include "MyUtils.h"

namespace {

using TOptionValue = std::variant<int32_t, int64_t, float, double, std::string>;

template <typename V>
void StoreValue(TTaskOptionValues& values, TOptContext*, V TTaskOptionValues::*field, const std::string&,
                TOptionValue& value) {
  values.*field = std::get<V>(value);
}

template <typename V>
void StoreValue(TTaskOptionValues&, TOptContext* ctx, V TOptContext::*field, const std::string&, TOptionValue& value) {
  ctx->*field = std::get<V>(std::move(value));
}

template <typename V>
void StoreValue(TTaskOptionValues&, TOptContext* ctx, TSpecList<V> TOptContext::*list, const std::string& specifier,
                TOptionValue& value) {
  (ctx->*list).push_back(TSpecValue<V>{specifier, std::get<V>(std::move(value))});
}

void StoreValue(TTaskOptionValues&, TOptContext*, TOptionHandler, const std::string&, TOptionValue&) {}

std::string SpecifierOf(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(colon + 1);
}

// A library option that a layer knows but refused (a scaler or resampler
// value it cannot take), with the router's reason. Such a failure counts in
// either mode.
TOptResult LibraryOptionFailed(const std::string& name, const std::string& arg, int ret, const std::string& reason) {
  lav::av_log(nullptr, AV_LOG_ERROR, "Error parsing option \"%s\" with argument \"%s\".\n", name.c_str(), arg.c_str());
  return {ret, reason};
}

}  // namespace

const TOptionEntry* TCustomFFmpegOpt::FindOption(const std::string& name) {
  BuildOptionTable();
  const std::string plain = name.substr(0, name.find(':'));
  for (const TOptionEntry& entry : FOptionTable)
    if (entry.name == plain) return &entry;
  return nullptr;
}

void TCustomFFmpegOpt::RaiseConversionError(const char* kind, const std::string& name, const std::string& arg) {
  RaiseTaskErrorFmt("Invalid %s specification for \"%s\": \"%s\"", kind, name.c_str(), arg.c_str());
}

TOptResult TCustomFFmpegOpt::WriteOption(TOptContext* ctx, const TOptionEntry& entry, const std::string& name,
                                         const std::string& arg) {
  if (const TOptionHandler* handler = std::get_if<TOptionHandler>(&entry.target)) {
    TOptResult ret = (this->**handler)(ctx, name, arg);
    if (ret.Failed()) {
      ret.AddLine(StrFormat("Failed to set value \"%s\" for option \"%s\"", arg.c_str(), name.c_str()));
      lav::av_log(nullptr, AV_LOG_ERROR, "Failed to set value \"%s\" for option \"%s\"\n", arg.c_str(), name.c_str());
    }
    return ret;
  }

  // Converted before anything is stored, so a value that fails leaves no
  // half-made pair in a per-stream list.
  const TOptionFlags f = entry.flags;
  TOptionValue value;
  if (f.Contains(ofString)) {
    value = arg;
  } else if (f.Contains(ofBool) || f.Contains(ofInt)) {
    int32_t number;
    if (!TextToNumber(arg, number))
      RaiseTaskErrorFmt("Expected integer for \"%s\" but found \"%s\"", name.c_str(), arg.c_str());
    value = number;
  } else if (f.Contains(ofInt64)) {
    int64_t number;
    if (!TextToNumber(arg, number))
      RaiseTaskErrorFmt("Expected int64 for \"%s\" but found \"%s\"", name.c_str(), arg.c_str());
    value = number;
  } else if (f.Contains(ofTime)) {
    int64_t microseconds = 0;
    if (lav::av_parse_time(&microseconds, arg.c_str(), 1) < 0) RaiseConversionError("duration", name, arg);
    value = microseconds;
  } else if (f.Contains(ofFloat)) {
    float number;
    if (!TextToNumber(arg, number))
      RaiseTaskErrorFmt("Expected float for \"%s\" but found \"%s\"", name.c_str(), arg.c_str());
    value = number;
  } else {
    double number;
    if (!TextToNumber(arg, number))
      RaiseTaskErrorFmt("Expected double for \"%s\" but found \"%s\"", name.c_str(), arg.c_str());
    value = number;
  }

  Require(ctx || !(f.Contains(ofOffset) || f.Contains(ofPerStream)), "Assertion failure", "FFmpegOpt");
  const std::string specifier = SpecifierOf(name);
  std::visit([&](auto target) { StoreValue(FOptionValues, ctx, target, specifier, value); }, entry.target);
  return 0;
}

TOptResult TCustomFFmpegOpt::ParseOption(TOptContext* ctx, const std::string& name,
                                         const std::optional<std::string>& arg) {
  std::optional<std::string> value = arg;
  const TOptionEntry* entry = FindOption(name);
  if (!entry && name.starts_with("no")) {
    entry = FindOption(name.substr(2));
    if (entry && entry->flags.Contains(ofBool)) value = "0";
  } else if (entry && entry->flags.Contains(ofBool)) {
    value = "1";
  }
  // The table has no "default" row to fall back on.
  if (!entry) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\"\n", name.c_str());
    return {AVERROR(EINVAL), StrFormat("Unrecognized option \"%s\"", name.c_str())};
  }
  const bool hasArg = entry->flags.Contains(ofHasArg);
  if (hasArg && !value) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Missing argument for option \"%s\"\n", name.c_str());
    return {AVERROR(EINVAL), StrFormat("Missing argument for option \"%s\"", name.c_str())};
  }
  TOptResult ret = WriteOption(ctx, *entry, name, value.value_or(std::string()));
  if (ret.Failed()) return ret;
  return hasArg ? 1 : 0;
}

void TCustomFFmpegOpt::ApplyLogLevelFirst(const std::vector<std::string>& tokens) {
  // The level must be in force while the rest of the text is parsed, so that
  // its debug lines show up when asked for.
  for (const char* wanted : {"loglevel", "v"}) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      if (token.size() < 2 || token[0] != '-') continue;
      const std::string name = token.substr(1);
      const TOptionEntry* entry = FindOption(name);
      if (entry && name == wanted) {
        if (i + 1 < tokens.size()) OptLogLevel(nullptr, name, tokens[i + 1]);
        return;
      }
      if (!entry && name.starts_with("no")) entry = FindOption(name.substr(2));
      // Unknown options count as taking no argument.
      if (entry && entry->flags.Contains(ofHasArg)) ++i;
    }
  }
}

bool TCustomFFmpegOpt::WritesLibraryOptions(const TOptionEntry& entry) {
  const TOptionHandler* handler = std::get_if<TOptionHandler>(&entry.target);
  return handler && (*handler == &TCustomFFmpegOpt::OptTarget || *handler == &TCustomFFmpegOpt::OptPresetFile);
}

TOptResult TCustomFFmpegOpt::SplitIntoGroups(const std::vector<std::string>& tokens) {
  lav::av_log(nullptr, AV_LOG_DEBUG, "Parsing the options.\n");
  // Library options are routed as the text is split, before any table
  // option is applied: the preset lines, applied next, override them. A
  // target or a preset file writes its library options only when the file
  // group is applied, so a library option written after one of them waits
  // for its own place in the file group, or the values it was written to
  // change would override it.
  bool afterLibraryOptionWriter = false;
  size_t i = 0;
  while (i < tokens.size()) {
    const std::string& token = tokens[i++];
    lav::av_log(nullptr, AV_LOG_DEBUG, "Reading option \"%s\" ... ", token.c_str());

    if (token.size() < 2 || token[0] != '-') {
      if (FStrict) {
        if (token.empty())
          lav::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options\n");
        else
          lav::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options on %s\n", token.c_str());
        const std::string reason =
            token.empty() ? "Failed to parse options" : StrFormat("Failed to parse options on %s", token.c_str());
        return {AVERROR(EINVAL), reason};
      }
      if (token.empty())
        lav::av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
      else
        lav::av_log(nullptr, AV_LOG_ERROR, "Invalid option %s found while parsing options, ignore\n", token.c_str());
      continue;
    }

    const std::string name = token.substr(1);
    const bool hasNext = i < tokens.size();
    if (const TOptionEntry* entry = FindOption(name)) {
      std::string arg;
      if (entry->flags.Contains(ofTakesNext)) {
        if (hasNext) arg = tokens[i++];
      } else if (entry->flags.Contains(ofHasArg)) {
        if (!hasNext) {
          lav::av_log(nullptr, AV_LOG_ERROR, "Missing argument for option \"%s\".\n", name.c_str());
          // The option is the whole reason: an error code's text would read
          // as if the input were broken.
          if (FStrict) RaiseTaskErrorFmt("Missing argument for option '%s'", name.c_str());
          continue;  // lenient: the option is dropped, nothing else is lost
        }
        arg = tokens[i++];
      } else {
        arg = "1";
      }
      FOptions.AddGroupEntry(entry, IsPerFileOption(entry->flags), name, arg);
      afterLibraryOptionWriter |= WritesLibraryOptions(*entry);
      lav::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".\n", entry->name.c_str(),
                  entry->help.c_str(), arg.c_str());
      continue;
    }

    // Not a table option: perhaps one of the libraries' own. The dictionary
    // is asked before the "no" prefix is tried, as a library option may well
    // begin with "no".
    if (hasNext) {
      const std::string& arg = tokens[i];
      // An option that waits for its place is only tried here, on a router
      // of its own, to learn whether it is one and takes the next token.
      std::optional<TFFOptions> trial;
      if (afterLibraryOptionWriter) trial.emplace().SetScalerFlags(FOptions.ScalerFlags());
      TFFOptions& router = trial ? *trial : FOptions;
      std::string reason;
      const int ret = router.RouteOption(name, arg, &reason);
      if (ret >= 0) {
        ++i;
        if (trial) FOptions.AddGroupEntry(nullptr, true, name, arg);
        lav::av_log(nullptr, AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".\n", name.c_str(),
                    arg.c_str());
        continue;
      }
      if (ret != AVERROR_OPTION_NOT_FOUND) return LibraryOptionFailed(name, arg, ret, reason);
    }

    if (name.starts_with("no")) {
      const TOptionEntry* entry = FindOption(name.substr(2));
      if (entry && entry->flags.Contains(ofBool)) {
        FOptions.AddGroupEntry(entry, IsPerFileOption(entry->flags), name, "0");
        lav::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.\n", entry->name.c_str(),
                    entry->help.c_str());
        continue;
      }
    }

    lav::av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\".\n", name.c_str());
    if (FStrict) RaiseTaskErrorFmt("Unrecognized option '%s'", name.c_str());
  }
  lav::av_log(nullptr, AV_LOG_DEBUG, "Finished parsing the options.\n");
  FOptions.CloseFileGroup();
  return 0;
}

TOptResult TCustomFFmpegOpt::ApplyOptionGroup(TOptContext* ctx, const std::vector<TGroupEntry>& entries,
                                              const std::string& label) {
  lav::av_log(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s.\n", label.c_str());
  for (const TGroupEntry& entry : entries) {
    if (!entry.Option) {
      lav::av_log(nullptr, AV_LOG_DEBUG, "Applying AVOption %s with argument %s.\n", entry.Key.c_str(),
                  entry.Arg.c_str());
      std::string reason;
      const int ret = FOptions.RouteIntoFileGroup(entry.Key, entry.Arg, &reason);
      if (ret < 0) return LibraryOptionFailed(entry.Key, entry.Arg, ret, reason);
      continue;
    }
    lav::av_log(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", entry.Key.c_str(),
                entry.Option->help.c_str(), entry.Arg.c_str());
    TOptResult ret = WriteOption(ctx, *entry.Option, entry.Key, entry.Arg);
    // Lenient mode drops only the option that failed (WriteOption has
    // logged why); the rest of the group still counts.
    if (ret.Failed() && FStrict) return ret;
  }
  lav::av_log(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
  return 0;
}

int TCustomFFmpegOpt::ParseOptions(TOptContext& ctx, const std::string& text, const std::string& label,
                                   const std::string& presets) {
  BuildOptionTable();
  TOptResult ret;
  try {
    if (!text.empty()) {
      GlobalLogger().LogFmt(this, llInfo, "ParseOptions for %s: %s", label.c_str(), text.c_str());
      const std::vector<std::string> tokens = SplitOptionText(text);
      ApplyLogLevelFirst(tokens);
      ret = SplitIntoGroups(tokens);
      if (!ret.Failed() && !FOptions.GlobalGroup().Entries.empty())
        ret = ApplyOptionGroup(nullptr, FOptions.GlobalGroup().Entries, "global");
      if (!ret.Failed()) ret = ParsePresets(ctx, presets, label);
      if (!ret.Failed() && !FOptions.FileGroup().Entries.empty())
        ret = ApplyOptionGroup(&ctx, FOptions.FileGroup().Entries, label);
    } else {
      ret = ParsePresets(ctx, presets, label);
    }
  } catch (const FFmpegException&) {
    // A value that does not convert, a missing argument, an unknown option
    // (or a hard error of a handler): the text is already the task's
    // LastError and the fatal log.
    return AVERROR(EINVAL);
  }

  if (!ret.Failed()) return FStrict ? ret.Code : 0;
  // The one place where a failed parse step becomes the task's error. In
  // lenient mode only the failures that count in both modes get here.
  const std::string errorText = ErrorText(ret.Code);
  GlobalLogger().Log(this, llFatal, errorText);
  ret.AddLine(errorText);
  SetLastError(ret.Reason);
  return ret.Code;
}
