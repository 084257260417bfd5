#include "ConversionBatch.h"

#include <algorithm>
#include <vector>

#include "BatchStatusBar.h"
#include "CleanPicture.h"
#include "FFEncode.h"
#include "FileRows.h"
#include "JoinedBatch.h"
#include "MyUtils.h"
#include "OutputProfiles.h"
#include "StreamCopy.h"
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
  FTwoPassRows.clear();
  FFirstPassesCompleted.clear();
  FPassLogs.reset();
  FCopies = CopiesStreams(settings);
  FJoinNote.clear();
  // Without its picture no row would come out as the user asked.
  const std::string waterMarkProblem = settings.WaterMarkFile.empty() ? std::string() : WaterMarkProblem(settings.WaterMarkFile);
  if (!waterMarkProblem.empty()) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(waterMarkProblem));
    for (int row = 0; row < FRows.Count(); ++row) FRows.SetOutcome(row, roNotConverted, waterMarkProblem);
    return 0;
  }
  if (join) {
    const int tasks = AddJoinedTask(
        FEncoder, FRows, settings, [this](TLogLevel level, const QString& line) { Log(level, line); }, FJoinNote);
    // A join re-encoded after all counts its pieces as re-encoded.
    if (!FJoinNote.empty()) FCopies = false;
    return tasks;
  }
  for (int row = 0; row < FRows.Count(); ++row) AddTaskOfRow(row, settings);
  return FEncoder.TaskCount();
}

void TConversionBatch::AddTaskOfRow(int row, const TOutputSettings& settings) {
  QString reason;
  TPictureArea keptArea;
  TFileOptions options = FRows.Row(row).Options;
  std::optional<TProbedFile> file =
      ProbeFileAt(FEncoder.Decoder(), FromUtf8(FRows.Row(row).File.Probe.FileName), reason, [&](TFFDecoder& decoder) {
        keptArea = KeptAreaWhenAsked(settings, decoder);
        // The key picture a copied piece begins at, in the file as it is now.
        if (CopiesStreams(settings)) ReadCopyStart(decoder, options.Cut);
      });
  if (!file) {
    Log(llError, "***File load error: " + reason);
    FRows.SetOutcome(row, roNotConverted, reason.toStdString());
    return;
  }
  file->Probe.KeptArea = keptArea;
  FRows.SetOptions(row, options);
  // The file may have changed since its options were chosen.
  if (const std::string problem = FileOptionsProblem(settings, options, file->Probe); !problem.empty()) {
    Log(llError, "***File options error: " + FromUtf8(problem));
    FRows.SetOutcome(row, roNotConverted, problem);
    return;
  }
  std::string unsuitable = UnsuitableInputReason(settings, file->Probe);
  if (unsuitable.empty()) unsuitable = FileSettingsProblem(settings, options, file->Probe);
  if (!unsuitable.empty()) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(unsuitable));
    FRows.SetOutcome(row, roNotConverted, unsuitable);
    return;
  }
  TTaskRecords records = BuildTaskRecords(settings, options, file->Probe);
  const std::string outputName = ExtractFileName(records.Output.FileName);
  std::string error;
  const TFileTasks tasks = AddFileTasks(FEncoder, std::move(records), row, FPassLogs, error);
  if (tasks.Task < 0) {
    Log(llError, "***Cannot do convert, error: " + FromUtf8(error));
    FRows.SetOutcome(row, roNotConverted, error);
    return;
  }
  if (tasks.FirstPass >= 0) FTwoPassRows[row] = tasks;
  // The name the task writes, which another row's output or a file made
  // since the row was added may have moved on from the one it showed.
  FRows.SetTask(row, tasks.Task, outputName);
}

std::vector<int> TConversionBatch::RowsOfTask(int task, int& pass) const {
  for (const auto& [row, tasks] : FTwoPassRows) {
    pass = PassOfTask(tasks, task);
    if (pass > 0) return {row};
  }
  pass = 0;
  return FRows.RowsOfTask(task);
}

void TConversionBatch::Run(int filesAtOnce) {
  FRunning = true;
  // The figures are the rows': one whose task could not be made is a file
  // of the batch that converts nothing; a piece counts its own length.
  std::vector<TBatchFile> files;
  // A row of two passes converts its length twice.
  std::vector<bool> twoPasses(FRows.Count());
  for (const auto& [row, tasks] : FTwoPassRows) twoPasses[row] = true;
  for (int row = 0; row < FRows.Count(); ++row) {
    const TProbeResult& probe = FRows.Row(row).File.Probe;
    const TCutRange& cut = FRows.Row(row).Options.Cut;
    const int64_t lengthUs = FCopies ? cut.CopiedLengthUs(probe.Seek.DurationUS) : cut.LengthUs(probe.Seek.DurationUS);
    files.push_back({lengthUs * (twoPasses[row] ? 2 : 1),
                     int64_t{std::max(probe.VideoWidth, 0)} * std::max(probe.VideoHeight, 0),
                     FRows.Row(row).Task >= 0});
  }
  FStatus.StartBatch(files);
  FEncoder.StartTask(filesAtOnce);
}

