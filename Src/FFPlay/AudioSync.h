#pragma once
// Keeps the sound in step with a master clock other than its own: when the
// audio clock runs ahead of or behind the master on average, each decoded
// frame is stretched or squeezed by a few samples (at most 10 %) so the
// difference melts away without audible jumps.
#include <cmath>

class TAudioSync {
public:
  // Frames whose difference to the master is averaged before correcting.
  static constexpr int AverageFrames = 20;
  // Beyond this many seconds apart the clocks are not compared at all.
  static constexpr double NoSyncSeconds = 10.0;

  // Starts over; the device's buffer lasts bufferSeconds, and differences
  // smaller than twice that are not worth correcting.
  void Reset(double bufferSeconds);
  // The number of samples the frame of `samples` should become, given the
  // difference audio clock minus master clock in seconds (NaN when either
  // is unknown) and the frame's sample rate.
  int WantedSamples(int samples, double difference, int sampleRate);

private:
  // The weight of the past in the running average: after AverageFrames
  // frames a difference has faded to 1 %.
  const double FAverageCoef = std::exp(std::log10(0.01) / AverageFrames);
  double FThreshold = 0.0;
  double FCumulated = 0.0;
  int FCount = 0;
};
