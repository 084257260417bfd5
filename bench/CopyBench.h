#pragma once
// The copy part of the benchmark: the clip rewrapped into Matroska by
// `vconv convert --copy`, measured against real time.
#include <string>

struct TCopyBenchOptions {
  int Seconds = 30;  // the clip of the engine's part
  int Runs = 3;
  std::string Dir;
  std::string Vconv;
};

// Prints the median wall time, CPU time and peak memory of the copy in the
// engine part's columns, its speed against real time and whether it holds
// the goal; false when a run failed (the reason is printed).
bool RunCopyBenchmark(const TCopyBenchOptions& options);
