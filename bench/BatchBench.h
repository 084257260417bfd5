#pragma once
// The batch part of the benchmark: four clips converted by `vconv convert`
// with the "MKV" tab's settings, one, two and four files at a time.
#include <string>

struct TBatchBenchOptions {
  int Seconds = 10;
  int Runs = 3;
  std::string Dir;
  std::string Vconv;
};

// Prints the median wall time, CPU time and peak memory of each job count;
// false when a run failed (the reason is printed).
bool RunBatchBenchmark(const TBatchBenchOptions& options);
