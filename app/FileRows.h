#pragma once
// The rows of the file list as records: for each file the user added, what
// its probe told, what the user chose for it alone, and where the current
// batch has taken it. The list widget (FileList.h) only shows these rows;
// the batch (ConversionBatch.h) writes their tasks, progress and outcomes.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Jobs/FileOptions.h"
#include "Jobs/JobOutcome.h"
#include "BatchStatus.h"
#include "MediaProbe.h"

struct TProgressInfo;

// A file as one load of it tells: the probe, and its size for its row.
struct TProbedFile {
  TProbeResult Probe;
  int64_t FileSize = -1;
};

// The last progress report of a row's task.
struct TRowProgress {
  bool Reported = false;
  int64_t OutputTimeUs = 0;
  int64_t TotalTimeUs = 0;  // 0 or less when unknown
  int32_t FPS = -1;         // the last one above 0, -1 before any
  int64_t OutputSize = 0;
};

struct TFileRow {
  // As probed when it was added; Probe.FileName is the file's path.
  TProbedFile File;
  // The output's name (without folder): as the settings made it when the
  // row was added, then the one its task writes.
  std::string OutputName;
  TFileOptions Options;

  // The current batch. A row without a task (-1) has none in it: its file
  // no longer loaded, or its task could not be set up.
  int Task = -1;
  TJobOutcome Outcome = joPending;
  // Why the row did not complete, or the warnings of one that completed
  // with warnings; empty otherwise.
  std::string Reason;
  TRowProgress Progress;
  // The task's own remaining time while it converts, -1 otherwise.
  int64_t RemainingMs = -1;
  // The partial outputs ("_(未完成)") stopped conversions of the row left,
  // until one of its conversions completes.
  std::vector<std::string> IncompleteOutputs;
};


class TFileRows : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  int Count() const { return static_cast<int>(FRows.size()); }
  // The row at the index, which must be one of the rows.
  const TFileRow& Row(int row) const { return FRows.at(row); }

  // The list: new rows go below the others.
  void Add(const TProbedFile& file, const std::string& outputName);
  void Remove(int row);
  void Clear();
  // What the user chose for the row's file alone.
  void SetOptions(int row, const TFileOptions& options);

  // The batch's bookkeeping. A new batch of the rows forgets their tasks,
  // reports and outcomes; the other rows keep their outcomes, without a
  // task in it.
  void BeginBatch(const std::vector<int>& rows);
  // The rows that did not complete (or never converted), in order.
  std::vector<int> RowsNotCompleted() const;
  // A stopped conversion of the row left this partial output.
  void AddIncompleteOutput(int row, const std::string& path);
  // The row completed: its partial outputs are no longer kept for it.
  std::vector<std::string> TakeIncompleteOutputs(int row);
  // The row's task and the name of the output it writes.
  void SetTask(int row, int task, const std::string& outputName);
  // The name the row's output would have under the settings now.
  void SetOutputName(int row, const std::string& outputName);
  // The row of the task, -1 when no row has it.
  int RowOfTask(int task) const;
  bool AnyTask() const;
  void ReportProgress(int row, const TProgressInfo& info, int64_t remainingMs);
  // The row's outcome and the reason it did not complete.
  void SetOutcome(int row, TJobOutcome outcome, const std::string& reason = std::string());
  // The end of the batch: a row no task reported on did not convert either.
  void EndBatch();
  // Whether the batch is paused, as its owner (the encoder, through the
  // batch) tells it; every row still in the batch shows so.
  void ReadPauseFrom(std::function<bool()> paused);
  bool Paused() const;
  // The pause began or ended: the rows still in the batch show it.
  void PauseChanged();
  bool AllCompleted() const;
  TBatchCounts Outcomes() const;

signals:
  void RowAdded(int row);
  void RowChanged(int row);
  void RowRemoved(int row);
  void Cleared();

private:
  bool IsRow(int row) const { return row >= 0 && row < Count(); }

  std::vector<TFileRow> FRows;
  std::function<bool()> FPausedSource;
};

// The end box's text when not every row completed.
QString BatchSummaryText(const TBatchCounts& counts);
// What the user reads about a row's reason, in the tooltip and the end box:
// the Chinese sentence first, the original after it; warnings one a line.
QString RowReasonText(const TFileRow& row);
// The end box's text when not every row completed: the counts, then each
// row that has a reason with its name, so that an unattended batch says at
// its end what went wrong where.
QString BatchEndText(const TFileRows& rows);
