#pragma once
// The hard errors of a conversion task, and the reason a failing option
// handler leaves for the parser to report.
#include <stdexcept>
#include <string>

// Raised by RaiseTaskError; the conversion run and the file opening catch it
// and report its message.
class FFmpegException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The reason of the last failing parse step, which the parser turns into the
// task's FLastError. One per thread: tasks are parsed in the thread that
// calls the encoder component, and a second thread must never see or wipe a
// half-written reason of another.
std::string& PendingMessage();
// Appends a line, with CR LF between it and the text already pending.
void AppendPendingMessage(const std::string& line);
