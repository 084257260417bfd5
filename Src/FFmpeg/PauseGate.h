#pragma once
// The pause of a conversion task: while it is closed the main loop waits
// between two steps, so nothing is read and nothing is written, and no
// blocking call is timed. The loop learns how long it waited so that its
// clocks (the speed of the progress reports, the stall watch) leave that
// time out.
//
// Who writes what: the pause itself, whoever pauses or resumes the task
// (the encoder component, any thread); the wait is the task's loop alone.
// A stop of the task wakes the wait (Wake), which then sees the stop.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TPauseGate {
public:
  TPauseGate() = default;
  TPauseGate(const TPauseGate&) = delete;
  TPauseGate& operator=(const TPauseGate&) = delete;

  void Pause();
  void Resume();
  bool Paused() const;
  // The loop is waiting here now: from then on until Resume or a stop it
  // reads and writes nothing.
  bool Holding() const;
  // The waiting loop tests its stop again.
  void Wake();
  // Returns at once when not paused; otherwise once resumed or stopped()
  // says so. The microseconds waited (library clock), 0 without a wait.
  int64_t WaitWhilePaused(const std::function<bool()>& stopped);

private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FPaused = false;
  bool FHolding = false;
};
