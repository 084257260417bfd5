#include "ConvertBatch.h"

#include <chrono>
#include <memory>
#include <optional>

#include "BatchProgress.h"
#include "FFEncode.h"
#include "MyUtils.h"
#include "StderrLog.h"
#include "SyncCall.h"

namespace {

// When each file started, told from the notices, which do not say: a file
// starts with the batch or when another task ends (the next file, or the
// second pass of one), so the last end before its first report is the best
// guess of when it started.
class TFileClock {
public:
  using TClock = std::chrono::steady_clock;
  explicit TFileClock(size_t files) : FStarts(files) {}

  // The seconds since the file started.
  double Reported(size_t file) {
    if (!FStarts[file]) FStarts[file] = FLastEnd;
    return std::chrono::duration<double>(TClock::now() - *FStarts[file]).count();
  }
  // The seconds of the file whose last task just ended.
  double Ended(size_t file) {
    const TClock::time_point now = TClock::now();
    const TClock::time_point start = FStarts[file].value_or(FLastEnd);
    FLastEnd = now;
    return std::chrono::duration<double>(now - start).count();
  }
  // A task ended that was not a file's last.
  void TaskEnded() { FLastEnd = TClock::now(); }

private:
  TClock::time_point FLastEnd = TClock::now();
  std::vector<std::optional<TClock::time_point>> FStarts;
};

}  // namespace

const char* OutcomeWord(TJobOutcome outcome) {
  switch (outcome) {
    case joCompleted:
    case joCompletedWithWarnings: return "completed";
    case joFailed: return "failed";
    case joStopped: return "stopped";
    case joPending:
    case joNotStarted: return "not converted";
    case joRefused: return "skipped";
  }
  return "";
}

std::string OutcomeLine(const TFileResult& result) {
  const TJobEnd& end = result.End;
  const std::string word = OutcomeWord(end.Outcome);
  // A stop that left nothing worth keeping (nothing written yet, or no
  // picture of the video) says so, so that nobody looks for a partial file.
  if (end.Outcome == joStopped) return word + ": " + (end.Output.empty() ? "nothing was kept" : end.Output);
  if (end.Outcome == joFailed || end.Outcome == joRefused) return word + ": " + OneLine(end.Reason);
  // A size missed is said on the outcome line as well as in the report.
  if (!end.SizeMissed.empty()) return word + ": " + OneLine(end.SizeMissed);
  // The warnings themselves were logged as they came, each on a "warning:"
  // line.
  const size_t warnings = end.Warnings.size();
  if (warnings > 0) return StrFormat("%s with %zu warning%s", word.c_str(), warnings, warnings == 1 ? "" : "s");
  return word;
}

std::vector<TFileResult> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TFilePlan>& plans, int jobs,
                                         TBatchProgress& progress, TStderrLog& log,
                                         const std::atomic<bool>& stopRequested) {
  std::vector<TFileResult> results(plans.size());
  std::vector<TFileJob> fileJobs(plans.begin(), plans.end());
  const auto finish = [&] {
    for (size_t i = 0; i < fileJobs.size(); ++i) results[i].End = fileJobs[i].End();
    return results;
  };
  // A stop that came while the files were examined: none starts, and every
  // file that opened is reported not converted.
  if (stopRequested) return finish();
  // The passes' statistics, removed once the batch is over, however it ended.
  std::unique_ptr<TPassLogFolder> passLogs;
  bool anyTask = false;
  for (size_t i = 0; i < fileJobs.size(); ++i) {
    fileJobs[i].AddTo(encoder, static_cast<int>(i), passLogs);
    anyTask = anyTask || fileJobs[i].Task() >= 0;
  }
  if (!anyTask) return finish();
  const auto jobOfTask = [&](int task) {
    size_t file = 0;
    while (file < fileJobs.size() && !fileJobs[file].HasTask(task)) ++file;
    return file;
  };

  bool batchEnded = false;
  TFileClock clock(plans.size());
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo reported) {
    const size_t file = jobOfTask(reported->TaskIndex);
    if (file == fileJobs.size()) return;
    const TProgressInfo info = fileJobs[file].Progress(*reported);
    const double elapsed = clock.Reported(file);
    log.Flush();
    progress.Show(static_cast<int>(file),
                  {plans[file].Inputs.front().Path, PercentDone(info.OutputTime, info.TotalTime), info.FPS,
                   info.OutputTime, info.TotalTime, info.OutputSize, elapsed});
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      batchEnded = true;
      return;
    }
    const size_t file = jobOfTask(info.TaskIndex);
    if (file == fileJobs.size() || !fileJobs[file].TaskEnded(info)) {
      clock.TaskEnded();
      return;
    }
    progress.Finish(static_cast<int>(file));
    if (info.Failed) log.Settle(info.ErrorMessage);
    const double seconds = clock.Ended(file);
    if (info.Started) results[file].Seconds = seconds;
  };
  encoder.StartTask(jobs);
  bool stopIssued = false;
  while (!batchEnded) {
    WaitWhileProcessing([&] { return batchEnded || (stopRequested && !stopIssued); });
    // The handler only raised a flag: stopping belongs to the main thread.
    if (stopRequested && !stopIssued) {
      stopIssued = true;
      encoder.Stop(false);
    }
  }
  encoder.OnProgress = nullptr;
  encoder.OnTerminate = nullptr;
  return finish();
}
