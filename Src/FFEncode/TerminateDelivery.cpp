#include "FFEncode/TerminateDelivery.h"

#include <exception>

#include "FFLog.h"
#include "SyncCall.h"

TTerminateDelivery::~TTerminateDelivery() { WaitAll(); }

void TTerminateDelivery::Post(std::function<void()> deliver) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FPending;
  }
  Spawn(std::move(deliver), false);
}

void TTerminateDelivery::PostLast(std::function<void()> deliver) { Spawn(std::move(deliver), true); }

int TTerminateDelivery::Pending() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending;
}

int TTerminateDelivery::Live() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLive;
}

void TTerminateDelivery::Spawn(std::function<void()> deliver, bool afterPending) {
  ReapEnded();
  std::lock_guard<std::mutex> lock(FLock);
  ++FLive;
  TDeliveryThread& entry = FThreads.emplace_back();
  // The entry's address stays valid: list elements never move, and only
  // ReapEnded removes an entry, once its thread has ended.
  entry.Thread = std::thread([this, self = &entry, deliver = std::move(deliver), afterPending] {
    Deliver(self, deliver, afterPending);
  });
}

void TTerminateDelivery::Deliver(TDeliveryThread* self, const std::function<void()>& deliver, bool afterPending) {
  if (afterPending) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FPending == 0; });
  }
  // The thread has no caller to hand a failure to.
  try {
    deliver();
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, std::string("Error occurs OnTerminate event: ") + e.what());
  } catch (...) {
    GlobalLogger().Log(this, llError, "Error occurs OnTerminate event.");
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!afterPending) --FPending;
    --FLive;
    self->Ended = true;
  }
  FChanged.notify_all();
}

void TTerminateDelivery::ReapEnded() {
  std::list<TDeliveryThread> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      auto next = std::next(it);
      if (it->Ended) ended.splice(ended.end(), FThreads, it);
      it = next;
    }
  }
  for (TDeliveryThread& entry : ended) entry.Thread.join();
}

void TTerminateDelivery::WaitUntil(const std::function<bool()>& condition) {
  if (IsMainThread()) {
    WaitWhileProcessing([this, &condition] {
      std::lock_guard<std::mutex> lock(FLock);
      return condition();
    });
  } else {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, condition);
  }
}

void TTerminateDelivery::WaitUntilDelivered() {
  WaitUntil([this] { return FPending == 0; });
}

void TTerminateDelivery::WaitAll() {
  WaitUntil([this] { return FLive == 0; });
  ReapEnded();
}
