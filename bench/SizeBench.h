#pragma once
// The target-size part of the benchmark: three kinds of clip (a talking
// head, sport, noise) converted by `vconv convert --target-size` on each tab
// that offers it, at three sizes each, the size asked for against the size
// written.
#include <string>

struct TSizeBenchOptions {
  int Seconds = 10;
  std::string Dir;
  std::string Vconv;
};

// Prints a line per clip and size; false when a run failed or an output
// missed its size by more than 5 %.
bool RunSizeBenchmark(const TSizeBenchOptions& options);
