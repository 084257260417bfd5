// A job: how the encoder's notices of an output's tasks end it (two passes,
// a refused plan, a join's pieces), told without running the tasks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FFEncode.h"
#include "Jobs/FileJob.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

TOutputSettings SizeSettings(const std::string& folder) {
  TOutputSettings settings;
  settings.Format = ofMKV;
  settings.VideoRateMode = vrmTargetSize;
  settings.TargetSizeMB = 1;
  settings.OutputFolder = IncludeTrailingPathDelimiter(folder);
  return settings;
}

TTerminateInfo Ended(int task, bool completed, bool failed, bool started, const std::string& output = std::string()) {
  TTerminateInfo info;
  info.TaskIndex = task;
  info.Completed = completed;
  info.Failed = failed;
  info.Started = started;
  if (failed) info.ErrorMessage = "Conversion failed!";
  if (!output.empty()) info.OutputFiles.push_back(output);
  return info;
}

class FileJobTest : public testing::Test {
protected:
  void SetUp() override {
    LoadSystemLibraries();
    ASSERT_TRUE(FEncoder.LoadAVLib(""));
    FFolder = ScratchFolder();
  }

  TFFEncoder FEncoder;
  std::string FFolder;
  std::unique_ptr<TPassLogFolder> FPassLogs;
};

// A target size's output ends with its second pass; a first pass that did
// not complete ends it at once, and the second pass's end (which may come
// first) adds nothing.
TEST_F(FileJobTest, TwoPassesEndAsOneOutput) {
  // A tiny file written in place of the output misses the size: said, and
  // the output completes with that warning.
  const std::string small = FFolder + "/small.mkv";
  ASSERT_TRUE(WriteFile(small, "x"));
  enum TStep { spFirstCompleted, spFirstFailed, spFirstStopped, spSecondUnstarted, spSecondCompleted };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    TJobOutcome Outcome;  // after the steps
    size_t EndingStep;    // the step that ended it; Steps.size() when none did
  } const cases[] = {
      {"both passes", {spFirstCompleted, spSecondCompleted}, joCompletedWithWarnings, 1},
      {"the first failed", {spFirstFailed, spSecondUnstarted}, joFailed, 0},
      {"the second's end came first", {spSecondUnstarted, spFirstStopped}, joStopped, 1},
      {"only the first pass", {spFirstCompleted}, joPending, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FEncoder.ClearTasks();
    TFileJob job(PlanFile(FEncoder.Decoder(), SizeSettings(FFolder), FixturePath(FixtureMp4), {}));
    job.AddTo(FEncoder, 0, FPassLogs);
    ASSERT_TRUE(job.TwoPasses()) << job.End().Reason;
    const int second = job.Task();
    const int first = second - 1;
    ASSERT_TRUE(job.HasTask(first) && job.HasTask(second));
    EXPECT_FALSE(job.HasTask(second + 1));
    for (size_t k = 0; k < c.Steps.size(); ++k) {
      TTerminateInfo info;
      switch (c.Steps[k]) {
        case spFirstCompleted: info = Ended(first, true, false, true); break;
        case spFirstFailed: info = Ended(first, false, true, true); break;
        case spFirstStopped: info = Ended(first, false, false, true); break;
        case spSecondUnstarted: info = Ended(second, false, false, false); break;
        case spSecondCompleted: info = Ended(second, true, false, true, small); break;
      }
      EXPECT_EQ(job.TaskEnded(info), k == c.EndingStep) << "step " << k;
    }
    EXPECT_EQ(job.End().Outcome, c.Outcome);
    if (c.Outcome == joCompletedWithWarnings) {
      EXPECT_FALSE(job.End().SizeMissed.empty());
      EXPECT_EQ(job.End().Warnings, std::vector<std::string>{job.End().SizeMissed});
      EXPECT_EQ(job.End().Output, small);
    }
    if (c.Outcome == joFailed) EXPECT_EQ(job.End().Reason, "Conversion failed!");
    // Both passes make one progress: the second starts halfway.
    TProgressInfo half;
    half.TaskIndex = second;
    half.OutputTime = 0;
    half.TotalTime = 1000000;
    EXPECT_EQ(job.Progress(half).OutputTime, 1000000);
    EXPECT_EQ(job.Progress(half).TotalTime, 2000000);
  }
}

