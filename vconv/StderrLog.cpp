#include "StderrLog.h"

#include <cctype>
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

bool SameReason(const std::string& a, const std::string& b) {
  const auto letters = [](const std::string& text) {
    std::string kept;
    for (const char c : text)
      if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
        kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kept;
  };
  return letters(a) == letters(b);
}

TStderrLog::TStderrLog(TLogLevel level, TPrinter printer) : FPrinter(std::move(printer)) {
  FLogger.SetLogLevel(level);
  // In the logging thread: a command's main thread may be busy in the
  // engine itself, and a line must not wait for it.
  FLogger.SetTriggerEventInMainThread(false);
  FLogger.SetOnLog([this](const void*, uint32_t, TLogLevel lineLevel, const std::string& text) {
    Receive(lineLevel, WithPlainLineFeeds(text));
  });
}

TStderrLog::~TStderrLog() {
  FLogger.SetOnLog(nullptr);
  Flush();
}

void TStderrLog::Receive(TLogLevel level, const std::string& text) {
  std::lock_guard<std::mutex> guard(FLock);
  if (level <= llFatal) {
    if (FHeld && SameReason(*FHeld, text)) FHeld.reset();
    return;
  }
  PrintHeld();
  if (level == llError)
    FHeld = text;
  else
    FPrinter(text);
}

void TStderrLog::PrintHeld() {
  if (FHeld) FPrinter(*FHeld);
  FHeld.reset();
}

void TStderrLog::Flush() {
  std::lock_guard<std::mutex> guard(FLock);
  PrintHeld();
}

void TStderrLog::Settle(const std::string& reason) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FHeld && SameReason(*FHeld, reason)) FHeld.reset();
  PrintHeld();
}
