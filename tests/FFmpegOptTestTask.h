#pragma once
// Shared by the option parser's test programs: one prepared file context per
// parse, and texts of the parse's results for compact expectations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

#include "EngineTestAccess.h"
#include "FFmpegOpt/FFmpegOpt.h"
#include "MyUtils.h"

// The task-wide option values are read through OptionValues().
using TOptTask = TCustomFFmpegOpt;

// A task with one file context prepared for the whole scope, as the encoder
// component brackets the opening of a file.
struct TParse {
  TOptTask Task;
  TOptContext Ctx;

  TParse() {
    Task.BuildOptionTable();
    Task.PrepareOptContext(Ctx);
  }
  ~TParse() { Task.ReleaseOptContext(Ctx); }

  int Run(const std::string& text, const std::string& presets = "", bool strict = true) {
    Task.SetStrict(strict);
    return Task.ParseOptions(Ctx, text, "output file", presets);
  }
  // The task goes on with its next file.
  void NextFile() {
    Task.ReleaseOptContext(Ctx);
    Task.PrepareOptContext(Ctx);
  }

  const AVDictionary* CodecOptions() { return TEngineTestAccess::Options(Task).FileGroup().CodecOptions.get(); }
  const AVDictionary* FormatOptions() { return TEngineTestAccess::Options(Task).FileGroup().FormatOptions.get(); }
};

// "key=value;..." in the dictionary's order.
inline std::string DictText(const AVDictionary* dict) {
  std::string text;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (!text.empty()) text += ";";
    text += std::string(entry->key) + "=" + entry->value;
  }
  return text;
}

inline std::optional<std::string> DictValue(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, key, nullptr, 0);
  if (!entry) return std::nullopt;
  return std::string(entry->value);
}

// "specifier=value;..." of a per-stream list, in order.
template <typename T>
std::string PairsText(const TSpecList<T>& list) {
  std::string text;
  for (const TSpecValue<T>& pair : list) {
    if (!text.empty()) text += ";";
    text += pair.specifier + "=";
    if constexpr (std::is_same_v<T, std::string>)
      text += pair.value;
    else if constexpr (std::is_floating_point_v<T>)
      text += StrFormat("%g", static_cast<double>(pair.value));
    else
      text += std::to_string(pair.value);
  }
  return text;
}

// The descriptions of the task's filter graphs, in order.
inline std::vector<std::string> GraphDescriptions(const TCustomFFmpegOpt& task) {
  std::vector<std::string> descriptions;
  for (const auto& graph : task.FilterGraphs()) descriptions.push_back(graph->graph_desc);
  return descriptions;
}

// The text of the invalid-argument code, which ends most failures.
inline const char* const EinvalText = "Invalid argument / Invalid data found when processing input";