// A plan that cannot be carried out is a refused job that adds nothing to
// the encoder; a job of one pass ends with its task, the engine's warnings
// one a line.
TEST_F(FileJobTest, OnePassAndRefusedJobs) {
  TOutputSettings settings;
  settings.OutputFolder = IncludeTrailingPathDelimiter(FFolder);
  TFileJob refused(PlanFile(FEncoder.Decoder(), settings, FFolder + "/missing.mp4", {}));
  refused.AddTo(FEncoder, 0, FPassLogs);
  EXPECT_EQ(refused.End().Outcome, joRefused);
  EXPECT_EQ(refused.End().Reason, refused.Plan().Problem);
  EXPECT_EQ(refused.Plan().ProblemKind, ppLoad);
  EXPECT_EQ(refused.Task(), -1);
  EXPECT_EQ(FEncoder.TaskCount(), 0);

  TFileJob job(PlanFile(FEncoder.Decoder(), settings, FixturePath(FixtureMp4), {}));
  job.AddTo(FEncoder, 1, FPassLogs);
  ASSERT_GE(job.Task(), 0) << job.End().Reason;
  EXPECT_FALSE(job.TwoPasses());
  EXPECT_FALSE(FPassLogs) << "one pass makes no statistics folder";
  TTerminateInfo info = Ended(job.Task(), true, false, true, job.OutputName());
  info.Warnings = "Output file is much shorter than its input\n\nsound stream got no packet\n";
  EXPECT_TRUE(job.TaskEnded(info));
  EXPECT_EQ(job.End().Outcome, joCompletedWithWarnings);
  EXPECT_EQ(job.End().Warnings,
            (std::vector<std::string>{"Output file is much shorter than its input", "sound stream got no packet"}));
  EXPECT_TRUE(job.End().SizeMissed.empty());
  EXPECT_FALSE(job.TaskEnded(info)) << "an ended job takes no second end";
}

// Each file of a join counts its own piece of the joined time: nothing
// before its piece, all of it after.
TEST_F(FileJobTest, AJoinsFilesEachCountTheirOwnPiece) {
  TOutputSettings settings;
  settings.OutputFolder = IncludeTrailingPathDelimiter(FFolder);
  TFileOptions first;
  first.Cut = {0, 1000000};
  TFileOptions second;
  second.Cut = {500000, 2500000};
  const std::string path = FixturePath(FixtureNumberedMp4);
  TFileJob job(PlanJoin(FEncoder.Decoder(), settings, {{path, first}, {path, second}}));
  job.AddTo(FEncoder, 0, FPassLogs);
  ASSERT_GE(job.Task(), 0) << job.End().Reason;
  EXPECT_EQ(job.WorkUs(0), 1000000);
  EXPECT_EQ(job.WorkUs(1), 2000000);
  struct TCase {
    int64_t OutputUs;
    TFileJob::TInputShare First;
    TFileJob::TInputShare Second;
  } const cases[] = {
      {0, {0, 1000000}, {0, 2000000}},
      {400000, {400000, 1000000}, {0, 2000000}},
      {1500000, {1000000, 1000000}, {500000, 2000000}},
      {9000000, {1000000, 1000000}, {2000000, 2000000}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.OutputUs);
    TProgressInfo progress;
    progress.TaskIndex = job.Task();
    progress.OutputTime = c.OutputUs;
    progress.TotalTime = 3000000;
    const TFileJob::TInputShare shares[] = {job.InputShare(0, progress), job.InputShare(1, progress)};
    EXPECT_EQ(shares[0].TimeUs, c.First.TimeUs);
    EXPECT_EQ(shares[0].TotalUs, c.First.TotalUs);
    EXPECT_EQ(shares[1].TimeUs, c.Second.TimeUs);
    EXPECT_EQ(shares[1].TotalUs, c.Second.TotalUs);
  }
}

}  // namespace
