/*
 * Times `vconv convert` on a batch of links to one generated clip, once for each job count in
 * JobCounts, repeating each count `options.Runs` times and keeping each count's figures in its own
 * TBatchSide. The clip and MakeInputs must both succeed before any run starts. A count whose run
 * fails records the reason in Failure and is skipped in later rounds. The report prints each
 * count's medians, then each count's median wall time divided by the one-job median, which comes
 * from sides[0] because JobCounts starts at 1.
 */
#include "BatchBench.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BenchClip.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "MyUtils.h"

namespace {

constexpr int BatchFiles = 4;
constexpr int JobCounts[] = {1, 2, 4};

// One job count's state: where its outputs and log go, the figures of each finished run, and a
// failure reason that stays empty until a run fails.
struct TBatchSide {
  int Jobs;
  std::string OutputFolder;
  std::string Log;
  std::vector<TChildFigures> Runs;
  std::string Failure;
};

// The batch's inputs: links to one clip under names of their own, so that
// each output gets its file's name.
bool MakeInputs(const std::string& clip, const std::string& folder, std::vector<std::string>& inputs) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (int k = 1; k <= BatchFiles; ++k) {
    const std::string input = StrFormat("%s/input-%d.mp4", folder.c_str(), k);
    // Removing an old name first lets link succeed on a rerun; the error is ignored because the
    // name may not exist yet.
    std::filesystem::remove(input, error);
    // A hard link is tried first, and a symbolic link only when the hard link fails; the batch
    // stops if both fail.
    if (link(clip.c_str(), input.c_str()) != 0 && symlink(clip.c_str(), input.c_str()) != 0) {
      std::fprintf(stderr, "vconv_bench: cannot link %s: %s\n", input.c_str(), std::strerror(errno));
      return false;
    }
    inputs.push_back(input);
  }
  return true;
}

// The member pointer picks which figure to take the median of, e.g. &TChildFigures::PeakMiB.
double MedianOf(const TBatchSide& side, double TChildFigures::*member) {
  std::vector<double> values;
  for (const TChildFigures& run : side.Runs) values.push_back(run.*member);
  return Median(values);
}

}  // namespace

bool RunBatchBenchmark(const TBatchBenchOptions& options) {
  const std::string clip = StrFormat("%s/batch-clip-%ds.mp4", options.Dir.c_str(), options.Seconds);
  std::string error;
  if (!EnsureBenchClip(clip, options.Seconds, error)) {
    std::fprintf(stderr, "vconv_bench: the batch clip cannot be written: %s\n", error.c_str());
    return false;
  }
  std::vector<std::string> inputs;
  if (!MakeInputs(clip, options.Dir + "/batch-in", inputs)) return false;

  std::vector<TBatchSide> sides;
  for (const int jobs : JobCounts)
    sides.push_back({jobs, StrFormat("%s/batch-out-%d", options.Dir.c_str(), jobs),
                     StrFormat("%s/batch-%d.log", options.Dir.c_str(), jobs), {}, {}});
  std::printf("\nbatch:        %d clips of %d s (%s), \"MKV\" tab, vconv convert --jobs 1, 2 and 4\n", BatchFiles,
              options.Seconds, clip.c_str());
  std::fflush(stdout);

  for (TBatchSide& side : sides) std::remove(side.Log.c_str());
  const double loadBefore = LoadAverage();
  // Each round runs every job count once in turn, rather than one count's runs back to back, so
  // load changes on the machine touch every count.
  for (int run = 1; run <= options.Runs; ++run)
    for (TBatchSide& side : sides) {
      if (!side.Failure.empty()) continue;
      std::error_code ignored;
      // Fresh outputs each time, or the names would be numbered on.
      std::filesystem::remove_all(side.OutputFolder, ignored);
      std::vector<std::string> command{options.Vconv, "convert", "--jobs", std::to_string(side.Jobs), "-o",
                                       side.OutputFolder};
      command.insert(command.end(), inputs.begin(), inputs.end());
      TChildFigures figures;
      if (!RunChild(command, side.Log, figures)) {
        side.Failure = ChildFailure(figures);
        std::fprintf(stderr, "vconv_bench: batch --jobs %d failed (%s), see %s\n", side.Jobs, side.Failure.c_str(),
                     side.Log.c_str());
        continue;
      }
      std::fprintf(stderr, "run %d/%d batch --jobs %d wall %8.3f s  cpu %8.3f s  peak %7.1f MiB\n", run,
                   options.Runs, side.Jobs, figures.WallSeconds, figures.CpuSeconds, figures.PeakMiB);
      side.Runs.push_back(figures);
    }

  std::printf("load average: %.2f before the batch runs, %.2f after\n", loadBefore, LoadAverage());
  std::printf("\n%-14s %9s %9s %10s\n", "batch", "wall s", "cpu s", "peak MiB");
  bool allRan = true;
  for (const TBatchSide& side : sides) {
    if (!side.Failure.empty()) {
      std::printf("--jobs %-7d failed (%s), see %s\n", side.Jobs, side.Failure.c_str(), side.Log.c_str());
      allRan = false;
      continue;
    }
    std::printf("--jobs %-7d %9.3f %9.3f %10.1f\n", side.Jobs, MedianOf(side, &TChildFigures::WallSeconds),
                MedianOf(side, &TChildFigures::CpuSeconds), MedianOf(side, &TChildFigures::PeakMiB));
  }
  // The ratios below need a median for every count, which a failed count does not have.
  if (!allRan) return false;
  // Each count's wall time against one file at a time: below 1 is a gain.
  const double oneAtATime = MedianOf(sides[0], &TChildFigures::WallSeconds);
  // Example: a one-job median of 20 s and a four-job median of 12 s prints "jobs 4 / 1" as 0.600.
  for (size_t k = 1; k < sides.size(); ++k)
    std::printf("%-14s %9.3f\n", StrFormat("jobs %d / 1", sides[k].Jobs).c_str(),
                MedianOf(sides[k], &TChildFigures::WallSeconds) / oneAtATime);
  return true;
}
