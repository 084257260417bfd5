/*
 * Keeps the file list as an ordered vector of TFileRow records. Each mutator checks the index,
 * changes one record and emits one of the four signals so a view can redraw just that row. A batch
 * drives the rows in order: BeginBatch resets the chosen rows, SetTask ties them to encoder tasks,
 * ReportProgress and SetOutcome follow each task, and EndBatch settles the rows still pending.
 * Whether the batch is paused is read through the callback given to ReadPauseFrom. The free
 * functions at the end build the text shown when a batch ends.
 */
#include "FileRows.h"

#include <utility>

#include "FFEncode/Records.h"
#include "MyUtils.h"
#include "UserReasons.h"

void TFileRows::Add(const TProbedFile& file, const std::string& outputName) {
  TFileRow row;
  row.File = file;
  row.OutputName = outputName;
  FRows.push_back(std::move(row));
  // The new row is the last one, so its index is Count() - 1.
  emit RowAdded(Count() - 1);
}

void TFileRows::Remove(int row) {
  // An index outside the list is ignored and no signal is sent.
  if (!IsRow(row)) return;
  FRows.erase(FRows.begin() + row);
  emit RowRemoved(row);
}

void TFileRows::Clear() {
  FRows.clear();
  emit Cleared();
}

void TFileRows::SetOptions(int row, const TFileOptions& options) {
  // Setting options equal to the current ones emits nothing, so the row is not redrawn.
  if (!IsRow(row) || FRows[row].Options == options) return;
  FRows[row].Options = options;
  emit RowChanged(row);
}

void TFileRows::BeginBatch(const std::vector<int>& rows) {
  // Every row loses its task, including rows left out of this batch, so RowOfTask and AnyTask only
  // find rows of the new batch, while those other rows keep their outcomes.
  for (int row = 0; row < Count(); ++row) FRows[row].Task = -1;
  for (const int row : rows) {
    // Invalid indices are skipped; a duplicate index resets the row again and emits a second
    // RowChanged.
    if (!IsRow(row)) continue;
    TFileRow& record = FRows[row];
    record.Outcome = joPending;
    record.Reason.clear();
    record.Progress = TRowProgress();
    record.RemainingMs = -1;
    emit RowChanged(row);
  }
}

// Both joCompleted and joCompletedWithWarnings count as done; every other outcome, pending
// included, is returned in index order.
std::vector<int> TFileRows::RowsNotCompleted() const {
  std::vector<int> rows;
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Outcome != joCompleted && FRows[row].Outcome != joCompletedWithWarnings) rows.push_back(row);
  return rows;
}

void TFileRows::AddIncompleteOutput(int row, const std::string& path) {
  if (IsRow(row)) FRows[row].IncompleteOutputs.push_back(path);
}

std::vector<std::string> TFileRows::TakeIncompleteOutputs(int row) {
  if (!IsRow(row)) return {};
  // std::exchange hands back the list and leaves the row's list empty, so a second call returns
  // nothing.
  return std::exchange(FRows[row].IncompleteOutputs, {});
}

void TFileRows::SetTask(int row, int task, const std::string& outputName) {
  if (!IsRow(row)) return;
  FRows[row].Task = task;
  FRows[row].OutputName = outputName;
  emit RowChanged(row);
}

void TFileRows::SetOutputName(int row, const std::string& outputName) {
  if (!IsRow(row) || FRows[row].OutputName == outputName) return;
  FRows[row].OutputName = outputName;
  emit RowChanged(row);
}

int TFileRows::RowOfTask(int task) const {
  // -1 marks a row without a task, so it is never looked up. Otherwise the first row in index
  // order holding the task is returned, which is the lowest row when several rows share one task.
  if (task < 0) return -1;
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Task == task) return row;
  return -1;
}

bool TFileRows::AnyTask() const {
  for (const TFileRow& row : FRows)
    if (row.Task >= 0) return true;
  return false;
}

void TFileRows::ReportProgress(int row, const TProgressInfo& info, int64_t remainingMs) {
  if (!IsRow(row)) return;
  TRowProgress& progress = FRows[row].Progress;
  progress.Reported = true;
  progress.OutputTimeUs = info.OutputTime;
  progress.TotalTimeUs = info.TotalTime;
  // A report with FPS of 0 or less keeps the previous rate, so FPS stays -1 only until the first
  // positive report.
  if (info.FPS > 0) progress.FPS = info.FPS;
  progress.OutputSize = info.OutputSize;
  FRows[row].RemainingMs = remainingMs;
  emit RowChanged(row);
}

void TFileRows::SetOutcome(int row, TJobOutcome outcome, const std::string& reason) {
  if (!IsRow(row)) return;
  FRows[row].Outcome = outcome;
  FRows[row].Reason = reason;
  // An ended row has nothing left to wait for.
  FRows[row].RemainingMs = -1;
  emit RowChanged(row);
}

void TFileRows::EndBatch() {
  // Redraws the tasked rows still pending before the loop below settles every pending row as
  // joNotStarted through SetOutcome.
  PauseChanged();
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Outcome == joPending) SetOutcome(row, joNotStarted);
}

void TFileRows::ReadPauseFrom(std::function<bool()> paused) { FPausedSource = std::move(paused); }

// False when no pause source has been given.
bool TFileRows::Paused() const { return FPausedSource && FPausedSource(); }

void TFileRows::PauseChanged() {
  // Only rows that have a task and are still pending show the pause, so no other row is redrawn.
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Task >= 0 && FRows[row].Outcome == joPending) emit RowChanged(row);
}

// Unlike RowsNotCompleted, a row completed with warnings makes this false, and an empty list is
// never all completed.
bool TFileRows::AllCompleted() const {
  for (const TFileRow& row : FRows)
    if (row.Outcome != joCompleted) return false;
  return !FRows.empty();
}

TBatchCounts TFileRows::Outcomes() const {
  TBatchCounts counts;
  // Pending rows are counted as not started.
  for (const TFileRow& row : FRows) CountOutcome(counts, row.Outcome == joPending ? joNotStarted : row.Outcome);
  return counts;
}

QString RowReasonText(const TFileRow& row) {
  return QString::fromStdString(row.Outcome == joCompletedWithWarnings ? WarningsForUser(row.Reason)
                                                                        : ReasonForUser(row.Reason));
}

QString BatchEndText(const TFileRows& rows) {
  QString text = BatchSummaryText(rows.Outcomes());
  for (int row = 0; row < rows.Count(); ++row) {
    const TFileRow& record = rows.Row(row);
    // Rows without a reason and rows completed cleanly are skipped; rows completed with warnings
    // still list their warnings.
    if (record.Reason.empty() || record.Outcome == joCompleted) continue;
    // Each entry follows a blank line as the file name, a full-width colon and the reason, e.g.
    // "…。\n\nclip.mp4：reason".
    text += "\n\n" + QString::fromStdString(ExtractFileName(record.File.Probe.FileName)) + QStringLiteral("：") +
            RowReasonText(record);
  }
  return text;
}

QString BatchSummaryText(const TBatchCounts& counts) {
  // The same words the status bar ends with.
  return QStringLiteral("转换结束：") + QString::fromStdString(BatchCountsText(counts)) + QStringLiteral("。");
}
