/*
 * A pending call lives on the stack of the worker inside SyncCall, which queues a pointer to it
 * and sleeps until the main thread, draining the queue in ProcessSyncCalls, marks it done. One
 * mutex guards the queue, every call's Done flag, the waker and the main thread's id. Queued wakes
 * a main thread in WaitWhileProcessing; Finished wakes the workers.
 */
#include "SyncCall.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct TPendingCall {
  const std::function<void()>* Method = nullptr;
  std::exception_ptr Error;
  bool Done = false;
};

struct TDispatcher {
  std::mutex Lock;
  std::condition_variable Queued;    // a call was queued (wakes a waiting main thread)
  std::condition_variable Finished;  // a call ran (wakes the worker that queued it)
  std::deque<TPendingCall*> Queue;
  std::function<void()> Waker;
  // Until SetMainThread runs, the main thread is whichever thread first reached Dispatcher().
  std::thread::id MainThread = std::this_thread::get_id();
};

TDispatcher& Dispatcher() {
  static TDispatcher instance;
  return instance;
}

}  // namespace

void SetMainThread() {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  d.MainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  return d.MainThread == std::this_thread::get_id();
}

void SetMainThreadWaker(std::function<void()> waker) {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  d.Waker = std::move(waker);
}

void SyncCall(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  TDispatcher& d = Dispatcher();
  TPendingCall call;
  call.Method = &method;
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> guard(d.Lock);
    d.Queue.push_back(&call);
    // The waker is copied under the lock and called after the lock is released, so host code never
    // runs while the dispatcher's lock is held.
    waker = d.Waker;
  }
  d.Queued.notify_all();
  if (waker) waker();
  std::unique_lock<std::mutex> lock(d.Lock);
  d.Finished.wait(lock, [&] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

int ProcessSyncCalls() {
  TDispatcher& d = Dispatcher();
  int count = 0;
  for (;;) {
    TPendingCall* call = nullptr;
    {
      std::lock_guard<std::mutex> guard(d.Lock);
      if (d.Queue.empty()) break;
      call = d.Queue.front();
      d.Queue.pop_front();
    }
    // The lock is released while the method runs, so other workers can queue meanwhile, and their
    // calls are run in this same loop.
    try {
      (*call->Method)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(d.Lock);
      // Done is set under the lock so a worker checking its predicate cannot miss it; all waiters
      // are woken because each waits on its own flag.
      call->Done = true;
    }
    d.Finished.notify_all();
    ++count;
  }
  return count;
}

bool WaitWhileProcessing(const std::function<bool()>& done, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  TDispatcher& d = Dispatcher();
  for (;;) {
    ProcessSyncCalls();
    if (done()) return true;
    if (timeoutMs >= 0 && Clock::now() >= deadline) return done();
    // Short slices: done() may change without any call being queued.
    std::unique_lock<std::mutex> lock(d.Lock);
    d.Queued.wait_for(lock, std::chrono::milliseconds(5), [&] { return !d.Queue.empty(); });
  }
}
