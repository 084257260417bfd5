#include "FFEncode/Scheduler.h"

void TBatchScheduler::Begin(int count, int workers) {
  std::lock_guard<std::mutex> lock(FLock);
  FCount = count;
  FWorkers = workers;
  FNext = 0;
  FActive = 0;
  FEnded = 0;
  FStopped = false;
  FWorking = true;
  FAllDone = false;
}

void TBatchScheduler::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FCount = FWorkers = FNext = FActive = FEnded = 0;
  FStopped = FWorking = FAllDone = false;
}

int TBatchScheduler::TakeLocked(bool forWorkers) {
  if (!FWorking || FStopped || FNext >= FCount || (FWorkers > 0) != forWorkers) return -1;
  if (forWorkers && FActive >= FWorkers) return -1;
  ++FActive;
  return FNext++;
}

void TBatchScheduler::StartAllowed(const std::function<void(int index)>& start) {
  for (;;) {
    int index;
    {
      std::lock_guard<std::mutex> lock(FLock);
      index = TakeLocked(true);
    }
    if (index < 0) return;
    start(index);
  }
}

int TBatchScheduler::TakeNext() {
  std::lock_guard<std::mutex> lock(FLock);
  return TakeLocked(false);
}

void TBatchScheduler::StopStarting() {
  std::lock_guard<std::mutex> lock(FLock);
  FStopped = true;
}

bool TBatchScheduler::TaskEnded() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FWorking) return false;
  if (FActive > 0) --FActive;
  ++FEnded;
  return MarkEndedIfDone();
}

bool TBatchScheduler::EndIfEmpty() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorking && FCount == 0 && MarkEndedIfDone();
}

bool TBatchScheduler::MarkEndedIfDone() {
  // Every task reports its end once, also one stopped before it started.
  if (FAllDone || FEnded < FCount) return false;
  FAllDone = true;
  return true;
}

bool TBatchScheduler::Working() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorking;
}

bool TBatchScheduler::Busy() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorking && !FAllDone;
}
