/*
 * A clock reading is the pts last set plus the wall time since, scaled by speed; paused or unset
 * reads return the stored pts.
 */
#include "FFPlay/Clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "LavApi.h"

double ClockNow() { return lav::av_gettime_relative() / 1000000.0; }

void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

double TClock::Get(bool paused) const {
  std::lock_guard<std::mutex> guard(FLock);
  if (paused || FPts == NoClock) return FPts;
  const double now = ClockNow();
  // FDrift+now equals FPts plus the elapsed time, less (1-speed) of it: set at 5 s two seconds
  // ago, speed 0.9 gives 6.8.
  return FDrift + now - (now - FLastUpdated) * (1.0 - FSpeed);
}

void TClock::Set(double pts, double now) {
  std::lock_guard<std::mutex> guard(FLock);
  FPts = pts;
  FLastUpdated = now;
  FDrift = pts - now;
}

void TClock::SyncTo(double t, bool paused) {
  const double current = Get(paused);
  if (current == NoClock || std::fabs(current - t) > 10.0) Set(t, ClockNow());
}

double TClock::Pts() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPts;
}

double TClock::Drift() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDrift;
}

void TClock::SetSpeed(double speed, bool paused) {
  const double current = Get(paused);
  // Re-anchors at the current reading so the new speed scales only time from now on.
  if (current != NoClock) Set(current, ClockNow());
  std::lock_guard<std::mutex> guard(FLock);
  FSpeed = speed;
}

double TClock::Speed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSpeed;
}

void TClock::SetUnset() {
  std::lock_guard<std::mutex> guard(FLock);
  FPts = NoClock;
  FDrift = 0.0;
}
