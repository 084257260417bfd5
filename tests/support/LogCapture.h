#pragma once
// Collects every line the logger delivers. Thread-safe, so it also serves
// handlers that run on the logging thread.
#include <mutex>
#include <string>
#include <vector>

#include "FFLog.h"

struct TCapturedLine {
  const void* Sender;
  uint32_t ThreadId;
  TLogLevel Level;
  std::string Text;
};

class TLogCapture {
public:
  // inMainThread: deliver through SyncCall (the test must pump); level: the
  // logger's level while capturing.
  explicit TLogCapture(bool inMainThread = false, TLogLevel level = llDebug);
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<TCapturedLine> Lines();
  std::vector<std::string> Texts();
  // Lines at the level that contain the text.
  int Count(TLogLevel level, const std::string& text);
  bool Contains(TLogLevel level, const std::string& text) { return Count(level, text) > 0; }
  // Every line as "[Level] text\n", for failure messages.
  std::string Text();
  void Clear();

private:
  std::mutex FLock;
  std::vector<TCapturedLine> FLines;
};
