#pragma once
// The I/O deadline of a conversion task: the time-outs of blocking reads
// and writes, the start of the blocking call under way, the stop flag, and
// the interrupt callbacks the task installs in every container and I/O
// context it opens. The callbacks end a blocking library call when it has
// lasted longer than its time-out, or when the operation was cancelled
// (start time set to 0). A stop ends a read at once, but not a write: the
// output is still to be finished.
//
// Who writes what:
// - the time-outs: the task's owner before the run (the encoder component,
//   the tests), through the task's accessors;
// - the start times: only a TArmed guard, on the thread that makes the
//   blocking call, for the length of the call; any thread may set 0 to
//   cancel the call under way (SetReadStartTime, SetWriteStartTime);
// - the abort flag: a stop request sets it (Abort, any thread; Threads.cpp),
//   the task's start clears it (ClearAbort), the main loop takes it when it ends
//   (TakeAbort) and sets it again for a run that a stop cut short
//   (MainLoop.cpp);
// - the read interrupt count: only the read callback.
// Everything is read by the callbacks, which run on the library's side of
// a blocking call while another thread may stop or cancel it.
#include <atomic>
#include <cstdint>

#include "LavApi.h"

class TIODeadline {
public:
  // The start time of no blocking call under way.
  static constexpr int64_t NotArmed = INT64_MAX;

  // logSender: the object the callbacks' log lines name (the task).
  explicit TIODeadline(const void* logSender);
  TIODeadline(const TIODeadline&) = delete;
  TIODeadline& operator=(const TIODeadline&) = delete;

  // Time-outs in milliseconds; 0 or less disables one. Default 30000 each.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int ms) { FReadTimeout = ms; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int ms) { FWriteTimeout = ms; }

  // Start of the blocking read or write under way (library clock,
  // microseconds); NotArmed when none.
  int64_t ReadStartTime() const { return FReadStartTime; }
  int64_t WriteStartTime() const { return FWriteStartTime; }
  // Setting a start time by hand is for tests of the callbacks; 0 cancels
  // the operation under way at the callback's next call (any thread).
  void SetReadStartTime(int64_t value) { FReadStartTime = value; }
  void SetWriteStartTime(int64_t value) { FWriteStartTime = value; }

  // A stop was requested: the read callback aborts every blocking read;
  // writes go on within their time-out so that the output gets its end.
  bool Aborted() const { return FAborted; }
  void Abort() { FAborted = true; }
  // The run starts without a stop pending, and takes the one it ended by.
  void ClearAbort() { FAborted = false; }
  bool TakeAbort() { return FAborted.exchange(false); }

  // How often the read callback interrupted a call: a probe goes on with
  // what it has when interrupted, so its caller compares before and after.
  uint32_t ReadInterruptCount() const { return FReadInterruptCount; }

  // The callbacks to install (opaque: this deadline).
  const AVIOInterruptCB& ReadInterrupt() const { return FReadInterrupt; }
  const AVIOInterruptCB& WriteInterrupt() const { return FWriteInterrupt; }

  // Times one blocking read or write for its scope: armed when made,
  // NotArmed again when it goes, whichever way the scope is left. Rearm
  // starts the time-out anew for the next blocking step of the same scope.
  class TArmed {
  public:
    explicit TArmed(std::atomic<int64_t>& start) : FStart(start) { Rearm(); }
    ~TArmed() { FStart = NotArmed; }
    TArmed(const TArmed&) = delete;
    TArmed& operator=(const TArmed&) = delete;
    void Rearm() { FStart = lav::av_gettime(); }

  private:
    std::atomic<int64_t>& FStart;
  };
  [[nodiscard]] TArmed ArmRead() { return TArmed(FReadStartTime); }
  [[nodiscard]] TArmed ArmWrite() { return TArmed(FWriteStartTime); }

private:
  static int ReadCallback(void* opaque) noexcept;
  static int WriteCallback(void* opaque) noexcept;

  const void* FLogSender;
  std::atomic<bool> FAborted{false};
  std::atomic<int32_t> FReadTimeout{30000};
  std::atomic<int32_t> FWriteTimeout{30000};
  std::atomic<int64_t> FReadStartTime{NotArmed};
  std::atomic<int64_t> FWriteStartTime{NotArmed};
  std::atomic<uint32_t> FReadInterruptCount{0};
  AVIOInterruptCB FReadInterrupt{};   // installed in every input container
  AVIOInterruptCB FWriteInterrupt{};  // installed in every output I/O context and the progress output
};
