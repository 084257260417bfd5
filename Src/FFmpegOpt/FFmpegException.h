#pragma once
// The hard errors of a conversion task.
#include <stdexcept>
#include <string>

// Raised by RaiseTaskError; the conversion run and the file opening catch it
// and report its message.
class FFmpegException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
