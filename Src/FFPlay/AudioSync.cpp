/*
 * Turns each difference between the audio and master clocks into a sample count. Unknown
 * differences, and those beyond NoSyncSeconds, are ignored; the first AverageFrames differences
 * only build the running average; later ones correct only past Reset's threshold.
 */
#include "FFPlay/AudioSync.h"

#include <algorithm>

void TAudioSync::Reset(double bufferSeconds) {
  FThreshold = 2.0 * bufferSeconds;
  FCumulated = 0.0;
  FCount = 0;
}

int TAudioSync::WantedSamples(int samples, double difference, int sampleRate) {
  if (std::isnan(difference)) return samples;
  if (std::fabs(difference) >= NoSyncSeconds) {
    // A jump (a seek, a broken timestamp): start averaging afresh.
    FCumulated = 0.0;
    FCount = 0;
    return samples;
  }
  FCumulated = difference + FAverageCoef * FCumulated;
  if (FCount < AverageFrames) {
    ++FCount;
    return samples;
  }
  const double average = FCumulated * (1.0 - FAverageCoef);
  if (std::fabs(average) < FThreshold) return samples;
  // At 44100 Hz, 1024 samples with the audio 0.01 s ahead become 1024+441=1465, clamped to 1126.
  const int wanted = samples + static_cast<int>(difference * sampleRate);
  return std::clamp(wanted, samples * 90 / 100, samples * 110 / 100);
}
