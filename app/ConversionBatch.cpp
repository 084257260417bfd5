#include "ConversionBatch.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "BatchStatusBar.h"
#include "FFEncode.h"
#include "FileRows.h"
#include "Jobs/HardwareChoice.h"
#include "MyUtils.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The log's words for the check that refused a job.
QString RefusalLogText(TPlanProblem kind) {
  switch (kind) {
    case ppLoad: return QStringLiteral("***File load error: ");
    case ppFileOptions: return QStringLiteral("***File options error: ");
    default: return QStringLiteral("***Cannot do convert, error: ");
  }
}

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// What the row's end box and tooltip say of the job's end, beside its
// outcome.
std::string RowReason(const TJobEnd& end) {
  switch (end.Outcome) {
    case joCompletedWithWarnings: return JoinedLines(end.Warnings);
    case joFailed:
    case joRefused: return end.Reason;
    // The end box then says where the part converted went, under a name
    // the user has not seen before, or that nothing was kept (nothing
    // written yet, or no picture of the video).
    case joStopped:
      return end.Output.empty() ? "转换已停止，没有保留输出文件。"
                                : "转换已停止，已转换的部分保存为 " + ExtractFileName(end.Output) + "。";
    case joNotStarted: return "转换已停止，这个文件没有开始转换。";
    default: return std::string();
  }
}

}  // namespace

TConversionBatch::TConversionBatch(TFFEncoder& encoder, TFileRows& rows, TBatchStatusBar& status)
    : FEncoder(encoder), FRows(rows), FStatus(status) {
  FRows.ReadPauseFrom([this] { return Paused(); });
  QObject::connect(&FRows, &TFileRows::Cleared, &FRows, [this] { Forget(); });
  // The figures are by row: once a row has gone they would count another
  // row's file. The list cannot change under a running batch.
  QObject::connect(&FRows, &TFileRows::RowRemoved, &FRows, [this] {
    if (!FRunning) Forget();
  });
}

int TConversionBatch::AddTasks(const TOutputSettings& chosen, bool join, const std::vector<int>& rows) {
  // The card the panel's choice settles on here; a file it cannot take is
  // planned in software.
  const TOutputSettings settings = SettleHardware(chosen, CardsFor(chosen));
  FEncoder.SetThreadPriority(tpLower);
  FEncoder.ClearTasks();
  FRows.BeginBatch(rows);
  FStopRequested = false;
  FJobs.clear();
  FPassLogs.reset();
  if (join) {
    std::vector<TJoinedFile> files;
    for (const int row : rows) files.push_back({FRows.Row(row).File.Probe.FileName, FRows.Row(row).Options});
    AddJob(PlanJoin(FEncoder.Decoder(), settings, files), rows);
  } else {
    for (const int row : rows)
      AddJob(PlanFile(FEncoder.Decoder(), settings, FRows.Row(row).File.Probe.FileName, FRows.Row(row).Options),
             {row});
  }
  // From here, not from Run: a batch none of whose rows could start is
  // ended without running and says so in the bar, not the last batch's
  // figures.
  StartFigures();
  return static_cast<int>(std::count_if(FJobs.begin(), FJobs.end(), [](const TRowsJob& job) {
    return job.Job.Task() >= 0;
  }));
}

void TConversionBatch::AddJob(TFilePlan plan, std::vector<int> rows) {
  // The rows show their files as they are read now (a copied piece's start).
  for (size_t k = 0; k < rows.size() && k < plan.Inputs.size(); ++k)
    if (plan.Inputs[k].Loaded) FRows.SetOptions(rows[k], plan.Inputs[k].Options);
  const bool joined = rows.size() > 1;
  if (joined && !plan.Note.empty()) Log(llWarning, "***Join: " + FromUtf8(plan.Note));
  FJobs.push_back({TFileJob(std::move(plan)), std::move(rows)});
  const TRowsJob& added = FJobs.back();
  TFileJob& job = FJobs.back().Job;
  job.AddTo(FEncoder, static_cast<int>(FJobs.size()) - 1, FPassLogs);
  if (job.End().Outcome == joRefused) {
    const TPlanProblem kind = job.Plan().Converts() ? ppSettings : job.Plan().ProblemKind;
    Log(llError, RefusalLogText(kind) + FromUtf8(job.End().Reason));
    for (const int row : added.Rows) FRows.SetOutcome(row, joRefused, job.End().Reason);
    return;
  }
  // The name the task writes, which another row's output or a file made
  // since the row was added may have moved on from the one it showed.
  const std::string name = ExtractFileName(job.OutputName());
  for (const int row : added.Rows) FRows.SetTask(row, job.Task(), name);
  if (joined)
    Log(llInfo, "***Join: " + QString::number(added.Rows.size()) + " files into " + FromUtf8(name) +
                    (job.Plan().Copies ? " (copy)" : ""));
}

