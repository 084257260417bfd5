#include "SpeedBench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "BenchClip.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "LavApi.h"
#include "MyUtils.h"
#include "PictureCompare.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"

namespace {

// The asked rate, the builder's default.
constexpr int AskedKbit = 800;
// Over the whole file the video rate stays this close to the asked one,
// except with "快速" which may trade the rate for time.
constexpr double RateTolerance = 0.10;
// "快速" takes at most this share of "标准"'s time.
constexpr double FastShare = 0.5;

// One tab and speed pair. Runs gathers the figures of each successful pass. A non-empty Failure
// stops later passes and puts the row among the failures. Facts and Ssim are filled after all
// passes.
struct TSpeedRun {
  TOutputFormat Format;
  TEncodeSpeed Speed;
  std::string Output;
  std::string Log;
  std::vector<TChildFigures> Runs;
  std::string Failure;
  TClipFacts Facts;
  double Ssim = 0;
};

// The median of the wall times over the passes that succeeded.
double MedianWall(const TSpeedRun& run) {
  std::vector<double> values;
  for (const TChildFigures& figures : run.Runs) values.push_back(figures.WallSeconds);
  return Median(values);
}

double MedianCpu(const TSpeedRun& run) {
  std::vector<double> values;
  for (const TChildFigures& figures : run.Runs) values.push_back(figures.CpuSeconds);
  return Median(values);
}

// The same settings are rebuilt wherever option text is needed, so texts built for the same format
// and speed can be compared.
TOutputSettings SettingsOf(TOutputFormat format, TEncodeSpeed speed, int threads, const std::string& dir) {
  TOutputSettings settings;
  settings.Format = format;
  settings.Speed = speed;
  settings.ProcessorCount = threads;
  settings.VideoBitRate = std::to_string(AskedKbit);
  settings.OutputFolder = dir;
  // The clip runs at 25 pictures a second.
  settings.TVNorm = 1;
  return settings;
}

// Indexes the words by the speed's value.
std::string SpeedWord(TEncodeSpeed speed) {
  static const char* const words[] = {"fast", "normal", "best"};
  return words[speed];
}

// Within 80 of 800: 870 is kept, 890 is not.
bool RateKept(double kbit) {
  return std::fabs(kbit - AskedKbit) <= AskedKbit * RateTolerance;
}

}  // namespace

