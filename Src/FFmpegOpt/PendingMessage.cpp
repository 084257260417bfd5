/*
 * Collects one message per thread, each appended line separated from the one before by CR LF.
 */
#include "FFmpegOpt/FFmpegException.h"

std::string& PendingMessage() {
  thread_local std::string message;
  return message;
}

void AppendPendingMessage(const std::string& line) {
  std::string& message = PendingMessage();
  if (!message.empty()) message += "\r\n";
  message += line;
}
