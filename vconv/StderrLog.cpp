#include "StderrLog.h"

#include <utility>

namespace {

const struct {
  const char* Word;
  TLogLevel Level;
} LevelWords[] = {{"quiet", llQuiet}, {"error", llError},     {"warning", llWarning},
                  {"info", llInfo},   {"verbose", llVerbose}, {"debug", llDebug}};

std::string WithPlainLineFeeds(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  return plain;
}

}  // namespace

std::optional<TLogLevel> LogLevelOfWord(const std::string& word) {
  for (const auto& entry : LevelWords)
    if (word == entry.Word) return entry.Level;
  return std::nullopt;
}

TStderrLog::TStderrLog(TLogLevel level, TPrinter printer) {
  FLogger.SetLogLevel(level);
  // In the logging thread: a command's main thread may be busy in the
  // engine itself, and a line must not wait for it.
  FLogger.SetTriggerEventInMainThread(false);
  FLogger.SetOnLog([printer = std::move(printer)](const void*, uint32_t, TLogLevel, const std::string& text) {
    printer(WithPlainLineFeeds(text));
  });
}

TStderrLog::~TStderrLog() { FLogger.SetOnLog(nullptr); }
