/*
 * Decides whether reading ahead may pause, from the summed byte size and each queue's packet
 * count.
 */
#include "FFPlay/ReadAhead.h"

#include <algorithm>

bool ReadAheadIsEnough(std::initializer_list<TQueueFill> queues, bool infiniteBuffer) {
  int64_t bytes = 0;
  for (const TQueueFill& queue : queues) bytes += queue.Bytes;
  if (!infiniteBuffer && bytes > MaxQueueBytes) return true;
  return std::all_of(queues.begin(), queues.end(), [](const TQueueFill& queue) {
    return !queue.Present || queue.Aborted || queue.Packets > EnoughPackets;
  });
}