void TConversionBatch::TaskProgress(const TProgressInfo& reported) {
  int pass = 0;
  // A joined task's rows each count their own piece of its time; the two
  // passes of a row make one progress.
  for (const int row : RowsOfTask(reported.TaskIndex, pass)) {
    if (pass > 0) {
      const TProgressInfo info = BothPassesProgress(reported, pass);
      FStatus.FileProgress(row, info.OutputTime, info.TotalTime);
      FRows.ReportProgress(row, info, FStatus.FileRemainingMs(row));
      continue;
    }
    const TRowShare share = RowShareOfTaskTime(FRows, row, reported.OutputTime, reported.TotalTime, FCopies);
    FStatus.FileProgress(row, share.TimeUs, share.TotalUs);
    FRows.ReportProgress(row, reported, FStatus.FileRemainingMs(row));
  }
}

void TConversionBatch::TaskEnded(const TTerminateInfo& info) {
  int pass = 0;
  const std::vector<int> rows = RowsOfTask(info.TaskIndex, pass);
  // A completed first pass leaves the row to its second. The second pass of
  // a first that did not complete never starts (its end may even come
  // first) and adds nothing to what the first one tells.
  if (pass > 0 && !rows.empty()) {
    const int row = rows.front();
    if (pass == 1 && info.Completed) FFirstPassesCompleted.insert(row);
    if ((pass == 1 && info.Completed) || (pass == 2 && FFirstPassesCompleted.count(row) == 0)) return;
  }
  std::string warnings = info.Warnings;
  if (pass == 2)
    if (const std::string missed = TargetSizeWarning(FTwoPassRows.at(rows.front()), info); !missed.empty())
      warnings += (warnings.empty() ? "" : "\n") + missed;
  if (!warnings.empty()) Log(llWarning, "***Convert warning: " + FromUtf8(warnings));
  TRowOutcome outcome = roNotConverted;
  std::string reason;
  if (info.Completed) {
    // A file much shorter than its input, a stream left empty or a target
    // size missed is converted, but not as asked: the row says so and why.
    // A join the user asked to copy that had to be re-encoded is one too.
    reason = FJoinNote.empty() || warnings.empty() ? FJoinNote + warnings : FJoinNote + "\n" + warnings;
    outcome = reason.empty() ? roCompleted : roCompletedWithWarnings;
  } else if (info.Failed) {
    outcome = roFailed;
    reason = info.ErrorMessage;
    Log(llError, "***Convert error: " + FromUtf8(info.ErrorMessage));
  } else if (info.Started) {
    outcome = roStopped;
    // The end box then says where the part converted went, under a name
    // the user has not seen before.
    if (!info.OutputFiles.empty())
      reason = "转换已停止，已转换的部分保存为 " + ExtractFileName(info.OutputFiles.front()) + "。";
  } else {
    reason = "转换已停止，这个文件没有开始转换。";
  }
  // Every row of a joined output ends as the output does, naming the file
  // really left (a stopped one says it is incomplete), not the name the task
  // was set up with.
  for (const int joined : rows) {
    FStatus.FileEnded(joined, outcome);
    if (!info.OutputFiles.empty()) FRows.SetTask(joined, info.TaskIndex, ExtractFileName(info.OutputFiles.front()));
    FRows.SetOutcome(joined, outcome, reason);
  }
}

void TConversionBatch::Ended() {
  FRunning = false;
  FPassLogs.reset();
  FStatus.BatchEnded();
  FRows.EndBatch();
}

void TConversionBatch::Stop() {
  FStopRequested = true;
  FEncoder.Stop(false);
}

void TConversionBatch::SetPaused(bool paused) {
  if (!FRunning || paused == Paused()) return;
  if (paused)
    FEncoder.Pause();
  else
    FEncoder.Resume();
  FStatus.SetPaused(paused);
  FRows.SetPaused(paused);
  Log(llInfo, paused ? QStringLiteral("***Convert paused") : QStringLiteral("***Convert resumed"));
}

bool TConversionBatch::Paused() const { return FRunning && FEncoder.Paused(); }

void TConversionBatch::Clear() {
  FEncoder.ClearTasks();
  FTwoPassRows.clear();
  FFirstPassesCompleted.clear();
  FPassLogs.reset();
  FStatus.Clear();
  FRows.Clear();
}

void TConversionBatch::Log(TLogLevel level, const QString& line) const {
  if (OnLog) OnLog(level, line);
}
