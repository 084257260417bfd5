// The start of a task in a worker of its own or in the caller's
// thread, stopping it, and the delivery of the notice of a task that never
// ran; the display flags and the bitmap depth of the hooks and the preview.
#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

int TCustomFFmpeg::BeginRun(const TRunState::TWorkerMaker& makeWorker) {
  const char* missing = nullptr;
  const auto startable = [this, &missing] {
    if (OutputFiles().empty())
      missing = "At least one output file must be specified";
    else if (InputFiles().empty())
      missing = "At least one input file must be specified";
    return !missing;
  };
  const auto whileStarting = [this, &makeWorker]() -> std::unique_ptr<TConvertThread> {
    Deadline().ClearAbort();
    return makeWorker ? makeWorker() : nullptr;
  };
  const int begun = FRun.Begin(startable, whileStarting);
  if (begun == 0) EndWithoutFiles(missing);
  return begun;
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
  const auto makeWorker = [this, priority] {
    return std::make_unique<TConvertThread>(this, priority, [this] { Run(); });
  };
  if (BeginRun(makeWorker) <= 0) return nullptr;
  return FRun.Worker();
}

void TCustomFFmpeg::Abort(bool wait) {
  Deadline().Abort();
  // A paused run is waiting for this stop too.
  FPause.Wake();
  TConvertThread* thread = FRun.Worker();
  if (!thread) return;
  thread->Resume();
  // The worker itself (a handler of its run asking to stop) cannot wait for
  // its own end: the run stops once the handler returns.
  if (wait && !thread->IsCurrentThread()) thread->WaitEnded(-1);
}

void TCustomFFmpeg::Stop(bool wait) {
  // Never started: the notice comes from a thread of its own, so the
  // terminate link is never called in the caller's thread.
  const auto makeDelivery = [this] {
    return std::make_unique<TOwnedThread>("vconv-terminate", tpNormal, [this] { EndUnstarted(); }, false);
  };
  TOwnedThread* delivery = nullptr;
  if (!FRun.StopUnstarted(makeDelivery, delivery)) {
    Abort(wait);
    return;
  }
  if (wait && delivery && !delivery->IsCurrentThread()) delivery->WaitEnded(-1);
}
