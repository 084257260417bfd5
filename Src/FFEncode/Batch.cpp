// Running the batch: the scheduler says which task starts when, a task's
// end is a fact posted to the notice thread, and that thread (or the caller
// of a batch without workers) counts it and raises the notices.
#include "FFEncode.h"
#include "SyncCall.h"

void TCustomEncoder::StartTask(int ThreadCount) {
  CheckWorking("StartTask");
  const bool threaded = ThreadCount > 0;
  std::vector<int> previous;
  for (int i = 0; i < FTasks.Count(); ++i) previous.push_back(FTasks.IndexOf(FTasks.Item(i)->Previous()));
  FScheduler.Begin(FTasks.Count(), threaded ? ThreadCount : 0, previous);
  // Nothing to run: the batch is over before it began, and says so like any
  // other batch.
  const bool empty = FScheduler.EndIfEmpty();
  if (threaded) {
    if (empty) FNotices.Post([this] { RaiseEndOfBatch(FTriggerEventInMainThread); });
    StartAllowedTasks();
    return;
  }
  // The caller raises every notice of its batch itself, each once its task
  // has returned: no task is on the stack while its notice is raised (a
  // handler of the last notice may free every task). Tasks stopped meanwhile
  // report from other threads; their facts join the same queue.
  FNotices.Hold();
  if (empty) FNotices.Post([this] { RaiseEndOfBatch(FTriggerEventInMainThread); });
  while (TFFmpeg* task = TakeNextTask()) {
    task->Start(false, FThreadPriority);
    FNotices.HandleHere();
  }
  FNotices.HandleHere();
  FNotices.Release();
}

TFFmpeg* TCustomEncoder::TakeNextTask() {
  const int index = FScheduler.TakeNext();
  if (index < 0) return nullptr;
  TFFmpeg* task = FTasks.Item(index);
  task->SetProgressInterval(static_cast<int64_t>(FProgressInterval) * 1000);
  return task;
}

void TCustomEncoder::StartAllowedTasks() {
  FScheduler.StartAllowed([this](int index) {
    TFFmpeg* task = FTasks.Item(index);
    task->SetProgressInterval(static_cast<int64_t>(FProgressInterval) * 1000);
    // A task that cannot start reports its end at once; that only posts.
    // One stopped meanwhile does not start at all.
    if (TConvertThread* thread = task->Start(true, FThreadPriority)) thread->Resume();
  });
}

void TCustomEncoder::Stop(bool Wait) {
  FScheduler.StopStarting();
  if (FScheduler.Working()) FTasks.StopAll(Wait);
}

void TCustomEncoder::Pause() {
  FPaused = true;
  FTasks.PauseAll(true);
}

void TCustomEncoder::Resume() {
  FPaused = false;
  FTasks.PauseAll(false);
}

void TCustomEncoder::TaskTerminated(TCustomFFmpeg* task) {
  static_cast<TFFmpeg*>(task)->DetachDecoders();
  TTerminateInfo info;
  info.TaskIndex = FTasks.IndexOf(task);
  info.Started = task->Started();
  info.Completed = task->Completed();
  info.Failed = task->Failed();
  if (info.Failed) info.ErrorMessage = task->FailMessage();
  info.Warnings = task->Warnings();
  info.OutputFiles = task->OutputsLeft();
  const bool inMainThread = FTriggerEventInMainThread;
  FNotices.Post([this, info = std::move(info), inMainThread] { HandleTaskEnd(info, inMainThread); });
}

void TCustomEncoder::HandleTaskEnd(const TTerminateInfo& info, bool inMainThread) {
  // A follower of a task that did not complete reports its end without
  // running, through the same road as a task stopped before it started.
  const bool batchEnded = FScheduler.TaskEnded(info.TaskIndex, info.Completed,
                                               [this](int follower) { FTasks.Item(follower)->Stop(false); });
  // The place the task leaves is taken before the application hears of its
  // end, which may take a while in a busy main thread.
  StartAllowedTasks();
  RaiseTerminate(info, inMainThread);
  if (batchEnded) RaiseEndOfBatch(FTriggerEventInMainThread);
}

void TCustomEncoder::RaiseEndOfBatch(bool inMainThread) {
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Completed = true;
  RaiseTerminate(info, inMainThread);
}

void TCustomEncoder::RaiseTerminate(const TTerminateInfo& info, bool inMainThread) {
  // The handler is read when the notice is raised, not when it was posted:
  // a host that has detached it meanwhile is not called any more.
  const auto raise = [this, &info] {
    if (TTerminateEvent handler = OnTerminate.Get()) handler(this, info);
  };
  if (inMainThread)
    SyncCall(raise);
  else
    raise();
}
