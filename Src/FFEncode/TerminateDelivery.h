#pragma once
// The threads that hand terminate notices to the application. A notice
// raised in the main thread must not be delivered by the worker that ends
// (it may be the main thread's own wait that ends it), so each notice gets a
// short thread of its own. The owner counts them and waits for every one
// before it goes, and the end-of-batch notice waits until every notice posted
// before it has been delivered, so it never overtakes one.
#include <condition_variable>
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

  // Counts the notice as pending at once and delivers it on a new thread.
  void Post(std::function<void()> deliver);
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

  void Spawn(std::function<void()> deliver, bool afterPending);
  void Deliver(TDeliveryThread* self, const std::function<void()>& deliver, bool afterPending);
  // Joins the threads that have ended.
  void ReapEnded();
  // Waits until the condition holds (checked under FLock), serving the
  // main-thread calls on the main thread.
  void WaitUntil(const std::function<bool()>& condition);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  int FPending = 0;
  int FLive = 0;
  std::list<TDeliveryThread> FThreads;
};
