/*
 * Chooses how many files a batch converts at once, and reads the load average that choice weighs.
 */
#include "FilesAtOnce.h"

#include <cstdlib>

#include <algorithm>

int FilesAtOnce(int stored, int processors, double loadAverage) {
  processors = std::max(processors, 1);
  if (stored > 0) return std::min(stored, processors);
  if (processors < 2 || loadAverage >= processors) return 1;
  return 2;
}

double OneMinuteLoadAverage() {
  double load = -1;
  // Fewer than one sample read means the load could not be read.
  if (getloadavg(&load, 1) < 1) return -1;
  return load;
}
