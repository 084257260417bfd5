/*
 * Measures how much video rate other codecs need to match H.264's quality. The clip is first
 * encoded as H.264 at the reference rate to get a target SSIM. RateForSsim then runs a few encodes
 * for each codec in Goals, and each next rate follows from the SSIMs of the last two tries,
 * interpolated in log-rate. Encode runs each encode through vconv in a child process, then reads
 * the file's video bytes and SSIM. RunCodecBenchmark prints the rows and judges each goal.
 */
#include "CodecBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "BenchClip.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "MyUtils.h"
#include "PictureCompare.h"

namespace {

// Also sets where the search starts (half, 400) and its upper clamp (four times, 3200).
constexpr int ReferenceKbit = 800;
// Encodes per codec at most, and how close to the reference's SSIM a rate
// counts as found.
constexpr int MaxTries = 5;
constexpr double SsimTolerance = 0.0005;

// A share of 0 turns that check off, because RunCodecBenchmark only tests shares above 0.
struct TGoal {
  TVideoCodec Codec;
  double BitShare;   // of H.264's 800 kbit/s at most; 0 for none
  double TimeShare;  // of H.264's time at most; 0 for none
};
// VP9 has no goals: it is measured and printed but never judged.
const TGoal Goals[] = {{vcH265, 0.80, 0}, {vcAV1, 0.70, 1.2}, {vcVP9, 0, 0}};

// One encode of the clip at a rate.
struct TTry {
  // Kbit is the requested rate and VideoKbit the rate measured from the file. The search
  // interpolates on measured rates but repeats requested ones.
  int Kbit = 0;
  double Ssim = 0;
  double VideoKbit = 0;
  TChildFigures Figures;
};

std::string CodecWord(TVideoCodec codec) {
  // Indexed by the codec value, so the order must follow TVideoCodec.
  static const char* const words[] = {"h264", "h265", "av1", "vp9"};
  return words[codec];
}

bool Encode(const TCodecBenchOptions& options, TVideoCodec codec, int kbit, TTry& result, std::string& error) {
  TOutputSettings settings;
  settings.Format = ofMKV;
  settings.VideoCodec = codec;
  settings.Speed = esNormal;
  settings.ProcessorCount = options.Threads;
  settings.VideoBitRate = std::to_string(kbit);
  // One file per codec, removed before each encode, so stale output from an earlier try is never
  // measured.
  const std::string output = options.Dir + "/codec-" + CodecWord(codec) + ".mkv";
  std::vector<std::string> command = {options.Vconv, "run", options.Clip, output};
  std::istringstream words(BuildOptionText(settings, 0));
  // The option text is split at whitespace into separate arguments, because the child is started
  // without a shell.
  for (std::string word; words >> word;) command.push_back(word);
  std::remove(output.c_str());
  result.Kbit = kbit;
  if (!RunChild(command, output + ".log", result.Figures)) {
    error = ChildFailure(result.Figures) + ", see " + output + ".log";
    return false;
  }
  TClipFacts facts;
  if (!ReadClipFacts(output, facts, error) || !AverageSsim(options.Clip, output, 1280, 720, result.Ssim, error))
    return false;
  // Example: 3,000,000 bytes over 30 s give 800 kbit/s. An unknown duration gives 0.
  result.VideoKbit = facts.Duration > 0 ? facts.VideoBytes * 8.0 / facts.Duration / 1000.0 : 0;
  std::fprintf(stderr, "%-5s at %5dk: SSIM %.4f, %6.0f kbit/s, wall %7.2f s, cpu %7.2f s\n", CodecWord(codec).c_str(),
               kbit, result.Ssim, result.VideoKbit, result.Figures.WallSeconds, result.Figures.CpuSeconds);
  return true;
}

// The rate, between two tries, at which the SSIM reaches the target, the
// SSIM taken as linear in the logarithm of the rate.
double RateBetween(const TTry& a, const TTry& b, double target) {
  // Equal SSIMs give no slope, so the lower rate is taken.
  if (std::fabs(b.Ssim - a.Ssim) < 1e-9) return std::min(a.VideoKbit, b.VideoKbit);
  const double t = (target - a.Ssim) / (b.Ssim - a.Ssim);
  // Both rates must be positive for the logarithms. Example: 400 kbit/s at 0.95 and 800 at 0.97
  // with target 0.96 give t = 0.5, which yields about 566. A t outside 0..1 extrapolates.
  return std::exp(std::log(a.VideoKbit) + t * (std::log(b.VideoKbit) - std::log(a.VideoKbit)));
}

// The video rate the codec needs for the target SSIM: encodes from half the
// reference rate, each next rate where the last two tries point to.
bool RateForSsim(const TCodecBenchOptions& options, TVideoCodec codec, double target, double& kbit, TTry& nearest,
                 std::string& error) {
  std::vector<TTry> tries;
  int next = ReferenceKbit / 2;
  for (int n = 0; n < MaxTries; ++n) {
    TTry result;
    if (!Encode(options, codec, next, result, error)) return false;
    tries.push_back(result);
    if (std::fabs(result.Ssim - target) <= SsimTolerance) break;
    double guess;
    if (tries.size() == 1)
      guess = result.Ssim < target ? next * 1.6 : next * 0.6;
    else
      guess = RateBetween(tries[tries.size() - 2], tries.back(), target) * next / std::max(result.VideoKbit, 1.0);
    next = std::clamp(static_cast<int>(std::lround(guess)), 50, 4 * ReferenceKbit);
    // Asking for a rate again would repeat an encode, so the search stops.
    if (std::any_of(tries.begin(), tries.end(), [next](const TTry& t) { return t.Kbit == next; })) break;
  }
  // The two tries on either side of the target, else the two nearest.
  std::sort(tries.begin(), tries.end(), [](const TTry& a, const TTry& b) { return a.Ssim < b.Ssim; });
  const auto above = std::find_if(tries.begin(), tries.end(), [target](const TTry& t) { return t.Ssim >= target; });
  if (tries.size() == 1) {
    kbit = tries.front().VideoKbit;
  } else if (above == tries.begin()) {
    kbit = RateBetween(tries[0], tries[1], target);
  } else if (above == tries.end()) {
    kbit = RateBetween(tries[tries.size() - 2], tries.back(), target);
  } else {
    kbit = RateBetween(*(above - 1), *above, target);
  }
  // The time and memory reported for a codec come from this try, not from an encode at the
  // interpolated rate.
  nearest = *std::min_element(tries.begin(), tries.end(), [target](const TTry& a, const TTry& b) {
    return std::fabs(a.Ssim - target) < std::fabs(b.Ssim - target);
  });
  return true;
}

}  // namespace

