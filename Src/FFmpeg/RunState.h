#pragma once
// The life cycle of a conversion task: its start and stop transitions, the
// threads it owns for them, how its run ended, and the terminate notice
// that is delivered exactly once. A task runs at most once: the notice
// closes it for good, so Started and Completed only ever become true.
//
// Who writes what (each through the operations below, the only writers):
// - the transitions (running, terminated, a notice pending) and the two
//   threads: the start and the stop (Begin, StopUnstarted; Threads.cpp),
//   the delivery of the notice (Deliver; Termination.cpp) and the task's
//   destructor (ReleaseThreads; CustomFFmpeg.cpp), all under the state's
//   lock;
// - started: Begin (Threads.cpp);
// - the failure and its message: the run's guarded steps and the end of a
//   task without files (Fail; Termination.cpp);
// - completed: the end of the main loop (SetCompleted; MainLoop.cpp);
// - the warnings (AddWarning): the closing of the outputs (OutputCommit.cpp),
//   an output that ran far past its input's length (FrameOutput.cpp), an
//   input whose read timed out (MainLoop.cpp) and a sound bit rate its
//   encoder refused (TranscodeSetup.cpp);
// - the outputs left (AddOutputLeft): the commit of each output's file
//   (OutputCommit.cpp).
// The flags are read by the component's thread while the worker runs; the
// failure message, the warnings and the outputs left are read once the
// notice is delivered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FFmpeg/ConvertThread.h"

class TRunState {
public:
  using TWorkerMaker = std::function<std::unique_ptr<TConvertThread>()>;
  using TDeliveryMaker = std::function<std::unique_ptr<TOwnedThread>()>;

  TRunState() = default;
  TRunState(const TRunState&) = delete;
  TRunState& operator=(const TRunState&) = delete;

  bool Running() const { return FRunning; }
  bool Started() const { return FStarted; }
  bool Completed() const { return FCompleted; }
  bool Terminated() const { return FTerminated; }
  bool Failed() const { return FFailed; }
  const std::string& FailMessage() const { return FFailMessage; }
  const std::string& Warnings() const { return FWarnings; }
  const std::vector<std::string>& OutputsLeft() const { return FOutputsLeft; }
  // The worker of a threaded start (also after its end), or nullptr.
  TConvertThread* Worker() const;

  // Transitions (RunState.cpp) --------------------------------------------------
  // The change to running, under the lock: -1 refused (running, ended, or a
  // notice on its way); 0 when startable() says no, after which a notice is
  // on its way and nothing starts any more; 1 started. whileStarting runs
  // with the change, under the lock; the worker it returns (or none, for a
  // run in the calling thread) is the task's worker from then on.
  int Begin(const std::function<bool()>& startable, const TWorkerMaker& whileStarting);
  // The stop of a task that is not running: false while running (the
  // caller stops the run instead). Never started and no notice on its way:
  // makeDelivery's thread delivers it, made under the lock. delivery: that
  // thread, whenever one was made (also by an earlier stop), else nullptr.
  bool StopUnstarted(const TDeliveryMaker& makeDelivery, TOwnedThread*& delivery);
  // The notice is being delivered: true only for the first caller, which
  // leaves the task terminated and no longer running.
  bool Deliver();
  // Joins the worker, then the delivery thread (the task's destructor).
  void ReleaseThreads();

  // Outcome (RunState.cpp) ------------------------------------------------------
  void Fail(const std::string& message);
  void SetCompleted(bool completed) { FCompleted = completed; }
  // One line more for the warnings.
  void AddWarning(const std::string& line);
  // A file an output was left under, once it has its name.
  void AddOutputLeft(const std::string& path) { FOutputsLeft.push_back(path); }

private:
  std::unique_ptr<TConvertThread> FThread;
  std::unique_ptr<TOwnedThread> FTerminateThread;
  // Guards the transitions (FRunning, FTerminated, FTerminatePending, the
  // two threads' creation).
  mutable std::mutex FStateLock;
  bool FTerminatePending = false;  // a notice is on its way: no start any more
  std::atomic<bool> FTerminateDelivered{false};
  std::atomic<bool> FRunning{false};     // started, terminate notice not yet delivered
  std::atomic<bool> FStarted{false};     // a run began
  std::atomic<bool> FCompleted{false};   // the run reached its end without a stop request
  std::atomic<bool> FTerminated{false};  // the notice was delivered; the task cannot start again
  std::atomic<bool> FFailed{false};
  std::string FFailMessage;
  std::string FWarnings;  // one line each
  std::vector<std::string> FOutputsLeft;
};

class TCustomFFmpeg;

// The links the encoder component sets for the run (the hook and preview
// links: HookStage.h, PreviewStage.h).
using TProgressLink = std::function<void(TCustomFFmpeg* ATask, int32_t InputIndex, int32_t FrameNumber, int32_t FPS,
                                         float Quality, float BitRate, int64_t OutputSize, int64_t OutputTime,
                                         int64_t TotalTime)>;
using TTerminateLink = std::function<void(TCustomFFmpeg* ATask)>;

// The progress and terminate links the encoder component sets, each may be
// empty, and the least time between two progress reports. Written only by
// the task's public setters (CustomFFmpeg.h), before Start; read by the
// progress report (Progress.cpp) and the notice (Termination.cpp).
class TRunLinks {
public:
  const TProgressLink& Progress() const { return FProgress; }
  const TTerminateLink& Terminate() const { return FTerminate; }
  int64_t ProgressInterval() const { return FProgressInterval; }

  void SetProgress(TProgressLink link) { FProgress = std::move(link); }
  void SetTerminate(TTerminateLink link) { FTerminate = std::move(link); }
  void SetProgressInterval(int64_t microseconds) { FProgressInterval = microseconds; }

private:
  TProgressLink FProgress;
  TTerminateLink FTerminate;
  int64_t FProgressInterval = 500000;  // microseconds
};
