#pragma once
// An event handler that one thread may assign or detach while others raise
// it. Raising threads take a copy under the slot's own short lock, never
// under a lock that is held across a main-thread call, so assigning from the
// main thread cannot wait on a worker that waits on the main thread.
#include <atomic>
#include <mutex>
#include <utility>

template <typename THandler>
class TEventSlot {
public:
  TEventSlot() = default;
  TEventSlot(const TEventSlot&) = delete;
  TEventSlot& operator=(const TEventSlot&) = delete;

  TEventSlot& operator=(THandler handler) {
    std::lock_guard<std::mutex> lock(FLock);
    FHandler = std::move(handler);
    FAssigned = static_cast<bool>(FHandler);
    return *this;
  }

  // One atomic read: the cheap test a dispatcher makes before any lock.
  explicit operator bool() const { return FAssigned.load(std::memory_order_acquire); }

  THandler Get() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHandler;
  }

private:
  mutable std::mutex FLock;
  THandler FHandler;
  std::atomic<bool> FAssigned{false};
};
