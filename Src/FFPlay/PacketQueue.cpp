/*
 * Keeps packets in a deque under one mutex, with a condition variable woken by each put and by
 * Abort. PutNode stamps each node with the current serial and adds its byte cost, and Get takes it
 * back. The queue starts aborted, so puts fail until Start runs.
 */
#include "FFPlay/PacketQueue.h"

bool TPacketQueue::PutNode(TQueuedPacket node) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FAborted) return false;
    // The flush marker takes the new serial itself, so it and every later packet share it: serial
    // 3 becomes 4 for the flush and its followers.
    if (node.Kind == pkFlush) ++FSerial;
    node.Serial = FSerial;
    if (node.Packet) {
      FSize += node.Packet->size;
      ++FDataPackets;
    }
    FSize += NodeOverhead;
    FNodes.push_back(std::move(node));
  }
  FChanged.notify_all();
  return true;
}

bool TPacketQueue::Put(AVPacket* packet) {
  TQueuedPacket node;
  node.Packet.reset(lav::av_packet_alloc());
  if (!node.Packet) {
    lav::av_packet_unref(packet);
    return false;
  }
  lav::av_packet_move_ref(node.Packet.get(), packet);
  return PutNode(std::move(node));
}

bool TPacketQueue::PutFlush() { return PutNode(TQueuedPacket{nullptr, pkFlush, 0}); }

bool TPacketQueue::PutDrain() { return PutNode(TQueuedPacket{nullptr, pkDrain, 0}); }

int TPacketQueue::Get(TQueuedPacket& out, bool block) {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (FAborted) return -1;
    if (!FNodes.empty()) {
      out = std::move(FNodes.front());
      FNodes.pop_front();
      // Subtracts the same cost PutNode added, so Size is back to 0 once the queue empties.
      FSize -= (out.Packet ? out.Packet->size : 0) + NodeOverhead;
      if (out.Packet) --FDataPackets;
      return 1;
    }
    if (!block) return 0;
    FChanged.wait(lock);
  }
}

void TPacketQueue::Start() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FAborted = false;
  }
  PutFlush();
}

void TPacketQueue::Abort() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FAborted = true;
  }
  FChanged.notify_all();
}

void TPacketQueue::Flush() {
  // dropped is declared before the guard, so it is destroyed after the guard; the packets are
  // freed outside the lock.
  std::deque<TQueuedPacket> dropped;
  std::lock_guard<std::mutex> guard(FLock);
  dropped.swap(FNodes);
  FSize = 0;
  FDataPackets = 0;
}

bool TPacketQueue::Aborted() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FAborted;
}

int TPacketQueue::NbPackets() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FNodes.size());
}

int64_t TPacketQueue::Size() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSize;
}

bool TPacketQueue::HoldsData() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDataPackets > 0;
}

int TPacketQueue::Serial() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSerial;
}
