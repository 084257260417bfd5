#include "ConversionBatch.h"

#include <vector>

#include "BatchStatusBar.h"
#include "FFEncode.h"
#include "FileRows.h"
#include "OutputProfiles.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TConversionBatch::TConversionBatch(TFFEncoder& encoder, TFileRows& rows, TBatchStatusBar& status)
    : FEncoder(encoder), FRows(rows), FStatus(status) {}

int TConversionBatch::AddTasks(const TOutputSettings& settings) {
  FEncoder.SetThreadPriority(tpLower);
  FEncoder.ClearTasks();
  FRows.BeginBatch();
  FStopRequested = false;
  for (int row = 0; row < FRows.Count(); ++row) AddTaskOfRow(row, settings);
  return FEncoder.TaskCount();
}

void TConversionBatch::AddTaskOfRow(int row, const TOutputSettings& settings) {
  QString reason;
  const std::optional<TProbedFile> file =
      ProbeFileAt(FEncoder.Decoder(), FromUtf8(FRows.Row(row).File.Probe.FileName), reason);
  if (!file) {
    Log(llError, "***File load error: " + reason);
    FRows.SetOutcome(row, roNotConverted, reason.toStdString());
    return;
  }
  TOutputOptions output = BuildOutputOptions(settings, file->Probe);
  TInputOptions input = BuildInputOptions(file->Probe);
  const int task = FEncoder.AddTask(input.FileName, &input);
  if (task < 0) {
    Log(llError, "***File open error: " + FromUtf8(FEncoder.LastErrMsg()));
    FRows.SetOutcome(row, roNotConverted, FEncoder.LastErrMsg());
  } else if (FEncoder.SetOutput(task, output.FileName, &output) < 0) {
    const std::string error = FEncoder.LastErrMsg();
    FEncoder.RemoveTask(task);
    Log(llError, "***Cannot do convert, error: " + FromUtf8(error));
    FRows.SetOutcome(row, roNotConverted, error);
  } else {
    FRows.SetTask(row, task);
  }
}

void TConversionBatch::Run(int filesAtOnce) {
  FRunning = true;
  // A row whose task could not be made has none, so later tasks' indexes
  // differ from their rows.
  std::vector<int64_t> durations;
  for (int task = 0; task < FEncoder.TaskCount(); ++task) {
    const int row = FRows.RowOfTask(task);
    durations.push_back(row >= 0 ? FRows.Row(row).File.Probe.Seek.DurationUS : 0);
  }
  FStatus.StartBatch(durations);
  FEncoder.StartTask(filesAtOnce);
}

void TConversionBatch::TaskProgress(const TProgressInfo& info) {
  const int row = FRows.RowOfTask(info.TaskIndex);
  if (row < 0) return;
  FStatus.TaskProgress(info.TaskIndex, info.OutputTime, info.TotalTime);
  FRows.ReportProgress(row, info, FStatus.TaskRemainingMs(info.TaskIndex));
}

TRowOutcome TConversionBatch::TaskEnded(const TTerminateInfo& info) {
  FStatus.TaskEnded(info.TaskIndex, info.Completed);
  const int row = FRows.RowOfTask(info.TaskIndex);
  if (!info.Warnings.empty()) Log(llWarning, "***Convert warning: " + FromUtf8(info.Warnings));
  if (info.Completed) {
    FRows.SetOutcome(row, roCompleted);
    return roCompleted;
  }
  if (info.Failed) {
    FRows.SetOutcome(row, roFailed, info.ErrorMessage);
    Log(llError, "***Convert error: " + FromUtf8(info.ErrorMessage));
    return roFailed;
  }
  if (info.Started) {
    FRows.SetOutcome(row, roStopped);
    return roStopped;
  }
  FRows.SetOutcome(row, roNotConverted, "转换已停止，这个文件没有开始转换。");
  return roNotConverted;
}

void TConversionBatch::Ended() {
  FRunning = false;
  FStatus.BatchEnded();
  FRows.EndBatch();
}

void TConversionBatch::Stop() {
  FStopRequested = true;
  FEncoder.Stop(false);
}

void TConversionBatch::Clear() {
  FEncoder.ClearTasks();
  FStatus.Clear();
  FRows.Clear();
}

void TConversionBatch::Log(TLogLevel level, const QString& line) const {
  if (OnLog) OnLog(level, line);
}
