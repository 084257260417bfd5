#include "ConvertBatch.h"

#include <chrono>
#include <memory>
#include <optional>

#include "BatchProgress.h"
#include "FFEncode.h"
#include "FileTasks.h"
#include "MyUtils.h"
#include "ProgressText.h"
#include "StderrLog.h"
#include "SyncCall.h"

namespace {

// A task the stop kept from starting converted nothing: saying "stopped"
// would suggest a partial output.
TFileOutcome Outcome(const TTerminateInfo& info) {
  if (info.Completed) return foCompleted;
  if (info.Failed) return foFailed;
  return info.Started ? foStopped : foNotConverted;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// When each file started, told from the notices, which do not say: a file
// starts with the batch or when another task ends (the next file, or the
// second pass of one), so the last end before its first report is the best
// guess of when it started.
class TFileClock {
public:
  using TClock = std::chrono::steady_clock;
  explicit TFileClock(size_t files) : FStarts(files) {}

  void Reported(size_t file) {
    if (!FStarts[file]) FStarts[file] = FLastEnd;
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

const char* OutcomeWord(TFileOutcome outcome) {
  switch (outcome) {
    case foCompleted: return "completed";
    case foFailed: return "failed";
    case foStopped: return "stopped";
    case foNotConverted: return "not converted";
    case foSkipped: return "skipped";
  }
  return "";
}

std::string OutcomeLine(const TFileResult& result) {
  const bool withReason =
      result.Outcome == foFailed || result.Outcome == foSkipped || (result.Outcome == foCompleted && !result.Reason.empty());
  if (result.Outcome == foStopped && !result.Output.empty()) return OutcomeWord(result.Outcome) + (": " + result.Output);
  return OutcomeWord(result.Outcome) + (withReason ? ": " + OneLine(result.Reason) : std::string());
}

std::vector<TFileResult> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TPlannedFile>& plan, int jobs,
                                         TBatchProgress& progress, TStderrLog& log,
                                         const std::atomic<bool>& stopRequested) {
  std::vector<TFileResult> results(plan.size());
  // Each task's file, and the tasks of each file (two for a target size).
  std::vector<size_t> fileOfTask;
  std::vector<TFileTasks> tasksOfFile(plan.size());
  // The passes' statistics, removed once the batch is over, however it ended.
  std::unique_ptr<TPassLogFolder> passLogs;
  for (size_t i = 0; i < plan.size(); ++i) {
    std::string reason = plan[i].SkipReason;
    if (reason.empty()) {
      const TTaskRecords records{plan[i].Input, plan[i].Output, plan[i].TwoPass, plan[i].JoinedInputs,
                                 plan[i].TargetSizeMB};
      tasksOfFile[i] = AddFileTasks(encoder, records, static_cast<int>(i), passLogs, reason);
      if (tasksOfFile[i].Task >= 0) {
        fileOfTask.resize(static_cast<size_t>(tasksOfFile[i].Task) + 1);
        if (tasksOfFile[i].FirstPass >= 0) fileOfTask[static_cast<size_t>(tasksOfFile[i].FirstPass)] = i;
        fileOfTask[static_cast<size_t>(tasksOfFile[i].Task)] = i;
        continue;
      }
    }
    results[i].Outcome = foSkipped;
    results[i].Reason = reason;
  }
  if (fileOfTask.empty()) return results;

  bool batchEnded = false;
  TFileClock clock(plan.size());
  std::vector<bool> firstPassCompleted(plan.size());
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo reported) {
    const size_t file = fileOfTask.at(static_cast<size_t>(reported->TaskIndex));
    const int pass = PassOfTask(tasksOfFile[file], reported->TaskIndex);
    const TProgressInfo info = pass > 0 ? BothPassesProgress(*reported, pass) : *reported;
    clock.Reported(file);
    const int percent = PercentDone(info.OutputTime, info.TotalTime);
    log.Flush();
    progress.Show(static_cast<int>(file), ExtractFileName(plan[file].Path),
                  ReportText(percent, info.FPS, info.OutputTime, info.OutputSize), percent);
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      batchEnded = true;
      return;
    }
    const size_t file = fileOfTask.at(static_cast<size_t>(info.TaskIndex));
    const int pass = PassOfTask(tasksOfFile[file], info.TaskIndex);
    // A completed first pass leaves the file to its second. The second pass
    // of a first that did not complete never starts (its end may even come
    // first) and adds nothing to what the first one tells.
    if (pass == 1 && info.Completed) firstPassCompleted[file] = true;
    if ((pass == 1 && info.Completed) || (pass == 2 && !firstPassCompleted[file])) {
      clock.TaskEnded();
      return;
    }
    progress.Finish(static_cast<int>(file));
    if (info.Failed) log.Settle(info.ErrorMessage);
    TFileResult& result = results[file];
    result.Outcome = Outcome(info);
    result.Reason = info.ErrorMessage;
    result.Warnings = Lines(info.Warnings);
    // A size missed is said on the outcome line as well as in the report.
    if (const std::string missed = TargetSizeWarning(tasksOfFile[file], info); !missed.empty()) {
      result.Warnings.push_back(missed);
      result.Reason = missed;
    }
    if (!info.OutputFiles.empty()) result.Output = info.OutputFiles.front();
    const double seconds = clock.Ended(file);
    if (info.Started) result.Seconds = seconds;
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
  return results;
}
