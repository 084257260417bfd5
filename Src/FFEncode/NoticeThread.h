#pragma once
// The one thread of an encoder that hands the facts of its batch to the
// application: a task has ended, the batch has ended. Facts are handled one
// at a time, in the order they were posted, whichever thread posted them; a
// task's end only posts, so a worker never waits for the application.
//
// A thread that runs a batch itself (StartTask without workers) holds the
// queue meanwhile and handles the facts in its own thread, between its
// tasks; the notice thread leaves the queue alone until it is released.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TNoticeThread {
public:
  TNoticeThread() = default;
  // Closes (see Close).
  ~TNoticeThread();
  TNoticeThread(const TNoticeThread&) = delete;
  TNoticeThread& operator=(const TNoticeThread&) = delete;

  // Queues a fact; the thread starts with the first one.
  void Post(std::function<void()> fact);

  // The calling thread takes over the queue until Release; HandleHere
  // handles what it holds in that thread.
  void Hold();
  void HandleHere();
  void Release();

  // Waits until every posted fact is handled, then ends the thread and
  // joins it. On the main thread the main-thread calls are served meanwhile:
  // a fact may be waiting for one.
  void Close();

private:
  void Loop();
  // The next fact for this thread, taken from the queue; empty when none is.
  std::function<void()> Take(bool forHolder);
  void Handle(const std::function<void()>& fact);
  void Done();

  // Guards everything below.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
  int FHandling = 0;  // facts taken and not yet handled
  bool FClosing = false;
  std::thread::id FHolder;  // none: the notice thread handles the queue
  std::thread FThread;
};
