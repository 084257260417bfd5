#pragma once
// Decides when the tasks of a batch start: in list order, at most a limit
// at once, none after a stop, and a task that follows another (the second
// pass of a file after its first) only once that one has completed. It
// alone takes that decision; the end of a task is only counted here (by the
// encoder's notice thread, in the order the tasks ended), which frees a
// place for the next one.
#include <functional>
#include <mutex>
#include <vector>

class TBatchScheduler {
public:
  // A batch of `count` tasks: on workers, at most `workers` started and not
  // yet ended; with no workers (0) the caller runs them one after another.
  // previous[i] is the task task i follows, -1 (or no entry) for none; a
  // task only follows one before it in the list.
  void Begin(int count, int workers, const std::vector<int>& previous = {});
  // Forgets the batch.
  void Reset();
  // Workers: calls start(index) for each task that may start now, outside
  // the lock (a start may log, and the log may wait for the main thread).
  // A stop in between finds the task unstarted and keeps it so: the task's
  // own start and stop exclude each other.
  void StartAllowed(const std::function<void(int index)>& start);
  // No workers: the index of the next task for the caller to run; -1 when
  // none is left or the batch was stopped.
  int TakeNext();
  // No task starts any more.
  void StopStarting();
  // Counts a task's end during a batch; true for the end that ends the
  // batch (once per batch). The tasks that followed one that did not
  // complete will never start: they are handed to `abandon` (outside the
  // lock), whose job is to make them report their end.
  bool TaskEnded(int index, bool completed, const std::function<void(int index)>& abandon = {});
  // True once for a batch without tasks, which ends as it begins.
  bool EndIfEmpty();
  // A batch began and was not reset (it lasts after its end).
  bool Working() const;
  // Working, and its end not yet counted.
  bool Busy() const;

private:
  enum TTaskState : int { tsWaiting, tsStarted, tsAbandoned, tsCompleted, tsEnded };
  // Under FLock: the index of the next task, counted as started; -1 when
  // none may start now.
  int TakeLocked(bool forWorkers);
  bool MayStartLocked(int index) const;
  // Under FLock: marks the end once every task has ended.
  bool MarkEndedIfDone();

  // Guards everything below.
  mutable std::mutex FLock;
  int FWorkers = 0;
  std::vector<TTaskState> FStates;
  std::vector<int> FPrevious;
  int FActive = 0;  // started and not yet counted as ended
  int FEnded = 0;
  bool FStopped = false;
  bool FWorking = false;
  bool FAllDone = false;
};
