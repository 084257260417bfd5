#include "FFLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "LavApi.h"
#include "MyUtils.h"
#include "SyncCall.h"

namespace {

const char* const LevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"};

// Logger lock: the global logger pointer, properties and the file settings.
// Recursive because the logger's own constructor and destructor take it and
// run while it is held: GlobalLogger makes the automatic logger under it,
// and a logger made by the host replaces (destroys) the automatic one under
// it.
std::recursive_mutex& LoggerLock() {
  static std::recursive_mutex lock;
  return lock;
}

TFFLogger* TheLogger = nullptr;
std::unique_ptr<TFFLogger> AutoLogger;  // the logger GlobalLogger created on its own

// Messages of the libraries above this level are dropped at once.
std::atomic<int> LibraryThreshold{AV_LOG_INFO};

// The calling thread's innermost error line capture, or nullptr.
thread_local TErrorLineCapture* ThreadCapture = nullptr;

// The log file: name and switch are process-wide. Writes have their own lock
// so that a slow disk never holds up the logger lock.
struct TLogFileState {
  std::mutex Lock;
  std::string Name;
  bool Enabled = false;
  int Fd = -1;
  bool OpenFailed = false;  // reported once; retried only after the settings change

  void Close() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
    OpenFailed = false;
  }
};

TLogFileState& LogFileState() {
  static TLogFileState state;
  return state;
}

std::string LocalTimeText() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  return StrFormat("%02d:%02d:%02d %03d", local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(tv.tv_usec / 1000));
}

