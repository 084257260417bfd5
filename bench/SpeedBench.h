#pragma once
// The speed part of the benchmark: every video tab converts the clip at the
// same asked bit rate with each "编码速度", through `vconv run` and the
// option text the builder makes. Each result gets its time, its size, its
// video bit rate against the asked one and its SSIM against the clip, and
// "快速" is held against "标准" where the encoder has a faster setting.
#include <string>

struct TSpeedBenchOptions {
  std::string Clip;  // the clip, already written
  int Runs = 1;
  int Threads = 1;
  std::string Dir;
  std::string Vconv;
};

// Prints the table and the goals; false when a run failed or a goal was
// missed (the reason is printed).
bool RunSpeedBenchmark(const TSpeedBenchOptions& options);
