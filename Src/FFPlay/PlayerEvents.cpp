/*
 * A locked FIFO of player events and a settable flag, each pairing a mutex with a condition
 * variable. Push and Set notify after releasing the lock, and each Wait blocks until an event or
 * the flag is there or the time-out passes.
 */
#include "FFPlay/PlayerEvents.h"

void TPlayerEventQueue::Push(TPlayerEvent event) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEvents.push_back(event);
  }
  FArrived.notify_one();
}

bool TPlayerEventQueue::Wait(TPlayerEvent& event, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  // The predicate also returns at once for events pushed before the wait began.
  if (!FArrived.wait_for(lock, timeout, [&] { return !FEvents.empty(); })) return false;
  event = FEvents.front();
  FEvents.pop_front();
  return true;
}

void TPlayerEventQueue::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FEvents.clear();
}

void TSignal::Set() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSet = true;
  }
  FChanged.notify_all();
}

// Does not notify: waiters only wake for a set flag.
void TSignal::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  FSet = false;
}

bool TSignal::IsSet() {
  std::lock_guard<std::mutex> guard(FLock);
  return FSet;
}

bool TSignal::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return FSet; });
}
