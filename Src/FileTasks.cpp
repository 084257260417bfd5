/*
 * Turns one file's task records into encoder tasks: a single task, or for two passes a first task
 * writing statistics under a prefix in the batch's folder and a second task that follows it.
 * AddTaskWithOutput adds each task with its inputs and output, and removes the task again if any
 * part fails. PassOfTask and TargetSizeWarning read the returned TFileTasks when tasks report
 * progress or end.
 */
#include "FileTasks.h"

#include <filesystem>

#include "FFEncode.h"

namespace {

// The task with its inputs and output; -1 with the reason, and no task
// left, when any cannot be opened.
int AddTaskWithOutput(TCustomEncoder& encoder, TInputOptions input, std::vector<TInputOptions> furtherInputs,
                      TOutputOptions output, std::string& reason) {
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

}  // namespace

TFileTasks AddFileTasks(TCustomEncoder& encoder, TTaskRecords records, int file,
                        std::unique_ptr<TPassLogFolder>& logs, std::string& reason) {
  TFileTasks tasks;
  if (!records.TwoPass) {
    tasks.Task = AddTaskWithOutput(encoder, std::move(records.Input), std::move(records.FurtherInputs),
                                   std::move(records.Output), reason);
    return tasks;
  }
  // The folder is made on the first two-pass file and kept in logs for later files; an empty path
  // means it could not be made.
  if (!logs) logs = std::make_unique<TPassLogFolder>();
  if (logs->Path().empty()) {
    reason = logs->Error();
    return tasks;
  }
  const std::string prefix = logs->PrefixFor(file);
  // The first pass takes copies of the inputs and further inputs, because the second pass still
  // needs them; only the second pass moves them.
  const int first =
      AddTaskWithOutput(encoder, records.Input, records.FurtherInputs, FirstPassOutput(records.Output, prefix), reason);
  if (first < 0) return tasks;
  AddSecondPass(records.Output, prefix);
  const int second = AddTaskWithOutput(encoder, std::move(records.Input), std::move(records.FurtherInputs),
                                       std::move(records.Output), reason);
  // If adding the second task failed, reason is already set; if following failed, the second task
  // exists and is removed with the encoder's message.
  if (second < 0 || !encoder.FollowTask(second, first)) {
    if (second >= 0) {
      reason = encoder.LastErrMsg();
      encoder.RemoveTask(second);
    }
    encoder.RemoveTask(first);
    return tasks;
  }
  tasks.FirstPass = first;
  tasks.Task = second;
  tasks.TargetSizeMB = records.TargetSizeMB;
  return tasks;
}

int PassOfTask(const TFileTasks& tasks, int task) {
  if (tasks.FirstPass < 0) return 0;
  if (task == tasks.FirstPass) return 1;
  return task == tasks.Task ? 2 : 0;
}

std::string TargetSizeWarning(const TFileTasks& tasks, const TTerminateInfo& info) {
  if (tasks.TargetSizeMB <= 0 || info.TaskIndex != tasks.Task || !info.Completed || info.OutputFiles.empty())
    return std::string();
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(info.OutputFiles.front(), error);
  if (error) return std::string();
  return TargetSizeMissed(tasks.TargetSizeMB, static_cast<int64_t>(bytes));
}
