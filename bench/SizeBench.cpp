/*
 * Checks that `vconv convert --target-size` writes files of the size asked for. Each tab that
 * takes a size converts a talking-head, a sport and a noise clip at 0.5, 1 and 2 MB.
 * RunSizeBenchmark writes each clip if needed and runs the child with its own log for each case.
 * It then measures the file written and prints one row per case. When a run fails, SizeNamed reads
 * the log for a refusal that names a needed size. MissWasSaid reads it for a completed outcome
 * that tells the user of a miss.
 */
#include "SizeBench.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchClip.h"
#include "ChildRun.h"
#include "MyUtils.h"

namespace {

constexpr double SizesMB[] = {0.5, 1, 2};
// A fraction: a case holds when its deviation in percent is at most SizeGoal * 100, that is 5 %.
constexpr double SizeGoal = 0.05;  // within 5 % of the size asked for
// The tabs that take a target size.
constexpr const char* SizeFormats[] = {"MKV", "MP4", "WEBM", "AVI", "WMV"};

// The outcome line of a size missed names it ("completed: 输出为 …"): the
// user was told rather than left with a silent success.
bool MissWasSaid(const std::string& log) {
  // Any line holding ": completed: " counts. It is read only for a case that missed its size.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(": completed: ") != std::string::npos) return true;
  return false;
}

// The size a refused file's outcome line names, before the start
// ("skipped: …") or after the first pass ("failed: … 这个文件至少需要
// 0.6 MB。…"); empty for any other failure.
std::string SizeNamed(const std::string& log) {
  static const std::string before = "这个文件至少需要 ";
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(before);
    // Only failed or skipped outcome lines that also contain the phrase count. The first such line
    // wins.
    const bool refused = line.find(": failed: ") != std::string::npos || line.find(": skipped: ") != std::string::npos;
    if (!refused || at == std::string::npos) continue;
    const size_t start = at + before.size();
    // The number runs up to the next space, so "… 0.6 MB。" gives "0.6". With no space after it,
    // the rest of the line is taken.
    return line.substr(start, line.find(' ', start) - start);
  }
  return std::string();
}

}  // namespace

bool RunSizeBenchmark(const TSizeBenchOptions& options) {
  std::printf("\ntarget size:  clips of %d s, 640x360, each tab, vconv convert --target-size (MB of 1024 KiB)\n",
              options.Seconds);
  std::printf("%-6s %-14s %9s %9s %8s %8s %s\n", "tab", "clip", "asked MB", "got MB", "off %", "wall s",
              "goal (5 %)");
  bool allHeld = true;
  for (const char* format : SizeFormats) {
    for (const TClipContent content : {ccTalkingHead, ccSport, ccNoise}) {
      const std::string clip =
          StrFormat("%s/size-clip-%d-%ds.mp4", options.Dir.c_str(), static_cast<int>(content), options.Seconds);
      std::string error;
      // A clip that cannot be had stops the whole benchmark with false.
      if (!EnsureContentClip(clip, options.Seconds, content, error)) {
        std::fprintf(stderr, "vconv_bench: the %s clip cannot be written: %s\n", ClipContentNames[content],
                     error.c_str());
        return false;
      }
      for (const double size : SizesMB) {
        const std::string out = StrFormat("%s/size-out", options.Dir.c_str());
        std::error_code ignored;
        // The output folder is emptied before each run, so the listing below sees only what this
        // run wrote. Removal errors are ignored.
        std::filesystem::remove_all(out, ignored);
        const std::string log =
            StrFormat("%s/size-%s-%d-%.1f.log", options.Dir.c_str(), format, static_cast<int>(content), size);
        // Clearing the log means the scans below find no older run's outcome lines.
        std::remove(log.c_str());
        TChildFigures figures;
        const std::vector<std::string> command{options.Vconv, "convert", "--format", format, "--target-size",
                                               StrFormat("%.1f", size), "-o", out, clip};
        // Both a refusal and any other failure make the result false, then move on to the next
        // size.
        if (!RunChild(command, log, figures)) {
          if (const std::string named = SizeNamed(log); !named.empty())
            std::printf("%-6s %-14s %9.1f %9s %8s %8.2f REFUSED (the user is told it needs %s MB)\n", format,
                        ClipContentNames[content], size, "-", "-", figures.WallSeconds, named.c_str());
          else
            std::printf("%-6s %-14s %9.1f failed (%s), see %s\n", format, ClipContentNames[content], size,
                        ChildFailure(figures).c_str(), log.c_str());
          allHeld = false;
          continue;
        }
        double got = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out, ignored))
          got = static_cast<double>(entry.file_size()) / (1024.0 * 1024.0);
        // The deviation in percent: asked 2, got 2.08 gives +4.0 and holds; asked 0.5, got 0.53
        // gives +6.0 and misses.
        const double off = (got / size - 1) * 100;
        const bool held = std::fabs(off) <= SizeGoal * 100;
        allHeld = allHeld && held;
        std::printf("%-6s %-14s %9.1f %9.3f %+8.1f %8.2f %s\n", format, ClipContentNames[content], size, got, off,
                    figures.WallSeconds, held ? "held" : MissWasSaid(log) ? "MISSED (the user is told)" : "MISSED");
        std::fflush(stdout);
      }
    }
  }
  return allHeld;
}
