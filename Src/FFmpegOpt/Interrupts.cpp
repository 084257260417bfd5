// The interrupt callbacks of the I/O deadline (see IODeadline.h).
#include "FFLog.h"
#include "FFmpegOpt/IODeadline.h"

namespace {

// How long a stop lets a write go on when the task has no write time-out:
// a reader that never takes the output must not hold the stop for ever.
constexpr int32_t StopWriteLimitMs = 30000;

int InterruptDecision(const void* sender, bool aborted, int64_t start, int32_t timeoutMs, const char* timeoutText,
                      const char* canceledText) noexcept {
  const char* message = nullptr;
  if (aborted) {
    message = "reading/writing broken";
  } else {
    if (start == TIODeadline::NotArmed || timeoutMs <= 0) return 0;
    if (lav::av_gettime() - start <= int64_t{timeoutMs} * 1000) return 0;
    message = start != 0 ? timeoutText : canceledText;
  }
  try {
    GlobalLogger().Log(sender, llInfo, message);
  } catch (...) {
    // Nothing may unwind through the library's frames; the call is
    // interrupted all the same.
  }
  return 1;
}

}  // namespace

TIODeadline::TIODeadline(const void* logSender)
    : FLogSender(logSender),
      FReadInterrupt{&TIODeadline::ReadCallback, this},
      FWriteInterrupt{&TIODeadline::WriteCallback, this} {}

int TIODeadline::ReadCallback(void* opaque) noexcept {
  auto* deadline = static_cast<TIODeadline*>(opaque);
  const int result = InterruptDecision(deadline->FLogSender, deadline->FAborted, deadline->FReadStartTime,
                                       deadline->FReadTimeout, "connecting/reading timeout",
                                       "connecting/reading canceled");
  if (result) ++deadline->FReadInterruptCount;
  return result;
}

int TIODeadline::WriteCallback(void* opaque) noexcept {
  const auto* deadline = static_cast<const TIODeadline*>(opaque);
  // Cutting a write because of a stop would leave the file without the rest
  // of its packet or its trailer; the time-out still bounds every write.
  int32_t timeoutMs = deadline->FWriteTimeout;
  if (timeoutMs <= 0 && deadline->FAborted) timeoutMs = StopWriteLimitMs;
  return InterruptDecision(deadline->FLogSender, false, deadline->FWriteStartTime, timeoutMs,
                           "connecting/writing timeout", "connecting/writing canceled");
}