TConversionBatch::TRowsJob* TConversionBatch::JobOfTask(int task) {
  for (TRowsJob& job : FJobs)
    if (job.Job.HasTask(task)) return &job;
  return nullptr;
}

void TConversionBatch::Run(int filesAtOnce) {
  FRunning = true;
  FEncoder.StartTask(filesAtOnce);
}

void TConversionBatch::StartFigures() {
  // The figures are the rows': one whose job could not be made is a file
  // of the batch that converts nothing; a piece counts its own length, a
  // row of two passes its length twice.
  // A row without a job was left out of this batch; every row that was
  // planned has one, made or refused.
  std::vector<TBatchFile> files(static_cast<size_t>(FRows.Count()), TBatchFile{0, 0, false, false});
  for (const TRowsJob& job : FJobs) {
    for (const int row : job.Rows) {
      const TProbeResult& probe = FRows.Row(row).File.Probe;
      const TCutRange& cut = FRows.Row(row).Options.Cut;
      const int64_t fileUs = probe.Seek.DurationUS;
      const int64_t lengthUs = job.Job.Plan().Copies ? cut.CopiedLengthUs(fileUs) : cut.LengthUs(fileUs);
      files[static_cast<size_t>(row)] = {lengthUs * (job.Job.TwoPasses() ? 2 : 1),
                                         int64_t{std::max(probe.VideoWidth, 0)} * std::max(probe.VideoHeight, 0),
                                         job.Job.Task() >= 0, true};
    }
  }
  FStatus.StartBatch(files);
}

void TConversionBatch::TaskProgress(const TProgressInfo& reported) {
  TRowsJob* job = JobOfTask(reported.TaskIndex);
  if (!job) return;
  // A joined job's rows each count their own piece of its time; the two
  // passes of a row make one progress.
  const TProgressInfo info = job->Job.Progress(reported);
  for (size_t k = 0; k < job->Rows.size(); ++k) {
    const int row = job->Rows[k];
    const TFileJob::TInputShare share = job->Job.InputShare(k, info);
    FStatus.FileProgress(row, share.TimeUs, share.TotalUs);
    FRows.ReportProgress(row, info, FStatus.FileRemainingMs(row));
  }
}

void TConversionBatch::TaskEnded(const TTerminateInfo& info) {
  TRowsJob* job = JobOfTask(info.TaskIndex);
  if (!job || !job->Job.TaskEnded(info)) return;
  const TJobEnd& end = job->Job.End();
  // What the engine and the size check say of an output that completed;
  // the note of a re-encoded join was said when it was planned.
  std::vector<std::string> warnings = end.Warnings;
  if (!job->Job.Plan().Note.empty() && !warnings.empty()) warnings.erase(warnings.begin());
  if (!warnings.empty()) Log(llWarning, "***Convert warning: " + FromUtf8(JoinedLines(warnings)));
  if (end.Outcome == joFailed) Log(llError, "***Convert error: " + FromUtf8(end.Reason));
  // Every row of a joined output ends as the output does, naming the file
  // really left (a stopped one says it is incomplete), not the name the task
  // was set up with.
  const std::string reason = RowReason(end);
  const bool completed = end.Outcome == joCompleted || end.Outcome == joCompletedWithWarnings;
  for (const int row : job->Rows) {
    FStatus.FileEnded(row, end.Outcome);
    if (!end.Output.empty()) FRows.SetTask(row, info.TaskIndex, ExtractFileName(end.Output));
    FRows.SetOutcome(row, end.Outcome, reason);
    if (completed) RemoveIncompleteOutputs(row, end.Output);
    if (end.Outcome == joStopped && !end.Output.empty()) FRows.AddIncompleteOutput(row, end.Output);
  }
}

void TConversionBatch::RemoveIncompleteOutputs(int row, const std::string& completedOutput) {
  // A joined output's rows share their partial file: the first row's
  // removal is the one the log tells.
  for (const std::string& partial : FRows.TakeIncompleteOutputs(row)) {
    if (partial == completedOutput) continue;
    std::error_code error;
    if (std::filesystem::remove(partial, error))
      Log(llInfo, "***Incomplete output removed, the file has been converted completely: " + FromUtf8(partial));
    else if (error)
      Log(llWarning, "***Cannot remove the incomplete output " + FromUtf8(partial) + ": " +
                         FromUtf8(error.message()));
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
  FStatus.SetPaused(Paused());
  FRows.PauseChanged();
  Log(llInfo, paused ? QStringLiteral("***Convert paused") : QStringLiteral("***Convert resumed"));
}

bool TConversionBatch::Paused() const { return FRunning && FEncoder.Paused(); }

void TConversionBatch::Forget() {
  FEncoder.ClearTasks();
  FJobs.clear();
  FPassLogs.reset();
  FStatus.Clear();
}

void TConversionBatch::Log(TLogLevel level, const QString& line) const {
  if (OnLog) OnLog(level, line);
}
