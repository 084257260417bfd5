#pragma once
// The logger's lines on standard error for the commands that convert: the
// reasons the engine and the libraries give (an option it does not know, a
// stream it cannot encode) reach the user, not only the final outcome.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FFLog.h"

// The words of --log-level, from quiet to debug.
inline constexpr const char* LogLevelWords = "quiet|error|warning|info|verbose|debug";
// The level a word of --log-level names; none for another word.
std::optional<TLogLevel> LogLevelOfWord(const std::string& word);

// Attaches the process's logger for its lifetime: each line at the level or
// more important goes to the printer, from whatever thread logs it (the
// printer serialises), with the CR LF of multi-line engine texts made plain
// line feeds, and a warning's line starting with "warning: ". Created before the libraries are loaded, so that their lines
// count too, and destroyed after every component that logs.
//
// A failure's reason is printed once, by the command's outcome line. The
// engine logs a task's error at fatal level: such lines are left out. The
// libraries' error lines often say the same just before, and a set-up that
// fails with a bare code takes its reason from them ("A; B (code)"): error
// lines are held until the next line of another level, Flush or Settle, and
// each is dropped when the fatal line or the outcome's reason that follows
// restates it, whole or as one of its parts.
class TStderrLog {
public:
  using TPrinter = std::function<void(const std::string& line)>;
  TStderrLog(TLogLevel level, TPrinter printer);
  ~TStderrLog();
  TStderrLog(const TStderrLog&) = delete;
  TStderrLog& operator=(const TStderrLog&) = delete;

  // Prints a held line: something else is about to be shown.
  void Flush();
  // An outcome with this reason is about to be printed: a held line saying
  // the same is dropped, any other is printed.
  void Settle(const std::string& reason);

private:
  void Receive(TLogLevel level, const std::string& text);
  // Under FLock.
  void PrintHeld();
  void DropRestated(const std::string& reason);

  TPrinter FPrinter;
  std::mutex FLock;
  std::vector<std::string> FHeld;  // error lines not yet printed, oldest first
  TFFLogger FLogger;
};

// Whether two messages say the same, whatever their quotes, blanks, case and
// final full stop ("Missing argument for option \"s\"." and "Missing
// argument for option 's'").
bool SameReason(const std::string& a, const std::string& b);
