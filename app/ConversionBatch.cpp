#include "ConversionBatch.h"

#include <algorithm>
#include <vector>

#include "BatchStatusBar.h"
#include "FFEncode.h"
#include "FileRows.h"
#include "JoinedBatch.h"
#include "MyUtils.h"
#include "OutputProfiles.h"
#include "WaterMark.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TConversionBatch::TConversionBatch(TFFEncoder& encoder, TFileRows& rows, TBatchStatusBar& status)
    : FEncoder(encoder), FRows(rows), FStatus(status) {}

int TConversionBatch::AddTasks(const TOutputSettings& settings, bool join) {
  FEncoder.SetThreadPriority(tpLower);
  FEncoder.ClearTasks();
  FRows.BeginBatch();
  FStopRequested = false;
  // Without its picture no row would come out as the user asked.
  const std::string waterMarkProblem = settings.WaterMarkFile.empty() ? std::string() : WaterMarkProblem(settings.WaterMarkFile);
  if (!waterMarkProblem.empty()) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(waterMarkProblem));
    for (int row = 0; row < FRows.Count(); ++row) FRows.SetOutcome(row, roNotConverted, waterMarkProblem);
    return 0;
  }
  if (join) return AddJoinedTask(FEncoder, FRows, settings, [this](TLogLevel level, const QString& line) { Log(level, line); });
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
  const TFileOptions& options = FRows.Row(row).Options;
  // The file may have changed since its options were chosen.
  if (const std::string problem = FileOptionsProblem(settings, options, file->Probe); !problem.empty()) {
    Log(llError, "***File options error: " + FromUtf8(problem));
    FRows.SetOutcome(row, roNotConverted, problem);
    return;
  }
  if (const std::string unsuitable = UnsuitableInputReason(settings, file->Probe); !unsuitable.empty()) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(unsuitable));
    FRows.SetOutcome(row, roNotConverted, unsuitable);
    return;
  }
  auto [input, output] = BuildTaskRecords(settings, options, file->Probe);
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
    // The name the task writes, which another row's output or a file made
    // since the row was added may have moved on from the one it showed.
    FRows.SetTask(row, task, ExtractFileName(output.FileName));
  }
}

void TConversionBatch::Run(int filesAtOnce) {
  FRunning = true;
  // The figures are the rows': one whose task could not be made is a file
  // of the batch that converts nothing; a piece counts its own length.
  std::vector<TBatchFile> files;
  for (int row = 0; row < FRows.Count(); ++row) {
    const TProbeResult& probe = FRows.Row(row).File.Probe;
    files.push_back({FRows.Row(row).Options.Cut.LengthUs(probe.Seek.DurationUS),
                     int64_t{std::max(probe.VideoWidth, 0)} * std::max(probe.VideoHeight, 0),
                     FRows.Row(row).Task >= 0});
  }
  FStatus.StartBatch(files);
  FEncoder.StartTask(filesAtOnce);
}

void TConversionBatch::TaskProgress(const TProgressInfo& info) {
  // A joined task's rows each count their own piece of its time.
  for (const int row : FRows.RowsOfTask(info.TaskIndex)) {
    const TRowShare share = RowShareOfTaskTime(FRows, row, info.OutputTime, info.TotalTime);
    FStatus.FileProgress(row, share.TimeUs, share.TotalUs);
    FRows.ReportProgress(row, info, FStatus.FileRemainingMs(row));
  }
}

void TConversionBatch::TaskEnded(const TTerminateInfo& info) {
  if (!info.Warnings.empty()) Log(llWarning, "***Convert warning: " + FromUtf8(info.Warnings));
  TRowOutcome outcome = roNotConverted;
  std::string reason;
  if (info.Completed) {
    // A file much shorter than its input, or a stream left empty, is
    // converted, but not as asked: the row says so and why.
    outcome = info.Warnings.empty() ? roCompleted : roCompletedWithWarnings;
    reason = info.Warnings;
  } else if (info.Failed) {
    outcome = roFailed;
    reason = info.ErrorMessage;
    Log(llError, "***Convert error: " + FromUtf8(info.ErrorMessage));
  } else if (info.Started) {
    outcome = roStopped;
  } else {
    reason = "转换已停止，这个文件没有开始转换。";
  }
  // Every row of a joined output ends as the output does.
  for (const int joined : FRows.RowsOfTask(info.TaskIndex)) {
    FStatus.FileEnded(joined, outcome);
    FRows.SetOutcome(joined, outcome, reason);
  }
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
