/*
 * Collects the logger's lines by installing a handler on the global logger in the constructor and
 * removing it in the destructor. The handler appends under FLock and may run on the logging
 * thread. Every reader first takes a copy through Lines(), so filtering and formatting happen
 * without the lock. A capture that ends clears the handler, whatever was installed before it.
 */
#include "LogCapture.h"

#include "MyUtils.h"

TLogCapture::TLogCapture(bool inMainThread, TLogLevel level) {
  TFFLogger& logger = GlobalLogger();
  logger.SetTriggerEventInMainThread(inMainThread);
  logger.SetLogLevel(level);
  // The level is set before the handler, so the first line captured already passes the new level.
  logger.SetOnLog([this](const void* sender, uint32_t tid, TLogLevel lineLevel, const std::string& text) {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.push_back({sender, tid, lineLevel, text});
  });
}

// Clearing the handler keeps the logger from calling the lambda, which captures this, after the
// capture is gone.
TLogCapture::~TLogCapture() { GlobalLogger().SetOnLog(nullptr); }

std::vector<TCapturedLine> TLogCapture::Lines() {
  std::lock_guard<std::mutex> guard(FLock);
  return FLines;
}

std::vector<std::string> TLogCapture::Texts() {
  std::vector<std::string> texts;
  for (const TCapturedLine& line : Lines()) texts.push_back(line.Text);
  return texts;
}

int TLogCapture::Count(TLogLevel level, const std::string& text) {
  int count = 0;
  for (const TCapturedLine& line : Lines())
    if (line.Level == level && line.Text.find(text) != std::string::npos) ++count;
  return count;
}

std::string TLogCapture::Text() {
  std::string all;
  for (const TCapturedLine& line : Lines())
    all += StrFormat("[%s] %s\n", LogLevelName(line.Level), line.Text.c_str());
  return all;
}

void TLogCapture::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FLines.clear();
}
