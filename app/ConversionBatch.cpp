#include "ConversionBatch.h"

#include <algorithm>
#include <vector>

#include "BatchStatusBar.h"
#include "CleanPicture.h"
#include "FFEncode.h"
#include "FileRows.h"
#include "MyUtils.h"
#include "OutputProfiles.h"
#include "WaterMark.h"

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
  // Without its picture no row would come out as the user asked.
  const std::string waterMarkProblem = settings.WaterMarkFile.empty() ? std::string() : WaterMarkProblem(settings.WaterMarkFile);
  if (!waterMarkProblem.empty()) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(waterMarkProblem));
    for (int row = 0; row < FRows.Count(); ++row) FRows.SetOutcome(row, roNotConverted, waterMarkProblem);
    return 0;
  }
  for (int row = 0; row < FRows.Count(); ++row) AddTaskOfRow(row, settings);
  return FEncoder.TaskCount();
}

void TConversionBatch::AddTaskOfRow(int row, const TOutputSettings& settings) {
  QString reason;
  TPictureArea keptArea;
  std::optional<TProbedFile> file =
      ProbeFileAt(FEncoder.Decoder(), FromUtf8(FRows.Row(row).File.Probe.FileName), reason,
                  [&](TFFDecoder& decoder) { keptArea = KeptAreaWhenAsked(settings, decoder); });
  if (!file) {
    Log(llError, "***File load error: " + reason);
    FRows.SetOutcome(row, roNotConverted, reason.toStdString());
    return;
  }
  file->Probe.KeptArea = keptArea;
  const TFileOptions& options = FRows.Row(row).Options;
  // The file may have changed since its options were chosen.
  if (const std::string problem = FileOptionsProblem(options, file->Probe); !problem.empty()) {
    Log(llError, "***Cut range error: " + FromUtf8(problem));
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
  const int row = FRows.RowOfTask(info.TaskIndex);
  if (row < 0) return;
  FStatus.FileProgress(row, info.OutputTime, info.TotalTime);
  FRows.ReportProgress(row, info, FStatus.FileRemainingMs(row));
}

void TConversionBatch::TaskEnded(const TTerminateInfo& info) {
  const int row = FRows.RowOfTask(info.TaskIndex);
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
  FStatus.FileEnded(row, outcome);
  FRows.SetOutcome(row, outcome, reason);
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
