// A target size: the rate and the smallest size worked out from the file,
// the size texts, one progress for both passes, and "vconv convert
// --target-size" run as a child: outputs within 5 % of the size asked for,
// and no statistics left behind, whether the batch completed or was stopped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "FFmpeg/MeasuredPass.h"
#include "FFmpeg/PassTwoFloor.h"
#include "MakeFixtures.h"
#include "MediaWriter.h"
#include "MyUtils.h"
#include "Jobs/TargetSize.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

constexpr double BytesPerMB = 1024.0 * 1024.0;

// Every statistics folder goes into the scratch folder the child is given
// as its temporary folder.
std::string PrivateTemporaryFolder() {
  const std::string folder = ScratchFolder("-tmp");
  setenv("TMPDIR", folder.c_str(), 1);
  return folder;
}

bool EmptyFolder(const std::string& folder) { return std::filesystem::is_empty(folder); }

}  // namespace

// A first pass that lands above or below the asked rate makes the second
// ask for less or more, in proportion, within half and one and a half
// times; a log of another kind or a damaged line is no measurement.
TEST(TargetSize, AMeasuredFirstPassCorrectsTheSecond) {
  const TMeasuredPass over{400000, 540000, 200, {25, 1}};  // 8 s, 540 kbit/s
  const std::optional<TMeasuredPass> read = ReadMeasuredPass(MeasuredPassLine(over));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Bytes, over.Bytes);
  EXPECT_EQ(SecondPassBitRate(*read), 400000LL * 400000 / 540000);
  EXPECT_EQ(SecondPassBitRate({400000, 50000, 200, {25, 1}}), 600000);  // landed at 50 kbit/s
  for (const char* log : {"", "#options crf=23\n", "measured-pass bit_rate=400000 bytes=0 frames=200 rate=25/1\n",
                          "measured-pass bit_rate=400000 bytes=5 frames=200 rate=25/0\n", "measured-pass bit_rate=x"})
    EXPECT_FALSE(ReadMeasuredPass(log)) << log;
}

// The smallest size leaves the picture its least rate; a tenth of a MB less
// does not, and the message names the smallest size.
TEST(TargetSize, TheSmallestSizeIsNamedWhenTheAskedOneIsTooSmall) {
  const TSizeBudget budgets[] = {
      {ofMKV, 60000000, 64}, {ofMP4, 60000000, 0}, {ofAVI, 600000000, 128}, {ofWMV, 3000000, 64}, {ofWEBM, 7200000000, 96},
  };
  for (const TSizeBudget& budget : budgets) {
    SCOPED_TRACE(budget.LengthUs);
    const double smallest = SmallestTargetSizeMB(budget);
    EXPECT_GE(TargetVideoKbit(smallest, budget), MinTargetVideoKbit);
    EXPECT_EQ(TargetSizeProblem(smallest, budget), "");
    if (smallest - 0.1 < MinTargetSizeMB) continue;
    EXPECT_LT(TargetVideoKbit(smallest - 0.1, budget), MinTargetVideoKbit) << "the smallest, to a tenth";
    EXPECT_EQ(TargetSizeProblem(smallest - 0.1, budget),
              StrFormat("目标大小 %.1f MB 太小，画面码率会低于 50 kbit/s；这个文件至少需要 %.1f MB", smallest - 0.1,
                        smallest));
  }
  EXPECT_EQ(TargetSizeProblem(25, {ofMKV, 0, 64}), "无法得知这个文件的长度，不能按目标大小转换，请改用码率");
  // 25 MB in 60 s: 3495 kbit/s in all, less the sound and the container's share.
  EXPECT_NEAR(TargetVideoKbit(25, {ofMKV, 60000000, 128}), 3495 * 0.995 - 128, 5);
  EXPECT_LT(TargetVideoKbit(1, {ofMKV, 60000000, 320}), 0) << "less than the sound alone";
}

// A first pass whose pictures need more than the size leaves: within 5 %
// of the size the file goes on at that rate; beyond, the message names the
// size the needed rate makes, which leaves the picture that rate.
TEST(TargetSize, APictureTooRichForTheSizeNamesTheSizeItNeeds) {
  const TSizeBudget budget{ofWMV, 10000000, 64};
  const int asked = TargetVideoKbit(0.5, budget);
  EXPECT_EQ(TargetSizeFloorProblem(0.5, budget, asked), "");
  EXPECT_EQ(TargetSizeFloorProblem(0.5, budget, asked * 104 / 100), "") << "4 % more rate, within the tolerance";
  const int needed = asked * 115 / 100;
  const double smallest = SmallestTargetSizeMB(budget, needed);
  EXPECT_GE(TargetVideoKbit(smallest, budget), needed);
  EXPECT_LT(TargetVideoKbit(smallest - 0.1, budget), needed) << "the smallest, to a tenth";
  EXPECT_EQ(TargetSizeFloorProblem(0.5, budget, needed),
            StrFormat("目标大小 0.5 MB 太小：第一遍分析表明，这个画面即使压缩到最粗，画面码率也至少需要 %d kbit/s；"
                      "这个文件至少需要 %.1f MB。请把目标大小改大、把画面尺寸改小，或把 WMV 改用 MKV 或 MP4（H.264）",
                      needed, smallest));
}

