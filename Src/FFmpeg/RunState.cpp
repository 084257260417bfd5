// The transitions and the outcome of a task's life cycle.
#include "FFmpeg/RunState.h"

TConvertThread* TRunState::Worker() const {
  std::lock_guard<std::mutex> guard(FStateLock);
  return FThread.get();
}

int TRunState::Begin(const std::function<bool()>& startable, const TWorkerMaker& whileStarting) {
  std::lock_guard<std::mutex> guard(FStateLock);
  if (FRunning || FTerminated || FTerminatePending) return -1;
  if (!startable()) {
    FTerminatePending = true;
    return 0;
  }
  FRunning = true;
  FStarted = true;
  if (whileStarting) FThread = whileStarting();
  return 1;
}

bool TRunState::StopUnstarted(const TDeliveryMaker& makeDelivery, TOwnedThread*& delivery) {
  std::lock_guard<std::mutex> guard(FStateLock);
  delivery = nullptr;
  if (FRunning) return false;
  if (!FTerminated && !FTerminatePending && !FTerminateThread) {
    FTerminatePending = true;
    FTerminateThread = makeDelivery();
  }
  delivery = FTerminateThread.get();
  return true;
}

bool TRunState::Deliver() {
  // Exactly once per task, whichever thread gets here first.
  if (FTerminateDelivered.exchange(true)) return false;
  std::lock_guard<std::mutex> guard(FStateLock);
  FRunning = false;
  FTerminated = true;
  return true;
}

void TRunState::ReleaseThreads() {
  // The worker is no longer made once the task is past its start, so it
  // goes without the lock; the delivery thread is taken under it and joined
  // outside, as its body ends by taking the lock itself (Deliver).
  FThread.reset();
  std::unique_ptr<TOwnedThread> delivery;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    delivery = std::move(FTerminateThread);
  }
  delivery.reset();
}

void TRunState::Fail(const std::string& message) {
  FFailed = true;
  FFailMessage = message;
}

void TRunState::AddWarning(const std::string& line) {
  if (!FWarnings.empty()) FWarnings += "\n";
  FWarnings += line;
}
