#pragma once
// The playback clocks, in seconds. A clock keeps the time it was last set to
// and its drift from the monotonic wall clock, so reading it later adds the
// time that passed (scaled by its speed); while paused it stands still.
// Set by one thread and read by others, hence the lock.
#include <mutex>

// An unset clock value: the no-timestamp value as a double.
inline constexpr double NoClock = -9223372036854775808.0;

// Monotonic time in seconds.
double ClockNow();
// The waits of the playback's threads that poll.
void SleepMs(int milliseconds);

class TClock {
public:
  double Get(bool paused) const;
  // The time the clock shows now, read and drift taken together.
  void Set(double pts, double now);
  // Sets it to t when it differs by more than 10 seconds (or is unset).
  void SyncTo(double t, bool paused);
  double Pts() const;
  double Drift() const;
  // Keeps the current reading when the speed changes.
  void SetSpeed(double speed, bool paused);
  double Speed() const;
  // Forgets the time: the clock reads NoClock until it is set again.
  void SetUnset();

private:
  mutable std::mutex FLock;
  double FPts = NoClock;
  double FDrift = 0.0;
  double FLastUpdated = 0.0;
  double FSpeed = 1.0;
};