// Within 5 % either way nothing is said; beyond it the warning names the
// size asked and the size got, and which way it missed.
// A size too big for the picture is answered from the tab in use: another
// tab where H.264 is not offered, H.264 where it is, and on H.264 itself
// only the size and the picture are left to change.
TEST(TargetSize, AMissedSizeIsNamed) {
  const std::string tooBig = "输出为 1.20 MB，比目标大小 1.0 MB 大 20%：这个画面内容太复杂，编码器压不到这么小；";
  const struct {
    double AskedMB;
    double GotMB;
    TSizeBudget Budget;
    std::string Warning;
  } cases[] = {
      {1, 1.0, {ofAVI}, ""},
      {1, 1.049, {ofAVI}, ""},
      {1, 0.951, {ofAVI}, ""},
      {1, 1.2, {ofAVI}, tooBig + "请把目标大小改大、把画面尺寸改小，或把 AVI 改用 MKV 或 MP4（H.264）"},
      {1, 1.2, {ofWEBM, 0, 0, vcVP9}, tooBig + "请把目标大小改大、把画面尺寸改小，或把 WEBM 改用 MKV 或 MP4（H.264）"},
      {1, 1.2, {ofMKV, 0, 0, vcH265}, tooBig + "请把目标大小改大、把画面尺寸改小，或把 MKV 的视频编码由 H.265 改为 H.264"},
      {1, 1.2, {ofMP4, 0, 0, vcAV1}, tooBig + "请把目标大小改大、把画面尺寸改小，或把 MP4 的视频编码由 AV1 改为 H.264"},
      {1, 1.2, {ofMP4, 0, 0, vcH264}, tooBig + "MP4 的 H.264 已是最能压准大小的选择：请把目标大小改大，或把画面尺寸改小"},
      {25, 20, {ofMKV, 0, 0, vcH265}, "输出为 20.00 MB，比目标大小 25.0 MB 小 20%：这个画面内容简单，用不了这么多码率"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Warning);
    EXPECT_EQ(TargetSizeMissed(c.AskedMB, static_cast<int64_t>(c.GotMB * BytesPerMB), c.Budget), c.Warning);
  }
}

TEST(TargetSize, SizeTexts) {
  const std::pair<const char*, double> taken[] = {{"25", 25}, {"0.5", 0.5}, {"9.", 9}, {".5", 0.5}, {"100000", 100000}};
  for (const auto& [text, size] : taken) EXPECT_EQ(TargetSizeMBOf(text), size) << text;
  for (const char* refused : {"", "0", "0.05", "-1", "1e3", "25MB", " 25", "1.2.3", ".", "100001"})
    EXPECT_EQ(TargetSizeMBOf(refused), std::nullopt) << refused;
}

TEST(TargetSize, BothPassesMakeOneProgress) {
  TProgressInfo info;
  info.TotalTime = 4000000;
  info.OutputTime = 1000000;
  EXPECT_EQ(BothPassesProgress(info, 1).OutputTime, 1000000);
  EXPECT_EQ(BothPassesProgress(info, 1).TotalTime, 8000000);
  EXPECT_EQ(BothPassesProgress(info, 2).OutputTime, 5000000);
  info.TotalTime = 0;
  EXPECT_EQ(BothPassesProgress(info, 2).OutputTime, 1000000) << "an unknown length stays unknown";
}

