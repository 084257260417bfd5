#pragma once
// The codec part of the benchmark: the bit rate each codec of "视频编码"
// needs at "标准" to look as good (by SSIM against the clip) as H.264 at
// "标准" does at 800 kbit/s, found by a few encodes of the clip through
// `vconv run`, with the time and peak memory of the encode at that rate.
#include <string>

struct TCodecBenchOptions {
  std::string Clip;  // the clip, already written
  int Threads = 1;
  std::string Dir;
  std::string Vconv;
};

// Prints the table and the goals (H.265 in at most 80 % and AV1 in at most
// 70 % of H.264's bits, AV1 in at most 1.2 times H.264's time); false when
// an encode failed or a goal was missed.
bool RunCodecBenchmark(const TCodecBenchOptions& options);