void WriteLogFileLine(uint32_t threadId, TLogLevel level, const std::string& text) {
  TLogFileState& file = LogFileState();
  std::lock_guard<std::mutex> guard(file.Lock);
  if (!file.Enabled || file.Name.empty() || file.OpenFailed) return;
  if (file.Fd < 0) {
    // Appends and never truncates; the advisory lock keeps a second writer out
    // while readers may look at the file.
    file.Fd = open(file.Name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file.Fd >= 0 && flock(file.Fd, LOCK_EX | LOCK_NB) != 0) {
      close(file.Fd);
      file.Fd = -1;
      errno = EWOULDBLOCK;
    }
    if (file.Fd < 0) {
      // Never throw here: this may run inside a library callback.
      file.OpenFailed = true;
      fprintf(stderr, "Cannot open log file \"%s\": %s\n", file.Name.c_str(), strerror(errno));
      return;
    }
  }
  const std::string line =
      StrFormat("%s [%.8x] %s: %s\r\n", LocalTimeText().c_str(), threadId, LogLevelName(level), text.c_str());
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(file.Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Library lines: the pending text of each thread's unfinished line, and the
// last whole line passed on with the count of identical repeats dropped since.
struct TLibraryLines {
  // The callback lock. Nothing done under it calls back into the log
  // callback, so no thread takes it twice.
  std::mutex Lock;
  std::unordered_map<uint32_t, std::string> Pending;
  std::string LastLine;  // as FoldKey gives it
  int RepeatCount = 0;
};

TLibraryLines& LibraryLines() {
  static TLibraryLines lines;
  return lines;
}

struct TLibraryLine {
  int Level;
  std::string Text;
};

std::string ContextPrefix(void* avcl) {
  AVClass* cls = *static_cast<AVClass**>(avcl);
  if (!cls) return std::string();
  std::string prefix;
  if (cls->parent_log_context_offset) {
    AVClass** parent = *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(avcl) + cls->parent_log_context_offset);
    if (parent && *parent)
      prefix += StrFormat("[%s @ %p] ", (*parent)->item_name(parent), static_cast<void*>(parent));
  }
  prefix += StrFormat("[%s @ %p]", cls->item_name(avcl), avcl);
  return prefix;
}

// A line as runs of repeats compare it: the addresses of the contexts it
// was logged in ("[libvorbis @ 0x6190...]") left out, so that the same
// line from a new context of the same kind (an encoder opened again, one
// per file) counts as a repeat.
std::string FoldKey(const std::string& text) {
  std::string key;
  size_t at = 0;
  while (at < text.size() && text[at] == '[') {
    const size_t close = text.find(']', at);
    const size_t address = text.find(" @ 0x", at);
    if (close == std::string::npos || address == std::string::npos || address > close) break;
    key.append(text, at, address - at);
    key += "]";
    at = close + 1;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return key + text.substr(at);
}

// Joins, folds and splits one library message under the callback lock;
// returns the whole lines to deliver once the lock is released.
std::vector<TLibraryLine> CollectLibraryLines(uint32_t threadId, void* avcl, int level, const char* fmt,
                                              va_list args) {
  std::vector<TLibraryLine> ready;
  TLibraryLines& lines = LibraryLines();
  std::lock_guard<std::mutex> guard(lines.Lock);
  if (GlobalLogger().Muted()) return ready;
  std::string& pending = lines.Pending[threadId];

  std::string text;
  if (avcl && pending.empty()) text = ContextPrefix(avcl);
  text += StrFormatV(fmt, args);

  // Only a fragment that is a whole line by itself can be a repeat: dropping
  // the "...\n" that ends another thread's pending line would glue two of
  // that thread's lines together.
  const std::string key = FoldKey(text);
  if (pending.empty() && !text.empty() && text.back() == '\n' && key == lines.LastLine) {
    ++lines.RepeatCount;
    return ready;
  }
  if (lines.RepeatCount > 1)
    ready.push_back({level, StrFormat("    Last message repeated %d times", lines.RepeatCount)});
  lines.RepeatCount = 0;
  lines.LastLine = key;

  pending += text;
  size_t start = 0;
  for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
    ready.push_back({level, pending.substr(start, lf - start)});
  pending.erase(0, start);
  return ready;
}

void LibraryLogCallback(void* avcl, int level, const char* fmt, va_list args) {
  // Colour bits may ride above the level byte of a real level; the quiet
  // level is negative and carries none. Masking it too would make it 248,
  // drop it as too verbose, and lose the flush that ends a run of repeats.
  if (level >= 0) level &= 0xff;
  if (ThreadCapture && level >= 0 && level <= AV_LOG_ERROR) {
    try {
      va_list copy;
      va_copy(copy, args);
      const std::string text = StrFormatV(fmt, copy);
      va_end(copy);
      TErrorLineCapture::Offer(LibraryLevelToLogLevel(level), text);
    } catch (...) {
      // Nothing may unwind through the libraries' C frames.
    }
  }
  if (level > LibraryThreshold.load()) return;
  try {
    const uint32_t threadId = CurrentThreadId();
    std::vector<TLibraryLine> ready = CollectLibraryLines(threadId, avcl, level, fmt, args);
    // Delivered without holding a lock: the main thread may log, or call into
    // the libraries, while this thread waits for it inside SyncCall.
    for (const TLibraryLine& line : ready) GlobalLogger().LibraryLog(threadId, line.Level, line.Text);
  } catch (...) {
    // Nothing may unwind through the libraries' C frames.
  }
}

}  // namespace

int LogLevelToLibraryLevel(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel LibraryLevelToLogLevel(int libraryLevel) {
  int ordinal = libraryLevel / 8 + 1;
  if (ordinal < llQuiet) ordinal = llQuiet;
  if (ordinal > llDebug) ordinal = llDebug;
  return static_cast<TLogLevel>(ordinal);
}

const char* LogLevelName(TLogLevel level) {
  return (level >= llQuiet && level <= llDebug) ? LevelNames[level] : "Unknown";
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

TFFLogger::TFFLogger() {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  if (TheLogger && TheLogger->FAutoCreated) AutoLogger.reset();  // clears TheLogger
  if (TheLogger) throw EAssertionFailed("Allow creating only one instance of TFFLogger.", "FFLog");
  FLogLevel = LibraryLevelToLogLevel(LibraryThreshold.load());
  TheLogger = this;
}

TFFLogger::~TFFLogger() {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  if (TheLogger == this) TheLogger = nullptr;
  TLogFileState& file = LogFileState();
  std::lock_guard<std::mutex> fileGuard(file.Lock);
  file.Close();
}

TFFLogger& GlobalLogger() {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  if (!TheLogger) {
    AutoLogger = std::make_unique<TFFLogger>();
    AutoLogger->FAutoCreated = true;
  }
  return *TheLogger;
}

bool TFFLogger::Active() const {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  return FActive;
}

void TFFLogger::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  FActive = value;
  UpdateMuted();
}

TLogLevel TFFLogger::LogLevel() const {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  return FLogLevel;
}

void TFFLogger::SetLogLevel(TLogLevel value) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  if (value == FLogLevel) return;
  FLogLevel = value;
  if (lav::av_log_set_level) {
    LibraryThreshold = LogLevelToLibraryLevel(value);
    lav::av_log_set_level(LibraryThreshold.load());
  }
}

std::string TFFLogger::LogFile() const {
  TLogFileState& file = LogFileState();
  std::lock_guard<std::mutex> guard(file.Lock);
  return file.Name;
}

void TFFLogger::SetLogFile(const std::string& value) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  {
    TLogFileState& file = LogFileState();
    std::lock_guard<std::mutex> fileGuard(file.Lock);
    if (value == file.Name) return;
    file.Name = value;
    file.Close();
  }
  UpdateMuted();
}

