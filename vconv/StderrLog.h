#pragma once
// The logger's lines on standard error for the commands that convert: the
// reasons the engine and the libraries give (an option it does not know, a
// stream it cannot encode) reach the user, not only the final outcome.
#include <functional>
#include <optional>
#include <string>

#include "FFLog.h"

// The words of --log-level, from quiet to debug.
inline constexpr const char* LogLevelWords = "quiet|error|warning|info|verbose|debug";
// The level a word of --log-level names; none for another word.
std::optional<TLogLevel> LogLevelOfWord(const std::string& word);

// Attaches the process's logger for its lifetime: each line at the level or
// more important goes to the printer, from whatever thread logs it (the
// printer serialises), with the CR LF of multi-line engine texts made plain
// line feeds. Created before the libraries are loaded, so that their lines
// count too, and destroyed after every component that logs.
class TStderrLog {
public:
  using TPrinter = std::function<void(const std::string& line)>;
  TStderrLog(TLogLevel level, TPrinter printer);
  ~TStderrLog();
  TStderrLog(const TStderrLog&) = delete;
  TStderrLog& operator=(const TStderrLog&) = delete;

private:
  TFFLogger FLogger;
};
