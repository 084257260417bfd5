#pragma once
// The threads of the conversion engine: the worker that runs a task
// (TConvertThread) and the short thread that delivers the terminate notice of
// a task that never ran. Both are owned by their task and joined by it before
// it is freed; nobody else frees or joins them.
//
// Linux mapping of the priorities (set by the thread itself, at its start,
// as an offset to the nice value it inherited from its creator):
//   tpIdle          SCHED_IDLE
//   tpLowest        nice +10      tpLower   nice +5      tpNormal  nice +0
//   tpHigher        nice -5       tpHighest nice -10     tpTimeCritical nice -15
// Negative offsets need CAP_SYS_NICE; without it (EPERM) the thread keeps its
// inherited nice value.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

enum TThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice offset a priority maps to (tpIdle: 0, its policy is SCHED_IDLE).
int NiceValueOf(TThreadPriority priority);

// A thread that runs one body once, created suspended (it waits at a gate
// until Resume), at a priority and under a name. Its end is observable
// (Ended / WaitEnded) and is marked as the very last step of the thread, so a
// body may free the object that owns this thread: destroying a TOwnedThread
// from its own thread hands the thread to a process-wide reaper that joins it
// once it has ended (and at process exit) instead of joining itself.
class TOwnedThread {
public:
  TOwnedThread(std::string name, TThreadPriority priority, std::function<void()> body, bool suspended);
  // Resumes a suspended thread, waits for its end (serving the main thread's
  // synchronised calls when called there) and joins it. From the thread
  // itself: hands it to the reaper.
  virtual ~TOwnedThread();
  TOwnedThread(const TOwnedThread&) = delete;
  TOwnedThread& operator=(const TOwnedThread&) = delete;

  // Lets a suspended thread run; nothing when it already runs.
  void Resume();
  bool Suspended() const;
  // The body has returned (the thread is about to end).
  bool Ended() const;
  // Waits for the end; on the main thread the synchronised calls are served
  // meanwhile. timeoutMs < 0: no limit. Returns Ended(). From the thread
  // itself it returns false at once.
  bool WaitEnded(int timeoutMs = -1) const;
  // Waits for the end (as WaitEnded) and joins. Not from the thread itself.
  void Join();
  // True on the thread itself.
  bool IsCurrentThread() const;
  // The kernel's id of the thread, once it runs (0 before).
  pid_t ThreadId() const;
  TThreadPriority Priority() const { return FPriority; }

  struct TState;

private:
  TThreadPriority FPriority;
  std::shared_ptr<TState> FState;
  std::thread FThread;
};

class TCustomFFmpeg;

// The worker of a threaded run: created suspended by TCustomFFmpeg::Start,
// resumed by the caller, owned and joined by its task.
class TConvertThread : public TOwnedThread {
public:
  TConvertThread(TCustomFFmpeg* task, TThreadPriority priority, std::function<void()> body)
      : TOwnedThread("vconv-convert", priority, std::move(body), true), FTask(task) {}
  TCustomFFmpeg* Task() const { return FTask; }

private:
  TCustomFFmpeg* FTask;
};

// Joins every thread the reaper holds that has ended; the engine calls it
// when it creates a thread. Returns how many threads it still holds.
int ReapEndedThreads();