bool TFFLogger::LogToFile() const {
  TLogFileState& file = LogFileState();
  std::lock_guard<std::mutex> guard(file.Lock);
  return file.Enabled;
}

void TFFLogger::SetLogToFile(bool value) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  {
    TLogFileState& file = LogFileState();
    std::lock_guard<std::mutex> fileGuard(file.Lock);
    if (value == file.Enabled) return;
    file.Enabled = value;
    file.Close();
  }
  UpdateMuted();
}

bool TFFLogger::TriggerEventInMainThread() const {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  return FTriggerEventInMainThread;
}

void TFFLogger::SetTriggerEventInMainThread(bool value) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  FTriggerEventInMainThread = value;
}

TLogEvent TFFLogger::OnLog() const {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent handler) {
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  FOnLog = std::move(handler);
  UpdateMuted();
}

bool TFFLogger::Muted() const { return FMuted.load(); }

void TFFLogger::UpdateMuted() {
  bool toFile;
  {
    TLogFileState& file = LogFileState();
    std::lock_guard<std::mutex> guard(file.Lock);
    toFile = file.Enabled && !file.Name.empty();
  }
  FMuted = !(FActive && (FOnLog || toFile));
}

void TFFLogger::Deliver(const void* sender, uint32_t threadId, TLogLevel level, const std::string& text) {
  TLogEvent handler;
  bool inMainThread;
  {
    std::lock_guard<std::recursive_mutex> guard(LoggerLock());
    handler = FOnLog;
    inMainThread = FTriggerEventInMainThread;
  }
  if (handler) {
    if (inMainThread)
      SyncCall([&] { handler(sender, threadId, level, text); });
    else
      handler(sender, threadId, level, text);
  }
  WriteLogFileLine(threadId, level, text);
}

void TFFLogger::Log(const void* sender, TLogLevel level, const std::string& text) {
  if (ThreadCapture && level > llQuiet && level <= llError) TErrorLineCapture::Offer(level, text + "\n");
  if (Muted() || level > LogLevel()) return;
  Deliver(sender, CurrentThreadId(), level, text);
}

void TFFLogger::LogFmt(const void* sender, TLogLevel level, const char* fmt, ...) {
  const bool captured = ThreadCapture && level > llQuiet && level <= llError;
  if (!captured && (Muted() || level > LogLevel())) return;
  va_list args;
  va_start(args, fmt);
  std::string text = StrFormatV(fmt, args);
  va_end(args);
  if (captured) TErrorLineCapture::Offer(level, text + "\n");
  if (Muted() || level > LogLevel()) return;
  Deliver(sender, CurrentThreadId(), level, text);
}

void TFFLogger::LibraryLog(uint32_t threadId, int libraryLevel, const std::string& text) {
  if (Muted()) return;
  Deliver(this, threadId, LibraryLevelToLogLevel(libraryLevel), text);
}

void TFFLogger::InstallLibraryCallback() {
  Require(lav::av_log_set_callback && lav::av_log_set_level, "Assertion failure", "FFLog");
  lav::av_log_set_callback(LibraryLogCallback);
  std::lock_guard<std::recursive_mutex> guard(LoggerLock());
  LibraryThreshold = LogLevelToLibraryLevel(FLogLevel);
  lav::av_log_set_level(LibraryThreshold.load());
}

TErrorLineCapture::TErrorLineCapture() : FOuter(ThreadCapture) { ThreadCapture = this; }

TErrorLineCapture::~TErrorLineCapture() { ThreadCapture = FOuter; }

std::string TErrorLineCapture::Joined(size_t count) const {
  std::string text;
  for (size_t i = 0; i < FLines.size() && i < count; ++i) text += (i ? "; " : "") + FLines[i];
  return text;
}

void TErrorLineCapture::Offer(TLogLevel level, const std::string& text) {
  TErrorLineCapture* capture = ThreadCapture;
  if (!capture || level <= llQuiet || level > llError) return;
  capture->FPending += text;
  size_t start = 0;
  for (size_t lf; (lf = capture->FPending.find('\n', start)) != std::string::npos; start = lf + 1)
    capture->Add(capture->FPending.substr(start, lf - start));
  capture->FPending.erase(0, start);
}

void TErrorLineCapture::Add(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return;
  const size_t last = text.find_last_not_of(" \t\r");
  std::string line = text.substr(first, last - first + 1);
  for (const std::string& known : FLines)
    if (known == line) return;
  FLines.push_back(std::move(line));
}
