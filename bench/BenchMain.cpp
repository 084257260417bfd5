// vconv_bench: converts a generated clip with the engine (through
// `vconv run` and the "MKV" option text) and with the minimal loop of
// bench_minimal_loop, each side several times in a process of its own, and
// prints the median wall time, CPU time and peak memory of both.
//
// The "MP4" and "WEBM" tabs' texts (as the option builder makes them) are
// run on the same clip beside it: MP4 should cost what MKV costs, since the
// encoder is the same, and WEBM at "快速" should convert at least at real
// time. "快速" is the speed that may trade the rate for it; the other two
// keep the rate at a fraction of real time (the speed part shows them).
//
// Then it copies the clip into Matroska with `vconv convert --copy`, which
// must run at least 100 times faster than real time.
//
// Then it converts a batch of four clips with `vconv convert` one, two and
// four files at a time, three kinds of clip to three target sizes each, and
// then the clip with each tab's three speeds (SpeedBench), and last the bit
// rate each codec needs for H.264's look (CodecBench). `--part` runs one of
// the six alone.
//
//   vconv_bench [--seconds S] [--batch-seconds S] [--size-seconds S] [--runs R] [--threads N]
//               [--dir DIR] [--vconv PATH] [--loop PATH] [--part all|engine|copy|batch|size|speed|codec]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BatchBench.h"
#include "CopyBench.h"
#include "BenchClip.h"
#include "BenchStats.h"
#include "SizeBench.h"
#include "ChildRun.h"
#include "FFLoad.h"
#include "LavApi.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "SpeedBench.h"
#include "CodecBench.h"

