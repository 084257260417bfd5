/*
 * Times a rewrap of the benchmark clip into Matroska by `vconv convert --copy`, repeated Runs
 * times. The clip is made or reused first, and its duration is read. Each run writes into a fresh
 * folder, and all runs append to one log. Medians of wall time, CPU time and peak memory are
 * printed, along with the speed against real time.
 */
#include "CopyBench.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "BenchClip.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "MyUtils.h"

namespace {

// Copying reads and writes the packets and decodes nothing: a 30-s clip
// must take well under a second.
constexpr double RealTimeGoal = 100.0;

}  // namespace

bool RunCopyBenchmark(const TCopyBenchOptions& options) {
  // Example: Dir/clip-30s.mp4, so clips of different lengths are kept apart.
  const std::string clip = StrFormat("%s/clip-%ds.mp4", options.Dir.c_str(), options.Seconds);
  std::string error;
  TClipFacts facts;
  if (!EnsureBenchClip(clip, options.Seconds, error) || !ReadClipFacts(clip, facts, error)) {
    std::fprintf(stderr, "vconv_bench: the copy clip cannot be had: %s\n", error.c_str());
    return false;
  }
  const std::string folder = options.Dir + "/copy-out";
  const std::string log = options.Dir + "/copy.log";
  std::printf("\ncopy:         %s (%.2f s) to Matroska, vconv convert --copy --format MKV\n", clip.c_str(),
              facts.Duration);
  // Flushed so the heading appears before the per-run lines on standard error.
  std::fflush(stdout);
  // Removed only once: RunChild appends, so the log keeps every run.
  std::remove(log.c_str());
  std::vector<double> wall, cpu, peak;
  for (int run = 1; run <= options.Runs; ++run) {
    std::error_code ignored;
    // A fresh folder each time, or the output name would be numbered on.
    std::filesystem::remove_all(folder, ignored);
    TChildFigures figures;
    if (!RunChild({options.Vconv, "convert", "--copy", "--format", "MKV", "--jobs", "1", "-o", folder, clip}, log,
                  figures)) {
      std::fprintf(stderr, "vconv_bench: the copy failed (%s), see %s\n", ChildFailure(figures).c_str(), log.c_str());
      return false;
    }
    std::fprintf(stderr, "run %d/%d %-12s wall %8.3f s  cpu %8.3f s  peak %7.1f MiB\n", run, options.Runs, "copy",
                 figures.WallSeconds, figures.CpuSeconds, figures.PeakMiB);
    wall.push_back(figures.WallSeconds);
    cpu.push_back(figures.CpuSeconds);
    peak.push_back(figures.PeakMiB);
  }
  // With an even Runs the median averages the middle two. With none it is 0, which makes the speed
  // 0 and the goal MISSED.
  const double wallSeconds = Median(wall);
  std::printf("%-14s %9s %9s %10s\n", "side", "wall s", "cpu s", "peak MiB");
  std::printf("%-14s %9.3f %9.3f %10.1f\n", "copy, MKV", wallSeconds, Median(cpu), Median(peak));
  // Example: a 30 s clip copied in 0.2 s runs at 150 times real time.
  const double speed = wallSeconds > 0 ? facts.Duration / wallSeconds : 0;
  std::printf("goal: copy at least %.0fx real time:              %s (%.0fx real time)\n", RealTimeGoal,
              speed >= RealTimeGoal ? "held" : "MISSED", speed);
  // A missed speed goal is printed but does not make the result false; only a failed run does.
  return true;
}
