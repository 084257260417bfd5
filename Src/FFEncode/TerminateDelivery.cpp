#include "FFEncode/TerminateDelivery.h"

#include <exception>

#include "FFLog.h"
#include "SyncCall.h"

TTerminateDelivery::~TTerminateDelivery() { WaitAll(); }

void TTerminateDelivery::Post(TDeliverFunc deliver) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FPending;
  }
  Spawn(std::move(deliver), false);
}

void TTerminateDelivery::PostLast(std::function<void()> deliver) {
  Spawn([deliver = std::move(deliver)](const std::function<void()>&) { deliver(); }, true);
}

int TTerminateDelivery::Pending() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending;
}

int TTerminateDelivery::Live() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLive;
}

void TTerminateDelivery::Spawn(TDeliverFunc deliver, bool afterPending) {
  ReapEnded();
  std::lock_guard<std::mutex> lock(FLock);
  ++FLive;
  // The last notice waits for every other one anyway and needs no ticket.
  const int64_t ticket = afterPending ? -1 : FNextTicket++;
  TDeliveryThread& entry = FThreads.emplace_back();
  // The entry's address stays valid: list elements never move, and only
  // ReapEnded removes an entry, once its thread has ended.
  entry.Thread = std::thread([this, self = &entry, deliver = std::move(deliver), afterPending, ticket] {
    Deliver(self, deliver, afterPending, ticket);
  });
}

void TTerminateDelivery::MarkStarted(int64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (ticket < 0 || FStarted != ticket) return;
    FStarted = ticket + 1;
  }
  FChanged.notify_all();
}

void TTerminateDelivery::Deliver(TDeliveryThread* self, const TDeliverFunc& deliver, bool afterPending,
                                 int64_t ticket) {
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (afterPending)
      FChanged.wait(lock, [this] { return FPending == 0; });
    else
      FChanged.wait(lock, [this, ticket] { return FStarted == ticket; });
  }
  // The thread has no caller to hand a failure to.
  try {
    deliver([this, ticket] { MarkStarted(ticket); });
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, std::string("Error occurs OnTerminate event: ") + e.what());
  } catch (...) {
    GlobalLogger().Log(this, llError, "Error occurs OnTerminate event.");
  }
  // A notice that was not handled (the delivery failed before) lets the
  // next one go all the same.
  MarkStarted(ticket);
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
