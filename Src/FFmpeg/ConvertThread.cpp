#include "FFmpeg/ConvertThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>

#include "SyncCall.h"

struct TOwnedThread::TState {
  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  bool Resumed = false;
  bool Ended = false;
  std::atomic<pid_t> Tid{0};
  std::thread::id Id;
};

namespace {

// Threads whose owner was freed on the thread itself; joined once they end.
struct TReaper {
  struct TEntry {
    std::shared_ptr<TOwnedThread::TState> State;
    std::thread Thread;
  };
  std::mutex Lock;
  std::list<TEntry> Entries;

  ~TReaper() {
    std::list<TEntry> entries;
    {
      std::lock_guard<std::mutex> guard(Lock);
      entries.swap(Entries);
    }
    for (TEntry& e : entries)
      if (e.Thread.joinable()) e.Thread.join();
  }
};

TReaper& Reaper() {
  static TReaper reaper;
  return reaper;
}

void ApplyPriority(TThreadPriority priority) {
  if (priority == tpIdle) {
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    return;
  }
  const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
  // A new thread inherits its creator's nice value; the priority is taken
  // relative to it, so a lower priority stays lower than the creator's also
  // in a process that was started niced.
  errno = 0;
  const int inherited = ::getpriority(PRIO_PROCESS, tid);
  if (inherited == -1 && errno != 0) return;
  const int nice = std::clamp(inherited + NiceValueOf(priority), -20, 19);
  // Raising the priority needs a right the process may lack (EPERM,
  // EACCES): the thread then keeps the inherited value.
  ::setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace

int NiceValueOf(TThreadPriority priority) {
  switch (priority) {
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -15;
    default: return 0;
  }
}

int ReapEndedThreads() {
  TReaper& reaper = Reaper();
  std::list<TReaper::TEntry> ended;
  int left = 0;
  {
    std::lock_guard<std::mutex> guard(reaper.Lock);
    for (auto it = reaper.Entries.begin(); it != reaper.Entries.end();) {
      bool done;
      {
        std::lock_guard<std::mutex> stateGuard(it->State->Lock);
        done = it->State->Ended;
      }
      if (done) {
        auto next = std::next(it);
        ended.splice(ended.end(), reaper.Entries, it);
        it = next;
      } else {
        ++it;
        ++left;
      }
    }
  }
  for (TReaper::TEntry& e : ended) e.Thread.join();
  return left;
}

TOwnedThread::TOwnedThread(std::string name, TThreadPriority priority, std::function<void()> body, bool suspended)
    : FPriority(priority), FState(std::make_shared<TState>()) {
  ReapEndedThreads();
  FState->Resumed = !suspended;
  std::shared_ptr<TState> state = FState;
  FThread = std::thread([state, priority, name = std::move(name), body = std::move(body)] {
    state->Tid = static_cast<pid_t>(::syscall(SYS_gettid));
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    {
      std::unique_lock<std::mutex> lock(state->Lock);
      state->Changed.wait(lock, [&] { return state->Resumed; });
    }
    ApplyPriority(priority);
    body();
    // The last step: after it the thread touches nothing but its own state.
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      state->Ended = true;
    }
    state->Changed.notify_all();
  });
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Id = FThread.get_id();
}

TOwnedThread::~TOwnedThread() {
  if (!FThread.joinable()) return;
  if (IsCurrentThread()) {
    TReaper& reaper = Reaper();
    std::lock_guard<std::mutex> guard(reaper.Lock);
    reaper.Entries.push_back({FState, std::move(FThread)});
    return;
  }
  Resume();
  Join();
}

void TOwnedThread::Resume() {
  // Notified under the lock: once it is released the thread may run its
  // whole body, which may free this object.
  std::lock_guard<std::mutex> lock(FState->Lock);
  if (FState->Resumed) return;
  FState->Resumed = true;
  FState->Changed.notify_all();
}

bool TOwnedThread::Suspended() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return !FState->Resumed;
}

bool TOwnedThread::Ended() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Ended;
}

bool TOwnedThread::WaitEnded(int timeoutMs) const {
  if (IsCurrentThread()) return false;
  if (IsMainThread()) return WaitWhileProcessing([this] { return Ended(); }, timeoutMs);
  std::unique_lock<std::mutex> lock(FState->Lock);
  if (timeoutMs < 0) {
    FState->Changed.wait(lock, [this] { return FState->Ended; });
    return true;
  }
  return FState->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FState->Ended; });
}

void TOwnedThread::Join() {
  if (!FThread.joinable() || IsCurrentThread()) return;
  WaitEnded(-1);
  FThread.join();
}

bool TOwnedThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Id == std::this_thread::get_id();
}

pid_t TOwnedThread::ThreadId() const { return FState->Tid; }