bool RunSpeedBenchmark(const TSpeedBenchOptions& options) {
  TClipFacts clipFacts;
  std::string error;
  if (!ReadClipFacts(options.Clip, clipFacts, error)) {
    std::fprintf(stderr, "vconv_bench: %s\n", error.c_str());
    return false;
  }
  std::vector<TSpeedRun> runs;
  for (int f = 0; f < OutputFormatCount; ++f) {
    const auto format = static_cast<TOutputFormat>(f);
    // MP4 has MKV's encoder and rate control; its figures would repeat them.
    if (!FormatHasVideo(format) || format == ofMP4) continue;
    for (const TEncodeSpeed speed : {esFast, esNormal, esBest}) {
      const TOutputSettings settings = SettingsOf(format, speed, options.Threads, options.Dir);
      TSpeedRun run{format, speed, {}, {}, {}, {}, {}, 0};
      // The name-check lambda returns false for every name it is given.
      run.Output = BuildOutputFileName(settings, options.Dir + "/speed-" + SpeedWord(speed) + ".mp4",
                                       [](const std::string&) { return false; });
      run.Log = run.Output + ".log";
      runs.push_back(run);
    }
  }

  std::printf("\nspeed: each video tab at -b:v %dk, the three speeds (MP4 repeats MKV's encoder)\n", AskedKbit);
  // Logs are cleared once, before the first pass, not between passes.
  for (TSpeedRun& run : runs) std::remove(run.Log.c_str());
  const double loadBefore = LoadAverage();
  // The passes are the outer loop, so each pass goes once through every tab and speed before the
  // next pass starts.
  for (int pass = 1; pass <= options.Runs; ++pass)
    for (TSpeedRun& run : runs) {
      if (!run.Failure.empty()) continue;
      const TOutputSettings settings = SettingsOf(run.Format, run.Speed, options.Threads, options.Dir);
      std::vector<std::string> command = {options.Vconv, "run", options.Clip, run.Output};
      std::istringstream words(BuildOptionText(settings, 0));
      for (std::string word; words >> word;) command.push_back(word);
      // The previous pass's output is removed before the conversion is run again.
      std::remove(run.Output.c_str());
      TChildFigures figures;
      if (!RunChild(command, run.Log, figures)) {
        run.Failure = ChildFailure(figures);
        std::fprintf(stderr, "vconv_bench: %s %s failed (%s), see %s\n", OutputFormatNames[run.Format],
                     EncodeSpeedItems[run.Speed], run.Failure.c_str(), run.Log.c_str());
        continue;
      }
      std::fprintf(stderr, "run %d/%d %-5s %-6s wall %8.3f s  cpu %8.3f s\n", pass, options.Runs,
                   OutputFormatNames[run.Format], SpeedWord(run.Speed).c_str(), figures.WallSeconds,
                   figures.CpuSeconds);
      run.Runs.push_back(figures);
    }

  // Other work stretches wall times but hardly CPU times: on a busy
  // machine the speed goal is judged on CPU time.
  const bool busy = loadBefore > 0.5;
  std::printf("\nload average: %.2f before the runs, %.2f after%s\n", loadBefore, LoadAverage(),
              busy ? " (a busy machine: the speed goal compares CPU times)" : "");
  bool ok = true;
  std::printf("\n%-5s %-8s %9s %9s %9s %12s %8s %7s\n", "tab", "speed", "wall s", "cpu s", "MiB", "video kbit/s",
              "vs asked", "SSIM");
  for (TSpeedRun& run : runs) {
    // Facts are read only for runs that have not failed; a read error becomes the run's failure.
    if (run.Failure.empty() && !ReadClipFacts(run.Output, run.Facts, error)) run.Failure = error;
    // A picture comparison that fails leaves the rate to judge: no SSIM (-1).
    if (run.Failure.empty() && !AverageSsim(options.Clip, run.Output, 1280, 720, run.Ssim, error)) {
      std::fprintf(stderr, "vconv_bench: SSIM of %s: %s\n", run.Output.c_str(), error.c_str());
      run.Ssim = -1;
    }
    if (!run.Failure.empty()) {
      std::printf("%-5s %-8s failed: %s\n", OutputFormatNames[run.Format], SpeedWord(run.Speed).c_str(),
                  run.Failure.c_str());
      ok = false;
      continue;
    }
    // For example, 1,000,000 video bytes over 10 s give 800 kbit/s. A zero duration prints 0.
    const double kbit = run.Facts.Duration > 0 ? run.Facts.VideoBytes * 8.0 / run.Facts.Duration / 1000.0 : 0;
    std::printf("%-5s %-8s %9.2f %9.2f %9.2f %12.0f %+7.1f%% %7.4f\n", OutputFormatNames[run.Format],
                SpeedWord(run.Speed).c_str(), MedianWall(run), MedianCpu(run),
                static_cast<double>(FileSizeByName(run.Output)) / (1024.0 * 1024.0), kbit,
                (kbit / AskedKbit - 1.0) * 100.0, run.Ssim);
  }
  // Any failed run ends the benchmark here, before any goal is judged.
  if (!ok) return false;

  std::printf("\n");
  for (const TSpeedRun& run : runs) {
    const double kbit = run.Facts.VideoBytes * 8.0 / run.Facts.Duration / 1000.0;
    const TOutputSettings settings = SettingsOf(run.Format, run.Speed, options.Threads, options.Dir);
    // A disc's standard fixes its own rate; "快速" may trade the rate.
    if (run.Speed == esFast || BuildOptionText(settings, 0).find("-target") != std::string::npos) continue;
    std::printf("goal: %-4s %-6s video rate within 10 %% of %dk:   %s\n", OutputFormatNames[run.Format],
                SpeedWord(run.Speed).c_str(), AskedKbit, RateKept(kbit) ? "held" : "MISSED");
  }
  // Runs were added fast, normal, best for each format, so a fast run followed by a normal run of
  // the same format forms a pair.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    const TSpeedRun& fast = runs[i];
    const TSpeedRun& normal = runs[i + 1];
    if (fast.Format != normal.Format || fast.Speed != esFast || normal.Speed != esNormal) continue;
    const TOutputSettings a = SettingsOf(fast.Format, esFast, options.Threads, options.Dir);
    const TOutputSettings b = SettingsOf(fast.Format, esNormal, options.Threads, options.Dir);
    // For example, fast 3 s against normal 8 s gives 0.375, which holds against 0.5.
    const double share = busy ? MedianCpu(fast) / MedianCpu(normal) : MedianWall(fast) / MedianWall(normal);
    // When both speeds build the same option text, the share is only printed, not judged.
    if (BuildOptionText(a, 0) == BuildOptionText(b, 0)) {
      std::printf("goal: %-4s fast at least twice as fast as normal: no faster setting (%.2f of the time)\n",
                  OutputFormatNames[fast.Format], share);
      continue;
    }
    std::printf("goal: %-4s fast at least twice as fast as normal: %s (%.2f of the %s time; wall %.2f, cpu %.2f)\n",
                OutputFormatNames[fast.Format], share <= FastShare ? "held" : "MISSED", share, busy ? "CPU" : "wall",
                MedianWall(fast) / MedianWall(normal), MedianCpu(fast) / MedianCpu(normal));
  }
  return true;
}
