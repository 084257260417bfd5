#pragma once
// The MPEG-family encoders' two-pass rate control (MPEG-1/2/4, WMV, H.263)
// refuses a rate below what the first pass's pictures take at the coarsest
// quantiser, and this library version then frees its rate expression twice
// and aborts the whole process. The floor is read from the first pass's
// statistics beforehand, so that such a rate is raised to one it accepts.
#include <cstdint>
#include <string>

// The factors that make an I or B picture's quantiser limit from a P
// picture's (the encoder context's i/b_quant_factor and _offset).
struct TQuantFactors {
  float IFactor = -0.8f;
  float IOffset = 0;
  float BFactor = 1.25f;
  float BOffset = 1.25f;
};

// The least bit rate, in bit/s, at which the statistics' pictures fit at
// quantiser qmax, `picturesPerSecond` of them a second; 0 for a text that
// is not such statistics.
int64_t PassTwoFloorBitRate(const std::string& statistics, double picturesPerSecond, int qmax,
                            const TQuantFactors& factors);
