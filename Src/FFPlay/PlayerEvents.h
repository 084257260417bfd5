#pragma once
// The play thread's own event queue. Each player has one, so several
// players in a process never take each other's refresh or quit requests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

enum TPlayerEventKind : uint8_t { peQuit, peRefresh, peRedraw, peResize, peRefilter };

struct TPlayerEvent {
  TPlayerEventKind Kind = peQuit;
  int Width = 0;  // peResize
  int Height = 0;
};

class TPlayerEventQueue {
public:
  void Push(TPlayerEvent event);
  // False when nothing arrived within the time.
  bool Wait(TPlayerEvent& event, std::chrono::milliseconds timeout);
  void Clear();

private:
  std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<TPlayerEvent> FEvents;
};

// A flag threads wait for: set, reset, wait with a time-out.
class TSignal {
public:
  explicit TSignal(bool initial = false) : FSet(initial) {}
  void Set();
  void Reset();
  bool IsSet();
  bool Wait(std::chrono::milliseconds timeout);

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet;
};
