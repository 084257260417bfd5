#include "ConvertBatch.h"

#include <chrono>

#include "BatchProgress.h"
#include "FFEncode.h"
#include "MyUtils.h"
#include "ProgressText.h"
#include "StderrLog.h"
#include "SyncCall.h"

namespace {

// Adds the file's task with its output; the reason it could not be added
// otherwise.
int AddFileTask(TCustomEncoder& encoder, const TPlannedFile& file, std::string& reason) {
  TInputOptions input = file.Input;
  const int task = encoder.AddTask(input.FileName, &input);
  if (task < 0) {
    reason = encoder.LastErrMsg();
    return -1;
  }
  for (const TInputOptions& joined : file.JoinedInputs) {
    TInputOptions further = joined;
    if (encoder.AddInput(task, further.FileName, &further) < 0) {
      reason = encoder.LastErrMsg();
      encoder.RemoveTask(task);
      return -1;
    }
  }
  TOutputOptions output = file.Output;
  if (encoder.SetOutput(task, output.FileName, &output) < 0) {
    reason = encoder.LastErrMsg();
    encoder.RemoveTask(task);
    return -1;
  }
  return task;
}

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

// When each task started, told from the ends: the batch starts its tasks in
// order, the first `jobs` at once, and each end lets the next one start.
class TTaskClock {
public:
  using TClock = std::chrono::steady_clock;
  explicit TTaskClock(int jobs) : FJobs(static_cast<size_t>(jobs)) {}

  // The seconds of the task that just ended.
  double Ended(size_t task) {
    const TClock::time_point now = TClock::now();
    const bool freedByAnEnd = task >= FJobs && task - FJobs < FEnds.size();
    const TClock::time_point start = freedByAnEnd ? FEnds[task - FJobs] : FBatchStart;
    FEnds.push_back(now);
    return std::chrono::duration<double>(now - start).count();
  }

private:
  size_t FJobs;
  TClock::time_point FBatchStart = TClock::now();
  std::vector<TClock::time_point> FEnds;  // in the order the tasks ended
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
  const bool withReason = result.Outcome == foFailed || result.Outcome == foSkipped;
  return OutcomeWord(result.Outcome) + (withReason ? ": " + OneLine(result.Reason) : std::string());
}

std::vector<TFileResult> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TPlannedFile>& plan, int jobs,
                                         TBatchProgress& progress, TStderrLog& log,
                                         const std::atomic<bool>& stopRequested) {
  std::vector<TFileResult> results(plan.size());
  std::vector<size_t> fileOfTask;
  for (size_t i = 0; i < plan.size(); ++i) {
    std::string reason = plan[i].SkipReason;
    if (reason.empty() && AddFileTask(encoder, plan[i], reason) >= 0) {
      fileOfTask.push_back(i);
      continue;
    }
    results[i].Outcome = foSkipped;
    results[i].Reason = reason;
  }
  if (fileOfTask.empty()) return results;

  bool batchEnded = false;
  TTaskClock clock(jobs);
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    const size_t file = fileOfTask.at(static_cast<size_t>(info->TaskIndex));
    const int percent = PercentDone(info->OutputTime, info->TotalTime);
    log.Flush();
    progress.Show(static_cast<int>(file), ExtractFileName(plan[file].Path),
                  ReportText(percent, info->FPS, info->OutputTime, info->OutputSize), percent);
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      batchEnded = true;
      return;
    }
    const size_t task = static_cast<size_t>(info.TaskIndex);
    const size_t file = fileOfTask.at(task);
    progress.Finish(static_cast<int>(file));
    if (info.Failed) log.Settle(info.ErrorMessage);
    TFileResult& result = results[file];
    result.Outcome = Outcome(info);
    result.Reason = info.ErrorMessage;
    result.Warnings = Lines(info.Warnings);
    const double seconds = clock.Ended(task);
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