bool RunCodecBenchmark(const TCodecBenchOptions& options) {
  std::printf("\ncodecs: the video rate each codec needs at \"标准\" for H.264's SSIM at %dk\n", ReferenceKbit);
  const double loadBefore = LoadAverage();
  std::string error;
  TTry reference;
  // Without the reference there is no target, so the whole part ends here. Later codec failures
  // only mark the result false and move on.
  if (!Encode(options, vcH264, ReferenceKbit, reference, error)) {
    std::printf("h264 failed: %s\n", error.c_str());
    return false;
  }
  struct TRow {
    TGoal Goal;
    double Kbit = 0;
    TTry Nearest;
  };
  std::vector<TRow> rows;
  bool ok = true;
  for (const TGoal& goal : Goals) {
    TRow row{goal, 0, {}};
    if (!RateForSsim(options, goal.Codec, reference.Ssim, row.Kbit, row.Nearest, error)) {
      std::printf("%s failed: %s\n", CodecWord(goal.Codec).c_str(), error.c_str());
      ok = false;
      continue;
    }
    rows.push_back(row);
  }
  // A one-minute load above 0.5 before the runs makes wall times unreliable, so the time goal
  // switches to CPU time.
  const bool busy = loadBefore > 0.5;
  std::printf("\nload average: %.2f before the runs, %.2f after%s\n", loadBefore, LoadAverage(),
              busy ? " (a busy machine: the time goal compares CPU times)" : "");
  std::printf("\n%-5s %12s %9s %8s %9s %9s %9s\n", "codec", "video kbit/s", "of h264", "SSIM", "wall s", "cpu s",
              "MiB");
  std::printf("%-5s %12.0f %8.0f%% %8.4f %9.2f %9.2f %9.1f\n", "h264", reference.VideoKbit, 100.0, reference.Ssim,
              reference.Figures.WallSeconds, reference.Figures.CpuSeconds, reference.Figures.PeakMiB);
  for (const TRow& row : rows)
    std::printf("%-5s %12.0f %8.0f%% %8.4f %9.2f %9.2f %9.1f\n", CodecWord(row.Goal.Codec).c_str(), row.Kbit,
                100.0 * row.Kbit / reference.VideoKbit, row.Nearest.Ssim, row.Nearest.Figures.WallSeconds,
                row.Nearest.Figures.CpuSeconds, row.Nearest.Figures.PeakMiB);
  std::printf("\n");
  for (const TRow& row : rows) {
    const std::string codec = CodecWord(row.Goal.Codec);
    if (row.Goal.BitShare > 0) {
      // Example: 600 against 800 kbit/s gives 0.75, within H.265's 0.80.
      const double share = row.Kbit / reference.VideoKbit;
      const bool held = share <= row.Goal.BitShare;
      ok = ok && held;
      std::printf("goal: %-4s in at most %.0f %% of h264's bits: %s (%.0f %%)\n", codec.c_str(),
                  row.Goal.BitShare * 100, held ? "held" : "MISSED", share * 100);
    }
    if (row.Goal.TimeShare > 0) {
      const double share = busy ? row.Nearest.Figures.CpuSeconds / reference.Figures.CpuSeconds
                                : row.Nearest.Figures.WallSeconds / reference.Figures.WallSeconds;
      const bool held = share <= row.Goal.TimeShare;
      ok = ok && held;
      std::printf("goal: %-4s in at most %.1f times h264's %s time: %s (%.2f)\n", codec.c_str(), row.Goal.TimeShare,
                  busy ? "CPU" : "wall", held ? "held" : "MISSED", share);
    }
  }
  return ok;
}
