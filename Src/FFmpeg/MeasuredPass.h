#pragma once
// Two passes for a video encoder that keeps no statistics of its own (the
// AV1 encoder of "标准"): the first pass measures how far its rate control
// lands from the asked bit rate on this file, and the second asks for the
// rate that measurement says lands on the asked one. One line in the pass
// log carries the measurement from one pass to the other.
#include <cstdint>
#include <optional>
#include <string>

#include "LavApi.h"

struct TMeasuredPass {
  int64_t AskedBitRate = 0;  // bits a second the first pass asked for
  int64_t Bytes = 0;         // the video packets it made
  int64_t Frames = 0;
  AVRational FrameRate{0, 1};
};

// The log line of a first pass; empty when there is nothing to tell.
std::string MeasuredPassLine(const TMeasuredPass& pass);
// The measurement in a pass log; std::nullopt for a log of another kind
// (an encoder's own statistics) or a damaged line.
std::optional<TMeasuredPass> ReadMeasuredPass(const std::string& log);
// The bit rate the second pass asks for: the first pass's, scaled by how
// far it landed from it, within half and one and a half times it, since a
// rate control is not linear far from where it was measured.
int64_t SecondPassBitRate(const TMeasuredPass& pass);
