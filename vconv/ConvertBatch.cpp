#include "ConvertBatch.h"

#include "BatchProgress.h"
#include "FFEncode.h"
#include "MyUtils.h"
#include "ProgressText.h"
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
std::string Outcome(const TTerminateInfo& info) {
  if (info.Completed) return "completed";
  if (info.Failed) return "failed: " + OneLine(info.ErrorMessage);
  return info.Started ? "stopped" : "not converted";
}

}  // namespace

std::vector<std::string> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TPlannedFile>& plan, int jobs,
                                         TBatchProgress& progress, const std::atomic<bool>& stopRequested) {
  std::vector<std::string> outcomes(plan.size());
  std::vector<size_t> fileOfTask;
  for (size_t i = 0; i < plan.size(); ++i) {
    std::string reason = plan[i].SkipReason;
    if (reason.empty() && AddFileTask(encoder, plan[i], reason) >= 0) {
      fileOfTask.push_back(i);
      continue;
    }
    outcomes[i] = "skipped: " + OneLine(reason);
  }
  if (fileOfTask.empty()) return outcomes;

  bool batchEnded = false;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    const size_t file = fileOfTask.at(static_cast<size_t>(info->TaskIndex));
    const int percent = PercentDone(info->OutputTime, info->TotalTime);
    progress.Show(static_cast<int>(file), ExtractFileName(plan[file].Path),
                  ReportText(percent, info->FPS, info->OutputTime, info->OutputSize), percent);
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      batchEnded = true;
      return;
    }
    const size_t file = fileOfTask.at(static_cast<size_t>(info.TaskIndex));
    progress.Finish(static_cast<int>(file));
    outcomes[file] = Outcome(info);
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
  return outcomes;
}
