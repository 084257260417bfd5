#pragma once
// The threads that hand terminate notices to the application. A notice
// raised in the main thread must not be delivered by the worker that ends
// (it may be the main thread's own wait that ends it), so each notice gets a
// short thread of its own. The owner counts them and waits for every one
// before it goes, and the end-of-batch notice waits until every notice posted
// before it has been delivered, so it never overtakes one. Notices reach the
// application in the order they were posted: each waits until the one before
// it has started (not finished: a handler may show a modal box meanwhile).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class TTerminateDelivery {
public:
  TTerminateDelivery() = default;
  // Waits for every delivery thread (see WaitAll).
  ~TTerminateDelivery();
  TTerminateDelivery(const TTerminateDelivery&) = delete;
  TTerminateDelivery& operator=(const TTerminateDelivery&) = delete;

  // Delivers a notice; calls `started` once when the application begins to
  // handle it (or when it will not be handled), which lets the next one go.
  using TDeliverFunc = std::function<void(const std::function<void()>& started)>;

  // Counts the notice as pending at once and delivers it on a new thread.
  void Post(TDeliverFunc deliver);
  // Delivers on a new thread once no posted notice is pending any more.
  void PostLast(std::function<void()> deliver);

  // Notices posted with Post and not yet delivered.
  int Pending() const;
  // Delivery threads that have not finished.
  int Live() const;

  // Waits until no notice posted with Post is pending. On the main thread
  // the main-thread calls are served meanwhile.
  void WaitUntilDelivered();
  // Waits until every delivery thread has finished and joins them. On the
  // main thread the main-thread calls are served meanwhile: the threads may
  // be waiting for one.
  void WaitAll();

private:
  struct TDeliveryThread {
    std::thread Thread;
    bool Ended = false;
  };

  void Spawn(TDeliverFunc deliver, bool afterPending);
  void Deliver(TDeliveryThread* self, const TDeliverFunc& deliver, bool afterPending, int64_t ticket);
  // The notice with this ticket has started; the next may go.
  void MarkStarted(int64_t ticket);
  // Joins the threads that have ended.
  void ReapEnded();
  // Waits until the condition holds (checked under FLock), serving the
  // main-thread calls on the main thread.
  void WaitUntil(const std::function<bool()>& condition);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  int FPending = 0;
  int FLive = 0;
  // Tickets in posting order; the notices before FStarted have started.
  int64_t FNextTicket = 0;
  int64_t FStarted = 0;
  std::list<TDeliveryThread> FThreads;
};
