#pragma once
// The input being converted into a joined output (its segment), and the
// output streams the loop serves meanwhile. Selected only through the task's
// SelectSegment (CustomFFmpeg.cpp), which the loop calls as it starts and at
// each switch to the next input (MainLoop.cpp); read by the loop, the
// decoding, the frame output and the progress reports on the run's thread.
#include <cstdint>

class TActiveSegment {
public:
  // Without a joined output every one of streamCount streams is served;
  // with one, the perSegment streams of the segment.
  void Select(int32_t segment, bool join, int32_t perSegment, int32_t streamCount) {
    FSegment = segment;
    if (!join) {
      FFirst = 0;
      FLast = streamCount - 1;
    } else {
      FFirst = segment * perSegment;
      FLast = FFirst + perSegment - 1;
    }
  }

  int32_t Segment() const { return FSegment; }
  // The served streams, First to Last inclusive; none while Last < First.
  int32_t First() const { return FFirst; }
  int32_t Last() const { return FLast; }

private:
  int32_t FSegment = 0;
  int32_t FFirst = 0;
  int32_t FLast = -1;
};