// The noisy clip takes every bit it is given, so the size is the encoders'
// and the container's doing alone.
TEST(TargetSize, OutputsLandWithinFivePercent) {
  LoadSystemLibraries();
  const std::string temporary = PrivateTemporaryFolder();
  struct TCase {
    const char* Format;
    const char* Codec;
    const char* Size;
    const char* Extension;
  };
  // H.265 keeps its own statistics between the passes; AV1 keeps none, and
  // its second pass corrects the rate by where its first landed.
  const TCase cases[] = {
      {"MKV", "h264", "0.3", ".mkv"}, {"MP4", "h264", "0.6", ".mp4"}, {"WEBM", "vp9", "2", ".webm"},
      {"AVI", nullptr, "1", ".avi"},  {"WMV", nullptr, "1", ".wmv"},  {"MP4", "h265", "0.6", ".mp4"},
      {"MKV", "av1", "1", ".mkv"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + (c.Codec ? c.Codec : "") + " " + c.Size);
    const std::string out = ScratchFolder(std::string("-") + c.Format);
    std::vector<std::string> args{"convert", "--format", c.Format, "--target-size", c.Size, "-o", out};
    if (c.Codec) args.insert(args.end(), {"--video-codec", c.Codec});
    args.push_back(FixturePath(FixtureNoisyMp4));
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string output = out + "/noisy_(new)" + c.Extension;
    const double asked = std::stod(c.Size) * BytesPerMB;
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(output)), asked, asked * 0.05);
    EXPECT_TRUE(EmptyFolder(temporary)) << "the passes' statistics are gone";
  }
}

// The noise at its own size: its pictures fit a tenth of a MB at the
// coarsest quantiser, but the rate control still overshoots; the file is
// converted, and its outcome line says by how much it missed rather than a
// bare "completed".
TEST(TargetSize, AMissAfterTheSecondPassIsSaid) {
  LoadSystemLibraries();
  const std::string noisy = FixturePath(FixtureNoisyMp4);
  const std::string out = ScratchFolder("-out");
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "--format", "AVI", "--target-size", "0.1", "-o", out, noisy},
                 ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const double got = static_cast<double>(std::filesystem::file_size(out + "/noisy_(new).avi")) / BytesPerMB;
  ASSERT_GT(got, 0.105) << "the noise fits after all: the case needs a smaller size";
  EXPECT_EQ(run.Out, noisy + ": completed: " + TargetSizeMissed(0.1, static_cast<int64_t>(got * BytesPerMB), TSizeBudget{ofAVI}) + "\n");
}

// Enlarged, the noise takes far more than a tenth of a MB for these 3 s
// even at the coarsest quantiser: the file ends after its first pass with
// nothing written, and the reason names the size it needs; that size
// converts. (The rate control of the MPEG family refuses such a second pass
// itself, and the library then aborted the whole program on its way out.)
TEST(TargetSize, ASizeOutOfReachNamesTheSizeThatWorks) {
  LoadSystemLibraries();
  const std::string noisy = FixturePath(FixtureNoisyMp4);
  const struct {
    const char* Format;
    const char* Output;
  } cases[] = {{"AVI", "/noisy_(new).avi"}, {"WMV", "/noisy_(new).wmv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const auto convert = [&](const std::string& size, const std::string& out) {
      return RunProgram(VCONV_PROGRAM,
                        {"convert", "--format", c.Format, "--size", "640x480", "--target-size", size, "-o", out, noisy},
                        ScratchFolder("-run"));
    };
    const std::string tooSmall = ScratchFolder(std::string("-") + c.Format + "-0.1");
    const TRunResult refused = convert("0.1", tooSmall);
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    const std::regex reason(std::regex_replace(noisy, std::regex("[().]"), "\\$&") +
                            ": failed: 目标大小 0\\.1 MB 太小：第一遍分析表明.*这个文件至少需要 ([0-9.]+) MB。.*\n");
    std::smatch named;
    ASSERT_TRUE(std::regex_match(refused.Out, named, reason)) << refused.Out;
    EXPECT_TRUE(EmptyFolder(tooSmall)) << "nothing is written";

    const std::string enough = ScratchFolder(std::string("-") + c.Format + "-named");
    const TRunResult converted = convert(named[1].str(), enough);
    EXPECT_EQ(converted.ExitCode, 0) << converted.Err;
    EXPECT_EQ(converted.Out.rfind(noisy + ": completed", 0), 0u) << converted.Out;
    // So near the coarsest quantiser the rate control may run a few percent
    // over, which the outcome line then says.
    const double asked = std::stod(named[1].str()) * BytesPerMB;
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(enough + c.Output)), asked, asked * 0.1);
  }
}

// The statistics of the MPEG family's first pass give the least rate of the
// second: texture bits scale down to the coarsest quantiser (a key
// picture's a little finer), motion vectors and the rest do not.
TEST(TargetSize, TheSecondPassFloorComesFromTheStatistics) {
  // Two pictures a second at quantiser 2 (236 in the rate control's units):
  // a key picture of 9000 texture bits and a P picture of 3100 with 1000 of
  // motion vectors, 100 bits of the rest each.
  const std::string statistics =
      "in:0 out:0 type:1 q:236 itex:9000 ptex:0 mv:0 misc:100 fcode:1 bcode:1 mc-var:0 var:0 icount:0 skipcount:0 "
      "hbits:0;\nin:1 out:1 type:2 q:236 itex:100 ptex:3000 mv:1000 misc:100 fcode:1 bcode:1 mc-var:0 var:0 "
      "icount:0 skipcount:0 hbits:0;\n";
  const double key = 9001.0 * 236 / (31 * 118 * 0.8);
  const double predicted = 3101.0 * 236 / (31 * 118) + 1000;
  EXPECT_NEAR(PassTwoFloorBitRate(statistics, 2, 31, {}), key + predicted + 200, 2);
  EXPECT_EQ(PassTwoFloorBitRate("#options: 640x360 fps=25/1;\nin:0 out:0 type:I dur:2", 25, 31, {}), 0)
      << "another encoder's statistics";
  EXPECT_EQ(PassTwoFloorBitRate("", 25, 31, {}), 0);
}

