// Running the batch: starting tasks, counting their ends, and the terminate
// notices of the tasks and of the batch.
#include "FFEncode.h"
#include "SyncCall.h"

void TCustomEncoder::StartTask(int ThreadCount) {
  CheckWorking("StartTask");
  bool empty;
  {
    std::lock_guard<std::recursive_mutex> lock(FRunLock);
    FFinishedCount = 0;
    FNextIndex = 0;
    FRemaining = FTasks.Count();
    FAllDone = false;
    FThreadMode = ThreadCount > 0;
    FWorking = true;
    FRunThread = FThreadMode ? std::thread::id() : std::this_thread::get_id();
    empty = FRemaining == 0;
    // Workers that end at once wait here until the first ones are started.
    if (FThreadMode && !empty) {
      for (int started = 0; started < ThreadCount && FRemaining > 0; ++started) StartNextTask();
      return;
    }
  }
  // Nothing to run: the batch is over before it began, and says so like any
  // other batch.
  if (empty && MarkBatchEnded()) RaiseEndOfBatch();
  // Neither the run lock is held while a task runs here (its handlers may
  // stop the batch, and the stopped tasks report from other threads), nor is
  // a task on the stack while its notice is raised (a handler of the last
  // notice may free every task).
  while (TFFmpeg* task = TakeNextTask()) {
    task->Start(false, FThreadPriority);
    RaiseQueuedNotices(false);
  }
  RaiseQueuedNotices(true);
}

TFFmpeg* TCustomEncoder::TakeNextTask() {
  std::lock_guard<std::recursive_mutex> lock(FRunLock);
  if (FRemaining <= 0) return nullptr;
  --FRemaining;
  // Taken before the start: a task that ends inside its start starts the
  // next one, which must be another task.
  TFFmpeg* task = FTasks.Item(FNextIndex++);
  task->SetProgressInterval(static_cast<int64_t>(FProgressInterval) * 1000);
  return task;
}

void TCustomEncoder::StartNextTask() {
  // Under the run lock, so that a stop in between either sees the task
  // running or keeps it from starting.
  std::lock_guard<std::recursive_mutex> lock(FRunLock);
  if (TFFmpeg* task = TakeNextTask())
    if (TConvertThread* thread = task->Start(true, FThreadPriority)) thread->Resume();
}

void TCustomEncoder::Stop(bool Wait) {
  bool working;
  {
    std::lock_guard<std::recursive_mutex> lock(FRunLock);
    FRemaining = 0;
    working = FWorking;
  }
  if (working) FTasks.StopAll(Wait);
}

bool TCustomEncoder::RunsBatchInThisThread() const {
  std::lock_guard<std::recursive_mutex> lock(FRunLock);
  return FWorking && !FThreadMode && FRunThread == std::this_thread::get_id();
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

  bool endOfBatch = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FRunLock);
    if (RunsBatchInThisThread())
      FQueuedNotices.push_back(info);
    else
      PostTerminate(info);
    if (FWorking) {
      ++FFinishedCount;
      if (FRemaining < 1)
        endOfBatch = FFinishedCount >= FTasks.Count() && MarkBatchEnded();
      else if (FThreadMode)
        StartNextTask();
    }
  }
  if (endOfBatch) RaiseEndOfBatch();
}

bool TCustomEncoder::MarkBatchEnded() {
  std::lock_guard<std::recursive_mutex> lock(FRunLock);
  if (FAllDone) return false;
  FAllDone = true;
  return true;
}

void TCustomEncoder::RaiseEndOfBatch() {
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Completed = true;
  std::lock_guard<std::recursive_mutex> lock(FRunLock);
  // A batch run by StartTask's caller ends on that caller's way out.
  if (FRunThread != std::thread::id()) {
    FQueuedNotices.push_back(info);
    return;
  }
  const bool inMainThread = FTriggerEventInMainThread;
  FDeliveries.PostLast([this, info, inMainThread] { DeliverTerminate(info, inMainThread); });
}

void TCustomEncoder::RaiseQueuedNotices(bool batchCallEnds) {
  std::vector<TTerminateInfo> notices;
  {
    std::lock_guard<std::recursive_mutex> lock(FRunLock);
    notices.swap(FQueuedNotices);
    if (batchCallEnds) FRunThread = std::thread::id();
  }
  for (const TTerminateInfo& info : notices) {
    // Tasks stopped meanwhile report from other threads; theirs go first.
    if (info.TaskIndex == -1) FDeliveries.WaitUntilDelivered();
    DeliverTerminate(info, FTriggerEventInMainThread);
  }
}

void TCustomEncoder::PostTerminate(const TTerminateInfo& info) {
  const bool inMainThread = FTriggerEventInMainThread;
  FDeliveries.Post([this, info, inMainThread](const std::function<void()>& started) {
    DeliverTerminate(info, inMainThread, started);
  });
}

void TCustomEncoder::DeliverTerminate(const TTerminateInfo& info, bool inMainThread,
                                      const std::function<void()>& started) {
  // The handler is read when the notice is raised, not when it was posted:
  // a host that has detached it meanwhile is not called any more.
  const auto raise = [this, &info, &started] {
    if (started) started();
    std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
    if (TTerminateEvent handler = OnTerminate.Get()) {
      FTerminateInfo = info;
      handler(this, FTerminateInfo);
    }
  };
  if (inMainThread)
    SyncCall(raise);
  else
    raise();
}
