#pragma once
// What a run counts as it goes, and what its progress reports remember from
// one report to the next. The task holds one of each as a private member;
// both live on the run's thread only (the worker, or the caller's thread of
// a run in place), so nothing here takes a lock.
#include <array>
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

// The run's counters. Written by the run through the operations below:
// - packet bytes, duplicated and dropped frames: FrameOutput.cpp (as packets
//   go to the muxer and as pictures meet the output's frame rate);
// - extradata bytes: TranscodeSetup.cpp (as each encoder opens);
// - flow: Decoding.cpp (frames into the graphs), FrameOutput.cpp (frames out
//   of the graphs, packets written) and MainLoop.cpp (packets read).
// Read by the progress reports (Progress.cpp), the video statistics
// (FrameOutput.cpp) and the loop's stall watch (MainLoop.cpp).
class TRunCounters {
public:
  // Bytes of a packet of the type going to the muxer; types other than
  // video, audio and subtitle are not counted.
  void CountPacket(AVMediaType type, int64_t bytes) {
    if (type == AVMEDIA_TYPE_VIDEO)
      FVideoBytes += bytes;
    else if (type == AVMEDIA_TYPE_AUDIO)
      FAudioBytes += bytes;
    else if (type == AVMEDIA_TYPE_SUBTITLE)
      FSubtitleBytes += bytes;
  }
  // The global headers of an opened encoder.
  void CountExtradata(int64_t bytes) { FExtradataBytes += bytes; }
  // A picture dropped to keep the output's frame rate, or count copies of a
  // picture added for it: the reports hear of the change.
  void CountDrop() {
    ++FDropCount;
    ++FDupDropChanges;
  }
  void CountDups(int32_t count) {
    FDupCount += count;
    ++FDupDropChanges;
  }
  // A picture dropped because its duplication was too large: counted, but
  // the error already said so, so it is no change the reports announce.
  void CountRefusedDup() { ++FDropCount; }
  // A packet read, a frame into or out of a graph, a packet written.
  void CountFlow() { ++FFlowCount; }

  int64_t VideoBytes() const { return FVideoBytes; }
  int64_t AudioBytes() const { return FAudioBytes; }
  int64_t SubtitleBytes() const { return FSubtitleBytes; }
  int64_t ExtradataBytes() const { return FExtradataBytes; }
  int32_t DupCount() const { return FDupCount; }
  int32_t DropCount() const { return FDropCount; }
  // Rises with each announced change of the duplicate or drop count.
  uint64_t DupDropChanges() const { return FDupDropChanges; }
  // Rises with anything that moves through the run: a loop that sees it
  // stand still is waiting for nothing.
  uint64_t FlowCount() const { return FFlowCount; }

private:
  int64_t FVideoBytes = 0;
  int64_t FAudioBytes = 0;
  int64_t FSubtitleBytes = 0;
  int64_t FExtradataBytes = 0;
  int32_t FDupCount = 0;
  int32_t FDropCount = 0;
  uint64_t FDupDropChanges = 0;
  uint64_t FFlowCount = 0;
};

// What the progress reports remember between two reports. Written only by
// Progress.cpp.
class TReportHistory {
public:
  static constexpr size_t QpSlots = 52;

  // A report other than the last is due once interval microseconds have
  // passed since the previous one; the first call only starts the clock.
  bool ReportDue(int64_t now, int64_t interval) {
    if (FLastReportTime == -1) {
      FLastReportTime = now;
      return false;
    }
    if (now - FLastReportTime < interval) return false;
    FLastReportTime = now;
    return true;
  }

  // Counts a reported quantiser; one outside the slots is not counted.
  void CountQp(int qp) {
    if (qp >= 0 && qp < static_cast<int>(QpSlots)) ++FQpHistogram[static_cast<size_t>(qp)];
  }
  int32_t QpCount(size_t qp) const { return FQpHistogram[qp]; }

  // True once for each new value of the counters' DupDropChanges.
  bool TakeDupDropChange(uint64_t changes) {
    if (changes == FDupDropChangesSeen) return false;
    FDupDropChangesSeen = changes;
    return true;
  }

private:
  int64_t FLastReportTime = -1;  // microseconds; -1: no report yet
  std::array<int32_t, QpSlots> FQpHistogram{};
  uint64_t FDupDropChangesSeen = 0;
};
