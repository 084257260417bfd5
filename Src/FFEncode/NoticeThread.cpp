/*
 * Facts can be posted from any thread, and the first Post starts the worker thread, which runs
 * Loop. Loop takes facts only while no thread holds the queue; a holding thread drains them itself
 * through HandleHere. Take counts each fact it hands out in FHandling and Done uncounts it, so
 * Close can wait until the queue is empty and nothing is still running before it sets FClosing and
 * joins the thread.
 */
#include "FFEncode/NoticeThread.h"

#include <exception>

#include "FFLog.h"
#include "SyncCall.h"

TNoticeThread::~TNoticeThread() { Close(); }

void TNoticeThread::Post(std::function<void()> fact) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(fact));
    // Once Close has set FClosing and swapped the thread out, a later Post only queues its fact
    // and starts no new thread.
    if (!FThread.joinable() && !FClosing) FThread = std::thread([this] { Loop(); });
  }
  FChanged.notify_all();
}

void TNoticeThread::Hold() {
  std::lock_guard<std::mutex> lock(FLock);
  FHolder = std::this_thread::get_id();
}

void TNoticeThread::Release() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FHolder = std::thread::id();
  }
  FChanged.notify_all();
}

std::function<void()> TNoticeThread::Take(bool forHolder) {
  std::function<void()> fact;
  // Each fact goes to one side only: while a holder is set, only HandleHere takes facts; otherwise
  // only Loop does, so Loop keeps waiting after Hold.
  if (FQueue.empty() || (FHolder != std::thread::id()) != forHolder) return fact;
  fact = std::move(FQueue.front());
  FQueue.pop_front();
  ++FHandling;
  return fact;
}

void TNoticeThread::HandleHere() {
  for (;;) {
    std::function<void()> fact;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Only the thread that called Hold may drain the queue; any other thread returns at once.
      if (FHolder != std::this_thread::get_id()) return;
      fact = Take(true);
    }
    if (!fact) return;
    Handle(fact);
  }
}

void TNoticeThread::Loop() {
  for (;;) {
    std::function<void()> fact;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this, &fact] {
        fact = Take(false);
        return fact || (FClosing && FQueue.empty());
      });
    }
    // An empty fact here means the thread is closing with an empty queue.
    if (!fact) return;
    Handle(fact);
  }
}

void TNoticeThread::Handle(const std::function<void()>& fact) {
  // The thread has no caller to hand a failure to.
  try {
    fact();
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, std::string("Error occurs OnTerminate event: ") + e.what());
  } catch (...) {
    GlobalLogger().Log(this, llError, "Error occurs OnTerminate event.");
  }
  // Done runs even after a caught exception, so FHandling drops back and Close's wait can end.
  Done();
}

void TNoticeThread::Done() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    --FHandling;
  }
  FChanged.notify_all();
}

void TNoticeThread::Close() {
  // What a holder left is the thread's to handle.
  Release();
  if (IsMainThread()) {
    WaitWhileProcessing([this] {
      std::lock_guard<std::mutex> lock(FLock);
      return FQueue.empty() && FHandling == 0;
    });
  } else {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FQueue.empty() && FHandling == 0; });
  }
  // The thread is swapped out under the lock but joined outside it, because Loop needs FLock to
  // see FClosing and return.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FClosing = true;
    thread.swap(FThread);
  }
  FChanged.notify_all();
  if (thread.joinable()) thread.join();
}
