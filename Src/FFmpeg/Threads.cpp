// The start of a task in a worker of its own or in the caller's
// thread, stopping it, and the delivery of the notice of a task that never
// ran; the display flags and the bitmap depth of the hooks and the preview.
#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

int TCustomFFmpeg::BeginRun(const std::function<void()>& whileStarting) {
  const char* missing = nullptr;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    if (FRunning || FTerminated || FTerminatePending) return -1;
    if (FOutputFiles.empty())
      missing = "At least one output file must be specified";
    else if (FInputFiles.empty())
      missing = "At least one input file must be specified";
    if (missing) {
      FTerminatePending = true;
    } else {
      FRunning = true;
      FStarted = true;
      Deadline().ClearAbort();
      FCompleted = false;
      FTerminated = false;
      if (whileStarting) whileStarting();
    }
  }
  if (missing) {
    Cleanup();
    GlobalLogger().Log(this, llQuiet, missing);
    FFailed = true;
    FFailMessage = missing;
    DeliverTerminate();
    return 0;
  }
  return 1;
}

TConvertThread* TCustomFFmpeg::Start(bool threaded, TThreadPriority priority) {
  if (!threaded) {
    if (BeginRun() > 0) Run();
    return nullptr;
  }
  // The worker is made with the change to running, under the state lock:
  // a stop from another thread finds the task either unstarted (and keeps
  // it so) or running with a worker to stop and wait for. The worker only
  // runs the task once resumed, so nothing of the task is touched
  // concurrently before Start returns.
  TConvertThread* result = nullptr;
  const auto makeWorker = [this, priority, &result] {
    FThread = std::make_unique<TConvertThread>(this, priority, [this] { Run(); });
    result = FThread.get();
  };
  if (BeginRun(makeWorker) <= 0) return nullptr;
  return result;
}

void TCustomFFmpeg::Abort(bool wait) {
  Deadline().Abort();
  TConvertThread* thread;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    thread = FThread.get();
  }
  if (!thread) return;
  thread->Resume();
  // The worker itself (a handler of its run asking to stop) cannot wait for
  // its own end: the run stops once the handler returns.
  if (wait && !thread->IsCurrentThread()) thread->WaitEnded(-1);
}

void TCustomFFmpeg::Stop(bool wait) {
  TOwnedThread* delivery = nullptr;
  {
    std::unique_lock<std::mutex> guard(FStateLock);
    if (FRunning) {
      guard.unlock();
      Abort(wait);
      return;
    }
    if (!FTerminated && !FTerminatePending && !FTerminateThread) {
      // Never started: the notice comes from a thread of its own, so the
      // terminate link is never called in the caller's thread.
      FTerminatePending = true;
      FTerminateThread =
          std::make_unique<TOwnedThread>("vconv-terminate", tpNormal, [this] { EndUnstarted(); }, false);
    }
    delivery = FTerminateThread.get();
  }
  if (wait && delivery && !delivery->IsCurrentThread()) delivery->WaitEnded(-1);
}
