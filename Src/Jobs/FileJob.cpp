/*
 * Runs one output of a batch as one or two encoder tasks and folds their notices into a single
 * outcome. AddTo adds the task, or for two passes a first pass writing statistics and a second
 * that follows it. Progress and InputShare map the encoder's reports onto the output and onto each
 * joined input's piece. TaskEnded filters the ends of the passes, and EndWith fills FEnd once;
 * after that, later notices are ignored.
 */
#include "Jobs/FileJob.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "FFEncode.h"

namespace {

// The task with its inputs and output; -1 with the reason, and no task
// left, when any cannot be opened.
int AddTaskWithOutput(TCustomEncoder& encoder, TInputOptions input, std::vector<TInputOptions> furtherInputs,
                      TOutputOptions output, std::string& reason) {
  // The first input opens the task and each further input joins it; any failure removes the task,
  // so the encoder keeps nothing of a half-built one.
  const int task = encoder.AddTask(input.FileName, &input);
  if (task < 0) {
    reason = encoder.LastErrMsg();
    return -1;
  }
  for (TInputOptions& further : furtherInputs) {
    if (encoder.AddInput(task, further.FileName, &further) < 0) {
      reason = encoder.LastErrMsg();
      encoder.RemoveTask(task);
      return -1;
    }
  }
  if (encoder.SetOutput(task, output.FileName, &output) < 0) {
    reason = encoder.LastErrMsg();
    encoder.RemoveTask(task);
    return -1;
  }
  return task;
}

// The warning of a completed output that missed its target size by more
// than TargetSizeTolerance; empty when it landed near enough.
std::string SizeMissedBy(const TTaskRecords& records, const std::string& output) {
  std::error_code error;
  // The error_code overload means a missing or unreadable output gives no size warning instead of
  // throwing.
  const uintmax_t bytes = std::filesystem::file_size(output, error);
  if (error) return std::string();
  return TargetSizeMissed(records.TargetSizeMB, static_cast<int64_t>(bytes), records.SizeBudget);
}

// The lines of a text, empty ones left out.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  // begin steps past each newline, so "a\n\nb\n" gives "a" and "b" only.
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace

TFileJob::TFileJob(TFilePlan plan) : FPlan(std::move(plan)) {
  // A refused plan ends the job here, so AddTo later returns at once.
  if (!FPlan.Converts()) Refuse(FPlan.Problem);
}

void TFileJob::Refuse(std::string reason) {
  FEnd.Outcome = joRefused;
  FEnd.Reason = std::move(reason);
}

void TFileJob::AddTo(TCustomEncoder& encoder, int number, std::unique_ptr<TPassLogFolder>& passLogs) {
  // A job already ended or already added adds no second set of tasks.
  if (FEnd.Ended() || FTask >= 0) return;
  // A copy, since its parts are moved into the encoder while FPlan's records stay whole for
  // OutputName and EndWith.
  TTaskRecords records = FPlan.Records;
  std::string reason;
  if (!records.TwoPass) {
    FTask = AddTaskWithOutput(encoder, std::move(records.Input), std::move(records.FurtherInputs),
                              std::move(records.Output), reason);
    if (FTask < 0) Refuse(reason);
    return;
  }
  // Made by the first two-pass job and shared through the caller's pointer by the later ones.
  if (!passLogs) passLogs = std::make_unique<TPassLogFolder>();
  if (passLogs->Path().empty()) return Refuse(passLogs->Error());
  const std::string prefix = passLogs->PrefixFor(number);
  // The first pass gets copies of the inputs because the second pass takes them by move.
  const int first =
      AddTaskWithOutput(encoder, records.Input, records.FurtherInputs, FirstPassOutput(records.Output, prefix), reason);
  if (first < 0) return Refuse(reason);
  AddSecondPass(records.Output, prefix);
  const int second = AddTaskWithOutput(encoder, std::move(records.Input), std::move(records.FurtherInputs),
                                       std::move(records.Output), reason);
  // When the second task was added but cannot follow the first, the encoder's message replaces the
  // empty reason, and both tasks are removed.
  if (second < 0 || !encoder.FollowTask(second, first)) {
    if (second >= 0) {
      reason = encoder.LastErrMsg();
      encoder.RemoveTask(second);
    }
    encoder.RemoveTask(first);
    return Refuse(reason);
  }
  FFirstPass = first;
  FTask = second;
}

int64_t TFileJob::WorkUs(size_t input) const {
  if (input >= FPlan.Inputs.size()) return 0;
  // For example, a 60 s piece converted in two passes counts as 120 s of work.
  return FPlan.Inputs[input].PieceUs(FPlan.Copies) * (TwoPasses() ? 2 : 1);
}

int TFileJob::PassOf(int task) const {
  // A one-pass job gives 0, so Progress passes the report through unchanged.
  if (FFirstPass < 0) return 0;
  if (task == FFirstPass) return 1;
  return task == FTask ? 2 : 0;
}

TProgressInfo TFileJob::Progress(const TProgressInfo& reported) const {
  const int pass = PassOf(reported.TaskIndex);
  return pass > 0 ? BothPassesProgress(reported, pass) : reported;
}

TFileJob::TInputShare TFileJob::InputShare(size_t input, const TProgressInfo& progress) const {
  // For a join, offset is the sum of the earlier pieces: with pieces of 10 s and 20 s and 15 s
  // written, input 1 has 5 s of 20, and input 0 is clamped to 10.
  if (FPlan.Inputs.size() < 2) return {progress.OutputTime, progress.TotalTime};
  int64_t offset = 0;
  for (size_t before = 0; before < input && before < FPlan.Inputs.size(); ++before)
    offset += FPlan.Inputs[before].PieceUs(FPlan.Copies);
  const int64_t length = input < FPlan.Inputs.size() ? FPlan.Inputs[input].PieceUs(FPlan.Copies) : 0;
  return {std::clamp<int64_t>(progress.OutputTime - offset, 0, std::max<int64_t>(length, 0)), length};
}

bool TFileJob::TaskEnded(const TTerminateInfo& info) {
  if (FEnd.Ended() || !HasTask(info.TaskIndex)) return false;
  const int pass = PassOf(info.TaskIndex);
  if (pass == 1 && info.Completed) FFirstPassCompleted = true;
  // A completed first pass waits for the second. A second pass ending before the first completed
  // is dropped, since the first's own end tells the outcome.
  if ((pass == 1 && info.Completed) || (pass == 2 && !FFirstPassCompleted)) return false;
  EndWith(info);
  return true;
}

void TFileJob::EndWith(const TTerminateInfo& info) {
  FEnd.Started = info.Started;
  if (!info.OutputFiles.empty()) FEnd.Output = info.OutputFiles.front();
  if (info.Completed) {
    if (!FPlan.Note.empty()) FEnd.Warnings.push_back(FPlan.Note);
    for (const std::string& warning : FPlan.Records.Warnings) FEnd.Warnings.push_back(warning);
    for (std::string& line : TextLines(info.Warnings)) FEnd.Warnings.push_back(std::move(line));
    // Only target-size outputs, which always run two passes, are measured against their target.
    if (FPlan.Records.TwoPass && FPlan.Records.TargetSizeMB > 0 && !FEnd.Output.empty())
      FEnd.SizeMissed = SizeMissedBy(FPlan.Records, FEnd.Output);
    if (!FEnd.SizeMissed.empty()) FEnd.Warnings.push_back(FEnd.SizeMissed);
    FEnd.Outcome = FEnd.Warnings.empty() ? joCompleted : joCompletedWithWarnings;
  } else if (info.Failed) {
    FEnd.Outcome = joFailed;
    FEnd.Reason = info.ErrorMessage;
  } else {
    FEnd.Outcome = info.Started ? joStopped : joNotStarted;
  }
}
