#pragma once
// When the read thread has read far enough ahead and waits for the decoders.
#include <cstdint>
#include <initializer_list>

// The byte limit of all queues together, and the packets per queue that
// count as enough.
inline constexpr int64_t MaxQueueBytes = 15728640;
inline constexpr int EnoughPackets = 5;

struct TQueueFill {
  bool Present = false;  // the stream is being played
  bool Aborted = false;
  int Packets = 0;
  int64_t Bytes = 0;
};

// Enough when the queues together hold more than the byte limit (not
// counted with infinite buffering, for live sources that must not be held
// back), or when every played stream has more than a few packets waiting.
bool ReadAheadIsEnough(std::initializer_list<TQueueFill> queues, bool infiniteBuffer);
