#include "FFmpeg/PauseGate.h"

#include "LavApi.h"

void TPauseGate::Pause() {
  const std::lock_guard lock(FLock);
  FPaused = true;
}

void TPauseGate::Resume() {
  {
    const std::lock_guard lock(FLock);
    FPaused = false;
  }
  FChanged.notify_all();
}

bool TPauseGate::Paused() const {
  const std::lock_guard lock(FLock);
  return FPaused;
}

bool TPauseGate::Holding() const {
  const std::lock_guard lock(FLock);
  return FHolding;
}

void TPauseGate::Wake() {
  // Taken and left so that a wait between its test and its sleep cannot
  // miss the stop it was woken for.
  { const std::lock_guard lock(FLock); }
  FChanged.notify_all();
}

int64_t TPauseGate::WaitWhilePaused(const std::function<bool()>& stopped) {
  std::unique_lock lock(FLock);
  if (!FPaused || stopped()) return 0;
  const int64_t since = lav::av_gettime_relative();
  FHolding = true;
  FChanged.wait(lock, [&] { return !FPaused || stopped(); });
  FHolding = false;
  return lav::av_gettime_relative() - since;
}
