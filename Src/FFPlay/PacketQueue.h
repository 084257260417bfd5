#pragma once
// A queue of demuxed packets between the read thread and one decoder.
// Besides real packets it carries two markers: the flush marker (a
// discontinuity: the decoder drops what it holds, the serial advances) and
// the empty packet that asks a decoder to give out its delayed frames at the
// end of the input.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "AVPtr.h"

enum TPacketKind : uint8_t { pkData, pkFlush, pkDrain };

struct TQueuedPacket {
  AVPacketPtr Packet;  // empty for the markers
  TPacketKind Kind = pkData;
  int Serial = 0;
};

class TPacketQueue {
public:
  // Every packet counts with its size plus this, so a stream of tiny packets
  // still fills the byte limit.
  static constexpr int NodeOverhead = 80;

  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Takes the packet's data over (the packet is left blank). False when the
  // queue is aborted or the packet could not be allocated.
  bool Put(AVPacket* packet);
  bool PutFlush();
  bool PutDrain();
  // 1 with a packet, 0 when empty and not blocking, -1 when aborted.
  int Get(TQueuedPacket& out, bool block);

  // Clears the abort flag and puts the flush marker.
  void Start();
  void Abort();
  void Flush();

  bool Aborted() const;
  int NbPackets() const;
  int64_t Size() const;
  // Some packet with data is waiting (markers do not count).
  bool HoldsData() const;
  int Serial() const;

private:
  bool PutNode(TQueuedPacket node);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TQueuedPacket> FNodes;
  int64_t FSize = 0;
  int FDataPackets = 0;
  int FSerial = 0;
  bool FAborted = true;
};
