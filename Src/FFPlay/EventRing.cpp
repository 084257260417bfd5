/*
 * Keeps player events in a fixed ring under one mutex: Put merges a repeat of the newest kind or
 * drops the oldest slot when full, Get takes from the read end, and WaitNotEmpty sleeps on the
 * condition Put signals.
 */
#include "FFPlay/EventRing.h"

namespace {
int Next(int index) { return (index + 1) % TEventRing::SlotCount; }
int Previous(int index) { return (index + TEventRing::SlotCount - 1) % TEventRing::SlotCount; }
}  // namespace

void TEventRing::Put(TRingEventKind kind, int64_t value) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The newest slot; with FWrite 0 it wraps to slot 9. It is only read when the ring is not
    // empty.
    TRingEvent& last = FSlots[Previous(FWrite)];
    if (!FEmpty && last.Kind == kind) {
      last.Value = value;
    } else {
      // A full ring gives up its oldest slot for the new event.
      if (!FEmpty && FWrite == FRead) FRead = Next(FRead);
      FSlots[FWrite] = TRingEvent{kind, value};
      FWrite = Next(FWrite);
      FEmpty = false;
    }
  }
  FNotEmpty.notify_all();
}

TRingEvent TEventRing::Get() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FEmpty) return TRingEvent{};
  TRingEvent event = FSlots[FRead];
  FSlots[FRead] = TRingEvent{};
  FRead = Next(FRead);
  FEmpty = FRead == FWrite;
  return event;
}

bool TEventRing::WaitNotEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  return FNotEmpty.wait_for(lock, timeout, [&] { return !FEmpty; });
}

void TEventRing::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  for (TRingEvent& slot : FSlots) slot = TRingEvent{};
  FWrite = FRead = 0;
  FEmpty = true;
}
