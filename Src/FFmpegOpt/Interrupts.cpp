// The interrupt callbacks the task installs in every container and I/O
// context it opens: they end a blocking library call when the call has
// lasted longer than the time-out, or when the operation was cancelled
// (start time set to 0). A stop request ends a read at once, but not a
// write: the output is still to be finished.
#include "FFLog.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"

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
    if (start == TCustomFFmpegOpt::NotArmed || timeoutMs <= 0) return 0;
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

int TCustomFFmpegOpt::ReadInterruptCallback(void* opaque) noexcept {
  auto* task = static_cast<TCustomFFmpegOpt*>(opaque);
  const int result = InterruptDecision(task, task->FAborted, task->FReadStartTime, task->FReadTimeout,
                                       "connecting/reading timeout", "connecting/reading canceled");
  if (result) ++task->FReadInterruptCount;
  return result;
}

int TCustomFFmpegOpt::WriteInterruptCallback(void* opaque) noexcept {
  const auto* task = static_cast<const TCustomFFmpegOpt*>(opaque);
  // Cutting a write because of a stop would leave the file without the rest
  // of its packet or its trailer; the time-out still bounds every write.
  int32_t timeoutMs = task->FWriteTimeout;
  if (timeoutMs <= 0 && task->FAborted) timeoutMs = StopWriteLimitMs;
  return InterruptDecision(task, false, task->FWriteStartTime, timeoutMs, "connecting/writing timeout",
                           "connecting/writing canceled");
}

AVIOInterruptCB TCustomFFmpegOpt::ArmWriteInterrupt() {
  FWriteStartTime = lav::av_gettime();
  return FWriteInterrupt;
}
