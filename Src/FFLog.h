#pragma once
// The one logger of the process. Component messages and the media libraries'
// messages (through their log callback) are filtered by level, library
// fragments are joined into whole lines per thread, runs of identical library
// lines are folded, and each line goes to OnLog (by default in the main
// thread) and optionally to a log file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FFBaseComponent.h"

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

using TLogEvent =
    std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

// (ordinal - 1) * 8, and back: (library level / 8) + 1 clamped to 0..7.
int LogLevelToLibraryLevel(TLogLevel level);
TLogLevel LibraryLevelToLogLevel(int libraryLevel);
// "Quiet", "Panic", ... "Debug": the level's name in the log file.
const char* LogLevelName(TLogLevel level);
// The kernel's id of the calling thread, as written in log lines.
uint32_t CurrentThreadId();

class TFFLogger : public TFFBaseComponent {
public:
  // Replaces a logger that a component created on its own; a second explicit
  // logger raises EAssertionFailed "Allow creating only one instance of TFFLogger.".
  TFFLogger();
  ~TFFLogger() override;
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  bool Active() const;
  void SetActive(bool value);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel value);
  // Process-wide: shared by whatever logger exists.
  std::string LogFile() const;
  void SetLogFile(const std::string& value);
  bool LogToFile() const;
  void SetLogToFile(bool value);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool value);

  // A setter rather than a plain member: assigning the handler decides
  // whether the logger is muted, and library threads read it concurrently.
  TLogEvent OnLog() const;
  void SetOnLog(TLogEvent handler);

  // Muted unless Active and (OnLog assigned, or LogToFile with a LogFile).
  bool Muted() const;
  bool AutoCreated() const { return FAutoCreated; }

  void Log(const void* sender, TLogLevel level, const std::string& text);
  void LogFmt(const void* sender, TLogLevel level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  // A whole line from the media libraries (level in the libraries' scale).
  void LibraryLog(uint32_t threadId, int libraryLevel, const std::string& text);

  // Installs the library log callback and applies the level; the loader calls
  // it each time avutil is bound.
  void InstallLibraryCallback();

private:
  friend TFFLogger& GlobalLogger();
  void UpdateMuted();
  void Deliver(const void* sender, uint32_t threadId, TLogLevel level, const std::string& text);

  bool FAutoCreated = false;
  bool FActive = true;
  bool FTriggerEventInMainThread = true;
  TLogLevel FLogLevel = llInfo;
  TLogEvent FOnLog;
  std::atomic<bool> FMuted{true};  // read by library threads without the lock
};

// The logger every component logs through; creates one when there is none.
TFFLogger& GlobalLogger();

// While it lives, collects the error lines (error level and worse) that the
// calling thread logs, itself or inside a library call, whatever the log
// level and even with the logger muted: a step that fails with a bare code
// can then name the cause a library gave only in its log. Captures nest;
// the innermost one collects. Repeated lines are kept once.
class TErrorLineCapture {
public:
  TErrorLineCapture();
  ~TErrorLineCapture();
  TErrorLineCapture(const TErrorLineCapture&) = delete;
  TErrorLineCapture& operator=(const TErrorLineCapture&) = delete;

  const std::vector<std::string>& Lines() const { return FLines; }
  // Up to `count` of the lines, joined by "; ".
  std::string Joined(size_t count = 3) const;

  // The logger's side: a message (or a fragment of one) of the calling
  // thread at the level.
  static void Offer(TLogLevel level, const std::string& text);

private:
  void Add(const std::string& text);

  TErrorLineCapture* FOuter;
  std::string FPending;  // a library message not ended by its line end yet
  std::vector<std::string> FLines;
};