namespace {

// The engine's goals against the practical limit.
constexpr double WallTimeGoal = 0.05;   // at most 5 % slower
constexpr double PeakMemoryGoal = 50.0;  // at most 50 MiB more
// "MP4" against "MKV": the same encoder, so at most 5 % slower.
constexpr double Mp4WallTimeGoal = 0.05;

struct TBenchOptions {
  int Seconds = 30;
  int BatchSeconds = 10;
  int SizeSeconds = 10;
  int Runs = 3;
  int Threads = 0;
  std::string Dir = BENCH_WORK_DIR;
  std::string Vconv = BENCH_VCONV;
  std::string Loop = BENCH_MINIMAL_LOOP;
  std::string Part = "all";
};

struct TSide {
  const char* Name;
  std::vector<std::string> Command;
  std::string Output;
  std::string Log;
  std::vector<TChildFigures> Runs;
  std::string Failure;  // why a run failed; the side then runs no more
};

double MedianOf(const TSide& side, double TChildFigures::*member) {
  std::vector<double> values;
  for (const TChildFigures& run : side.Runs) values.push_back(run.*member);
  return Median(values);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a log, for a failure report.
std::string Tail(const std::string& text, int lines) {
  size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// The engine side runs once `vconv run` exists: its usage text names it.
bool EngineAvailable(const TBenchOptions& options, std::string& why) {
  if (access(options.Vconv.c_str(), X_OK) != 0) {
    why = StrFormat("%s is missing", options.Vconv.c_str());
    return false;
  }
  const std::string log = options.Dir + "/engine-probe.log";
  std::remove(log.c_str());
  TChildFigures figures;
  RunChild({options.Vconv, "run"}, log, figures);
  if (!figures.Started) {
    why = figures.Error;
    return false;
  }
  if (ReadText(log).find("vconv run") == std::string::npos) {
    why = "vconv has no \"run\" command";
    return false;
  }
  return true;
}

bool ParseArguments(int argc, char** argv, TBenchOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--seconds")
      options.Seconds = std::atoi(value);
    else if (name == "--batch-seconds")
      options.BatchSeconds = std::atoi(value);
    else if (name == "--size-seconds")
      options.SizeSeconds = std::atoi(value);
    else if (name == "--runs")
      options.Runs = std::atoi(value);
    else if (name == "--threads")
      options.Threads = std::atoi(value);
    else if (name == "--dir")
      options.Dir = value;
    else if (name == "--vconv")
      options.Vconv = value;
    else if (name == "--loop")
      options.Loop = value;
    else if (name == "--part")
      options.Part = value;
    else
      return false;
  }
  const std::string& p = options.Part;
  if (p != "all" && p != "engine" && p != "copy" && p != "batch" && p != "size" && p != "speed" &&
      p != "codec")
    return false;
  return options.Seconds > 0 && options.BatchSeconds > 0 && options.SizeSeconds > 0 && options.Runs > 0 &&
         options.Threads >= 0;
}

std::string DescribeOutput(const std::string& path) {
  TClipFacts facts;
  std::string error;
  if (!ReadClipFacts(path, facts, error)) return "unreadable: " + error;
  return StrFormat("%s\n%14s %.2f s, %ld video + %ld audio packets, %.2f MiB", facts.Description.c_str(), "",
                   facts.Duration, facts.VideoPackets, facts.AudioPackets,
                   static_cast<double>(FileSizeByName(path)) / (1024.0 * 1024.0));
}

void PrintSide(const TSide& side) {
  std::printf("%-14s %9.3f %9.3f %10.1f\n", side.Name, MedianOf(side, &TChildFigures::WallSeconds),
              MedianOf(side, &TChildFigures::CpuSeconds), MedianOf(side, &TChildFigures::PeakMiB));
}

int RunBenchmark(const TBenchOptions& options) {
  if (mkdir(options.Dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vconv_bench: cannot create %s: %s\n", options.Dir.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string clip = StrFormat("%s/clip-%ds.mp4", options.Dir.c_str(), options.Seconds);
  std::string error;
  if (!EnsureBenchClip(clip, options.Seconds, error)) {
    std::fprintf(stderr, "vconv_bench: the clip cannot be written: %s\n", error.c_str());
    return 1;
  }
  TClipFacts clipFacts;
  if (!ReadClipFacts(clip, clipFacts, error)) {
    std::fprintf(stderr, "vconv_bench: %s\n", error.c_str());
    return 1;
  }

  // As the "MKV" tab builds it: a thread count only on a machine with more
  // than one processor; without it both sides' encoders use "auto".
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int threads = options.Threads > 0 ? options.Threads : processors;
  std::string optionText = " -b:a 64k -b:v 800k -c:v libx264 -pix_fmt yuv420p";
  if (threads > 1) optionText += StrFormat(" -threads %d", threads);
  optionText += " -sn";

  std::vector<TSide> sides;
  sides.push_back({"minimal loop",
                   {options.Loop, clip, options.Dir + "/minimal-loop.mkv", std::to_string(threads > 1 ? threads : 0)},
                   options.Dir + "/minimal-loop.mkv", options.Dir + "/minimal-loop.log", {}});
  std::string why;
  const bool engine = EngineAvailable(options, why);
  if (engine) {
    TSide side{"engine", {options.Vconv, "run", clip, options.Dir + "/engine.mkv"}, options.Dir + "/engine.mkv",
               options.Dir + "/engine.log", {}};
    // The words after OUTPUT, joined with blanks, are the option text.
    std::istringstream words(optionText);
    for (std::string word; words >> word;) side.Command.push_back(word);
    sides.push_back(side);
    // The other tabs with libx264 or VP9, as the option builder makes them.
    const struct {
      TOutputFormat Format;
      TEncodeSpeed Speed;
      const char* Name;
      const char* File;
    } tabs[] = {{ofMP4, esNormal, "MP4", "/engine.mp4"}, {ofWEBM, esFast, "WEBM fast", "/engine.webm"}};
    for (const auto& t : tabs) {
      TOutputSettings settings;
      settings.Format = t.Format;
      settings.Speed = t.Speed;
      settings.ProcessorCount = threads;
      const std::string output = options.Dir + t.File;
      TSide tab{t.Name, {options.Vconv, "run", clip, output}, output, output + ".log", {}};
      std::istringstream tabWords(BuildOptionText(settings, 0));
      for (std::string word; tabWords >> word;) tab.Command.push_back(word);
      sides.push_back(tab);
    }
  }

  std::printf("clip:         %s\n              %.2f s, %s (%ld video + %ld audio packets)\n", clip.c_str(),
              clipFacts.Duration, clipFacts.Description.c_str(), clipFacts.VideoPackets, clipFacts.AudioPackets);
  std::printf("option text:  \"%s\"\n", optionText.c_str());
  for (size_t i = 2; i < sides.size(); ++i) {
    std::string text;
    for (size_t w = 4; w < sides[i].Command.size(); ++w) text += " " + sides[i].Command[w];
    std::printf("%-13s \"%s\"\n", (sides[i].Name + std::string(":")).c_str(), text.c_str());
  }
  std::printf("runs:         %d per side, alternating; medians below\n", options.Runs);
  std::printf("machine:      %d processors; libavcodec %s, libavformat %s\n", processors,
              FFLoader().LoadedVersion(lkAVCodec).c_str(), FFLoader().LoadedVersion(lkAVFormat).c_str());
  std::fflush(stdout);

  for (TSide& side : sides) std::remove(side.Log.c_str());
  const double loadBefore = LoadAverage();
  // Alternating the sides spreads whatever else the machine does over both.
  for (int run = 1; run <= options.Runs; ++run)
    for (TSide& side : sides) {
      if (!side.Failure.empty()) continue;
      std::remove(side.Output.c_str());
      TChildFigures figures;
      if (!RunChild(side.Command, side.Log, figures)) {
        // A failing side stops, the other one still gets measured.
        side.Failure = ChildFailure(figures);
        std::fprintf(stderr, "vconv_bench: %s failed (%s), see %s:\n%s", side.Name, side.Failure.c_str(),
                     side.Log.c_str(), Tail(ReadText(side.Log), 10).c_str());
        continue;
      }
      std::fprintf(stderr, "run %d/%d %-12s wall %8.3f s  cpu %8.3f s  peak %7.1f MiB\n", run, options.Runs,
                   side.Name, figures.WallSeconds, figures.CpuSeconds, figures.PeakMiB);
      side.Runs.push_back(figures);
    }

  // Other work on the machine stretches wall times but hardly CPU times; the
  // load before the runs tells how far the wall figures can be trusted (the
  // load after them is mostly the benchmark's own).
  std::printf("\nload average: %.2f before the runs, %.2f after%s\n\n", loadBefore, LoadAverage(),
              loadBefore > 0.5 ? " (a busy machine: compare CPU times rather than wall times)" : "");

  // What each side wrote, so a difference in the work done shows.
  for (const TSide& side : sides)
    std::printf("%-14s %s\n", (side.Name + std::string(":")).c_str(),
                side.Failure.empty() ? DescribeOutput(side.Output).c_str()
                                     : StrFormat("failed (%s), see %s", side.Failure.c_str(), side.Log.c_str()).c_str());
  std::printf("\n%-14s %9s %9s %10s\n", "side", "wall s", "cpu s", "peak MiB");
  for (const TSide& side : sides)
    if (side.Failure.empty()) PrintSide(side);
  const bool failed = std::any_of(sides.begin(), sides.end(), [](const TSide& side) { return !side.Failure.empty(); });
  if (!engine) {
    std::printf("\nengine: not available yet (%s)\n", why.c_str());
    std::printf("goals: not measured\n");
    return failed ? 1 : 0;
  }
  if (failed) {
    std::printf("\ngoals: not measured\n");
    return 1;
  }
  const TSide& loop = sides[0];
  const TSide& eng = sides[1];
  const double wallRatio = MedianOf(eng, &TChildFigures::WallSeconds) / MedianOf(loop, &TChildFigures::WallSeconds);
  const double cpuRatio = MedianOf(eng, &TChildFigures::CpuSeconds) / MedianOf(loop, &TChildFigures::CpuSeconds);
  const double memoryRatio = MedianOf(eng, &TChildFigures::PeakMiB) / MedianOf(loop, &TChildFigures::PeakMiB);
  const double memoryMore = MedianOf(eng, &TChildFigures::PeakMiB) - MedianOf(loop, &TChildFigures::PeakMiB);
  std::printf("%-14s %9.3f %9.3f %10.3f   (peak memory %+.1f MiB)\n", "engine / loop", wallRatio, cpuRatio,
              memoryRatio, memoryMore);
  std::printf("\ngoal: wall time within 5 %% of the minimal loop:   %s (%+.1f %%)\n",
              wallRatio <= 1.0 + WallTimeGoal ? "held" : "MISSED", (wallRatio - 1.0) * 100.0);
  std::printf("goal: peak memory within 50 MiB of the minimal loop: %s (%+.1f MiB)\n",
              memoryMore <= PeakMemoryGoal ? "held" : "MISSED", memoryMore);
  for (size_t i = 2; i < sides.size(); ++i) {
    const TSide& tab = sides[i];
    const double wall = MedianOf(tab, &TChildFigures::WallSeconds);
    if (std::string(tab.Name) == "MP4") {
      const double ratio = wall / MedianOf(eng, &TChildFigures::WallSeconds);
      std::printf("goal: MP4 wall time within 5 %% of MKV:             %s (%+.1f %%, cpu %+.1f %%)\n",
                  ratio <= 1.0 + Mp4WallTimeGoal ? "held" : "MISSED", (ratio - 1.0) * 100.0,
                  (MedianOf(tab, &TChildFigures::CpuSeconds) / MedianOf(eng, &TChildFigures::CpuSeconds) - 1.0) * 100.0);
    } else {
      const double speed = clipFacts.Duration / wall;
      std::printf("goal: %s at least at real time:             %s (%.2fx real time)\n", tab.Name,
                  speed >= 1.0 ? "held" : "MISSED", speed);
    }
  }
  return 0;
}

// The clip the engine part converts, written when missing; empty with the
// reason printed when it cannot be.
std::string EngineClip(const TBenchOptions& options) {
  const std::string clip = StrFormat("%s/clip-%ds.mp4", options.Dir.c_str(), options.Seconds);
  std::string error;
  if ((mkdir(options.Dir.c_str(), 0755) != 0 && errno != EEXIST) || !EnsureBenchClip(clip, options.Seconds, error)) {
    std::fprintf(stderr, "vconv_bench: the clip cannot be written: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
    return std::string();
  }
  return clip;
}

int ThreadsOf(const TBenchOptions& options) {
  return options.Threads > 0 ? options.Threads : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The speed part on the engine part's clip.
bool RunSpeedPart(const TBenchOptions& options) {
  const std::string clip = EngineClip(options);
  return !clip.empty() && RunSpeedBenchmark({clip, options.Runs, ThreadsOf(options), options.Dir, options.Vconv});
}

// The codec part on the same clip.
bool RunCodecPart(const TBenchOptions& options) {
  const std::string clip = EngineClip(options);
  return !clip.empty() && RunCodecBenchmark({clip, ThreadsOf(options), options.Dir, options.Vconv});
}

}  // namespace

int main(int argc, char** argv) {
  TBenchOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: vconv_bench [--seconds S] [--batch-seconds S] [--runs R] [--threads N] [--dir DIR] [--vconv PATH] "
                 "[--loop PATH] [--part all|engine|copy|batch|size|speed|codec]\n");
    return 2;
  }
  RuntimeInit();
  int status = 1;
  TFFLoader& loader = FFLoader();
  loader.SetHookLog(false);
  loader.SetLibraryPath(ProgramFolder() + "LibAV");
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
  } else if (mkdir(options.Dir.c_str(), 0755) != 0 && errno != EEXIST) {
    // Every part writes its clips there, whichever runs alone.
    std::fprintf(stderr, "vconv_bench: %s cannot be made: %s\n", options.Dir.c_str(), std::strerror(errno));
  } else {
    lav::av_log_set_level(AV_LOG_WARNING);
    const auto part = [&options](const char* name) { return options.Part == "all" || options.Part == name; };
    status = part("engine") ? RunBenchmark(options) : 0;
    if (part("copy") && !RunCopyBenchmark({options.Seconds, options.Runs, options.Dir, options.Vconv})) status = 1;
    if (part("batch") && !RunBatchBenchmark({options.BatchSeconds, options.Runs, options.Dir, options.Vconv})) status = 1;
    if (part("size") && !RunSizeBenchmark({options.SizeSeconds, options.Dir, options.Vconv})) status = 1;
    if (part("speed") && !RunSpeedPart(options)) status = 1;
    if (part("codec") && !RunCodecPart(options)) status = 1;
  }
  RuntimeShutdown();
  return status;
}
