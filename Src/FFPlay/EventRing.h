#pragma once
// The events a player delivers to its host, in a ring of 10 slots: a burst
// of one kind coalesces to its newest value, and when the host falls behind
// the oldest slot is dropped, so a busy main thread sees fewer, fresher
// positions instead of a growing backlog.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

enum TRingEventKind : uint8_t { rkNone, rkPosition, rkState, rkStopThread };

struct TRingEvent {
  TRingEventKind Kind = rkNone;
  int64_t Value = 0;  // the position, or the state's ordinal
};

class TEventRing {
public:
  static constexpr int SlotCount = 10;

  void Put(TRingEventKind kind, int64_t value);
  // The oldest event, or kind rkNone when the ring is empty.
  TRingEvent Get();
  // Waits until the ring holds an event or the time passes; true when it does.
  bool WaitNotEmpty(std::chrono::milliseconds timeout);
  void Clear();

private:
  std::mutex FLock;
  std::condition_variable FNotEmpty;
  TRingEvent FSlots[SlotCount];
  int FWrite = 0;  // one past the slot written last
  int FRead = 0;
  bool FEmpty = true;
};
