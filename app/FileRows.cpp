#include "FileRows.h"

#include "FFDecode.h"
#include "FFEncode/Records.h"
#include "UnicodeProtocol.h"

std::optional<TProbedFile> ProbeFileAt(TFFDecoder& decoder, const QString& path, QString& reason,
                                       const std::function<void(TFFDecoder&)>& alsoRead) {
  if (!decoder.LoadFile(UnambiguousFileName(path.toStdString()))) {
    reason = QString::fromStdString(decoder.LastErrMsg());
    return std::nullopt;
  }
  TProbedFile file;
  file.Probe = ProbeFile(decoder);
  file.FileSize = decoder.FileSize();
  if (alsoRead) alsoRead(decoder);
  decoder.CloseFile();
  return file;
}

void TFileRows::Add(const TProbedFile& file, const std::string& outputName) {
  TFileRow row;
  row.File = file;
  row.OutputName = outputName;
  FRows.push_back(std::move(row));
  emit RowAdded(Count() - 1);
}

void TFileRows::Remove(int row) {
  if (!IsRow(row)) return;
  FRows.erase(FRows.begin() + row);
  emit RowRemoved(row);
}

void TFileRows::Clear() {
  FRows.clear();
  emit Cleared();
}

void TFileRows::BeginBatch() {
  for (int row = 0; row < Count(); ++row) {
    TFileRow& record = FRows[row];
    record.Task = -1;
    record.Outcome = roPending;
    record.Reason.clear();
    record.Progress = TRowProgress();
    record.RemainingMs = -1;
    emit RowChanged(row);
  }
}

void TFileRows::SetTask(int row, int task) {
  if (IsRow(row)) FRows[row].Task = task;
}

int TFileRows::RowOfTask(int task) const {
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
  if (info.FPS > 0) progress.FPS = info.FPS;
  progress.OutputSize = info.OutputSize;
  FRows[row].RemainingMs = remainingMs;
  emit RowChanged(row);
}

void TFileRows::SetOutcome(int row, TRowOutcome outcome, const std::string& reason) {
  if (!IsRow(row)) return;
  FRows[row].Outcome = outcome;
  FRows[row].Reason = reason;
  // An ended row has nothing left to wait for.
  FRows[row].RemainingMs = -1;
  emit RowChanged(row);
}

void TFileRows::EndBatch() {
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Outcome == roPending) SetOutcome(row, roNotConverted);
}

bool TFileRows::AllCompleted() const {
  for (const TFileRow& row : FRows)
    if (row.Outcome != roCompleted) return false;
  return !FRows.empty();
}

TOutcomeCounts TFileRows::Outcomes() const {
  TOutcomeCounts counts;
  for (const TFileRow& row : FRows) {
    switch (row.Outcome) {
      case roCompleted: ++counts.Completed; break;
      case roFailed: ++counts.Failed; break;
      case roStopped: ++counts.Stopped; break;
      case roPending:
      case roNotConverted: ++counts.NotConverted; break;
    }
  }
  return counts;
}

QString BatchSummaryText(const TOutcomeCounts& counts) {
  QString text = QStringLiteral("转换结束：成功 %1 个").arg(counts.Completed);
  if (counts.Failed > 0) text += QStringLiteral("，失败 %1 个").arg(counts.Failed);
  if (counts.Stopped > 0) text += QStringLiteral("，已停止 %1 个").arg(counts.Stopped);
  if (counts.NotConverted > 0) text += QStringLiteral("，未转换 %1 个").arg(counts.NotConverted);
  return text + QStringLiteral("。");
}
