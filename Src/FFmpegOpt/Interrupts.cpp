// The interrupt callbacks the task installs in every container and I/O
// context it opens: they end a blocking library call when a stop was
// requested, when the call has lasted longer than the time-out, or when the
// operation was cancelled (start time set to 0).
#include "FFLog.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"

namespace {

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
  return InterruptDecision(task, task->FAborted, task->FWriteStartTime, task->FWriteTimeout,
                           "connecting/writing timeout", "connecting/writing canceled");
}

AVIOInterruptCB TCustomFFmpegOpt::ArmWriteInterrupt() {
  FWriteStartTime = lav::av_gettime();
  return FWriteInterrupt;
}
