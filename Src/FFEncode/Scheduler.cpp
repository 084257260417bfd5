#include "FFEncode/Scheduler.h"

void TBatchScheduler::Begin(int count, int workers, const std::vector<int>& previous) {
  std::lock_guard<std::mutex> lock(FLock);
  FWorkers = workers;
  FStates.assign(static_cast<size_t>(count), tsWaiting);
  FPrevious.assign(static_cast<size_t>(count), -1);
  for (int i = 0; i < count && i < static_cast<int>(previous.size()); ++i)
    if (previous[i] >= 0 && previous[i] < i) FPrevious[i] = previous[i];
  FActive = 0;
  FEnded = 0;
  FStopped = false;
  FWorking = true;
  FAllDone = false;
}

void TBatchScheduler::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FStates.clear();
  FPrevious.clear();
  FWorkers = FActive = FEnded = 0;
  FStopped = FWorking = FAllDone = false;
}

bool TBatchScheduler::MayStartLocked(int index) const {
  if (FStates[index] != tsWaiting) return false;
  const int previous = FPrevious[index];
  return previous < 0 || FStates[previous] == tsCompleted;
}

int TBatchScheduler::TakeLocked(bool forWorkers) {
  if (!FWorking || FStopped || (FWorkers > 0) != forWorkers) return -1;
  if (forWorkers && FActive >= FWorkers) return -1;
  // The first task in list order that may start; a follower waiting for its
  // first pass lets the tasks after it go ahead.
  for (int i = 0; i < static_cast<int>(FStates.size()); ++i) {
    if (!MayStartLocked(i)) continue;
    FStates[i] = tsStarted;
    ++FActive;
    return i;
  }
  return -1;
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

bool TBatchScheduler::TaskEnded(int index, bool completed, const std::function<void(int index)>& abandon) {
  std::vector<int> abandoned;
  bool batchEnded;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FWorking) return false;
    const bool known = index >= 0 && index < static_cast<int>(FStates.size());
    // A task stopped before it started, or abandoned, held no place.
    if (known && FStates[index] == tsStarted && FActive > 0) --FActive;
    if (known) FStates[index] = completed ? tsCompleted : tsEnded;
    ++FEnded;
    // Without its first pass a follower has nothing to go on; so has a
    // follower of one of those.
    for (int i = index + 1; known && !completed && i < static_cast<int>(FStates.size()); ++i) {
      const int previous = FPrevious[i];
      if (previous < 0 || FStates[i] != tsWaiting) continue;
      if (previous == index || FStates[previous] == tsAbandoned) {
        FStates[i] = tsAbandoned;
        abandoned.push_back(i);
      }
    }
    batchEnded = MarkEndedIfDone();
  }
  if (abandon)
    for (const int i : abandoned) abandon(i);
  return batchEnded;
}

bool TBatchScheduler::EndIfEmpty() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorking && FStates.empty() && MarkEndedIfDone();
}

bool TBatchScheduler::MarkEndedIfDone() {
  // Every task reports its end once, also one stopped before it started.
  if (FAllDone || FEnded < static_cast<int>(FStates.size())) return false;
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
