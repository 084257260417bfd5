#include "StderrLog.h"

#include <cctype>
#include <utility>

namespace {

const struct {
  const char* Word;
  TLogLevel Level;
} LevelWords[] = {{"quiet", llQuiet}, {"error", llError},     {"warning", llWarning},
                  {"info", llInfo},   {"verbose", llVerbose}, {"debug", llDebug}};

// A flood of error lines with no other line between is not held back
// without end: beyond this many, the oldest is printed.
constexpr size_t HeldLineLimit = 8;

// The text of a library's line without the "[name @ 0x...]" of each context
// it was logged in.
std::string WithoutContexts(std::string line) {
  while (line.starts_with('[')) {
    const size_t end = line.find(']');
    const size_t at = line.find(" @ 0x");
    if (end == std::string::npos || at == std::string::npos || at > end) break;
    line.erase(0, line.find_first_not_of(' ', end + 1));
  }
  return line;
}

// A warning reads as one on the command line, whoever logged it; the
// indent of a folded run's count goes.
std::string WarningLine(const std::string& text) {
  if (text.starts_with("warning: ")) return text;
  const size_t start = text.find_first_not_of(' ');
  return "warning: " + (start == std::string::npos ? std::string() : text.substr(start));
}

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

namespace {

// Whether a log line says the reason or one of the parts the engine joined
// it from ("A; B (code)"), whatever the library's "[name @ address]" before
// the line.
bool RestatesReason(const std::string& line, const std::string& reason) {
  const std::string said = WithoutContexts(line);
  if (said.empty()) return false;
  if (SameReason(said, reason)) return true;
  for (size_t start = 0;;) {
    const size_t end = reason.find("; ", start);
    const std::string part = reason.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (SameReason(said, part)) return true;
    // The last part carries the code's text in brackets.
    const size_t bracket = part.rfind(" (");
    if (bracket != std::string::npos && part.ends_with(')') && SameReason(said, part.substr(0, bracket))) return true;
    if (end == std::string::npos) return false;
    start = end + 2;
  }
}

}  // namespace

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
    DropRestated(text);
    return;
  }
  if (level != llError) {
    PrintHeld();
    FPrinter(level == llWarning ? WarningLine(text) : text);
    return;
  }
  FHeld.push_back(text);
  if (FHeld.size() > HeldLineLimit) {
    FPrinter(FHeld.front());
    FHeld.erase(FHeld.begin());
  }
}

void TStderrLog::PrintHeld() {
  for (const std::string& line : FHeld) FPrinter(line);
  FHeld.clear();
}

void TStderrLog::DropRestated(const std::string& reason) {
  std::erase_if(FHeld, [&reason](const std::string& line) { return RestatesReason(line, reason); });
}

void TStderrLog::Flush() {
  std::lock_guard<std::mutex> guard(FLock);
  PrintHeld();
}

void TStderrLog::Settle(const std::string& reason) {
  std::lock_guard<std::mutex> guard(FLock);
  DropRestated(reason);
  PrintHeld();
}