// Too small a size skips the file before anything runs, naming the smallest
// size that works for it.
TEST(TargetSize, TooSmallASizeSkipsTheFile) {
  LoadSystemLibraries();
  const std::string minute = FixturePath(FixtureMinuteAvi);
  const std::string out = ScratchFolder("-out");
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, {"convert", "--format", "MP4", "--target-size", "0.2", "-o", out, minute}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_EQ(run.Out, minute + ": skipped: 目标大小 0.2 MB 太小，画面码率会低于 50 kbit/s；这个文件至少需要 0.4 MB\n");
  EXPECT_TRUE(EmptyFolder(out));
}

// A first pass that fails (x264 takes no picture of an odd width) ends
// the file as failed, and the statistics folder goes all the same.
TEST(TargetSize, AFailureLeavesNoStatistics) {
  LoadSystemLibraries();
  const std::string temporary = PrivateTemporaryFolder();
  TVideoSpec video;
  video.Encoders = {"ffv1"};
  video.Width = 161;
  video.Height = 121;
  video.FrameCount = 25;
  std::string error;
  const std::string odd = ScratchFolder("-in") + "/odd.avi";
  ASSERT_TRUE(WriteMediaFile(odd, {"odd.avi", "avi", {video}, {}, {}}, error)) << error;
  const std::string out = ScratchFolder("-out");
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "--target-size", "1", "-o", out, odd}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out.rfind(odd + ": failed: width not divisible by 2 (161x121)", 0), 0u) << run.Out;
  EXPECT_TRUE(EmptyFolder(temporary));
  EXPECT_TRUE(EmptyFolder(out));
}

// A stop during the first pass: the second never starts, nothing is written
// and the statistics are gone once the program has ended.
TEST(TargetSize, AStopLeavesNoStatistics) {
  LoadSystemLibraries();
  const std::string temporary = PrivateTemporaryFolder();
  const std::string minute = FixturePath(FixtureMinuteAvi);
  const std::string out = ScratchFolder("-out");
  // Enlarged, so that the first pass takes longer than the signal's way.
  TChildProcess child(VCONV_PROGRAM,
                      {"convert", "--jobs", "1", "--format", "MKV", "--size", "640x480", "--target-size", "20", "-o",
                       out, minute},
                      ScratchFolder("-run"));
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(child.PollUntil([&] { return child.Err().find("minute.avi: ") != std::string::npos; },
                              std::chrono::seconds(120)))
      << child.Err();
  ASSERT_FALSE(EmptyFolder(temporary)) << "the first pass writes its statistics";
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 128 + SIGINT) << child.Err();
  EXPECT_EQ(child.Out(), minute + ": stopped: nothing was kept\n") << child.Err();
  EXPECT_TRUE(EmptyFolder(temporary));
  EXPECT_TRUE(EmptyFolder(out)) << "a first pass writes no output";
}

// What a killed run left (its statistics folder, named with its process
// number) goes with the next run of two passes; one whose owner still holds
// its lock (a run elsewhere sharing the folder) stays.
TEST(TargetSize, TheNextRunRemovesAKilledRunsStatistics) {
  LoadSystemLibraries();
  const std::string temporary = PrivateTemporaryFolder();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string left = StrFormat("%s/vconv-passes-%d-aaaaaa", temporary.c_str(), static_cast<int>(child));
  const std::string held = StrFormat("%s/vconv-passes-%d-bbbbbb", temporary.c_str(), static_cast<int>(child));
  for (const std::string& folder : {left, held}) {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(WriteFile(folder + "/file0-0.log", "statistics"));
  }
  const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string out = ScratchFolder("-out");
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, {"convert", "--target-size", "0.3", "-o", out, FixturePath(FixtureNoisyMp4)}, ScratchFolder("-run"));
  close(lock);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> remaining;
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) remaining.push_back(entry.path().string());
  EXPECT_EQ(remaining, std::vector<std::string>{held}) << "the run's own folder is gone too";
}
