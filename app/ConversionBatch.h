#pragma once
// The conversion of the list's rows: a task for each row whose file still
// loads and whose task can be set up, the encoder's notices written into the
// rows and the status bar, and whether the batch runs and was stopped. The
// window keeps the buttons and the boxes; the batch hands it its log lines.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FFLog.h"
#include "FileTasks.h"

class TBatchStatusBar;
class TFFEncoder;
class TFileRows;
struct TOutputSettings;
struct TProgressInfo;
struct TTerminateInfo;
enum TRowOutcome : int;

class TConversionBatch {
public:
  TConversionBatch(TFFEncoder& encoder, TFileRows& rows, TBatchStatusBar& status);

  // Raised with each line the batch has for the activity log.
  std::function<void(TLogLevel level, const QString& line)> OnLog;

  // Forgets the last batch and makes the tasks of a new one. Each row's file
  // is loaded and probed again, which catches files changed since they were
  // added; a row whose file no longer loads, or whose task cannot be set up,
  // ends as not converted with the reason. The number of tasks made.
  // With join, the rows become one task of one output (JoinedBatch.h).
  int AddTasks(const TOutputSettings& settings, bool join = false);
  // Starts the tasks made, filesAtOnce at a time.
  void Run(int filesAtOnce);

  // The encoder's notices.
  void TaskProgress(const TProgressInfo& info);
  // The task's row takes its outcome.
  void TaskEnded(const TTerminateInfo& info);
  // The end-of-batch notice, or no task to start.
  void Ended();

  // Asks the tasks to stop without waiting for them: they end on their own
  // threads, and the end-of-batch notice follows.
  void Stop();
  // Holds the running files where they are (nothing read or written), or
  // lets them go on; the status bar's clock and the rows follow.
  void SetPaused(bool paused);
  bool Paused() const;
  // No tasks, no rows, no figures.
  void Clear();

  // Between starting the tasks and the end of the batch.
  bool Running() const { return FRunning; }
  // The user stopped this batch: it did not run to its end.
  bool StopRequested() const { return FStopRequested; }

private:
  void AddTaskOfRow(int row, const TOutputSettings& settings);
  void Log(TLogLevel level, const QString& line) const;

  // The rows of a task (several for a joined output, none for a task of no
  // row) and which pass of its row the task makes: 0 for a row of one pass.
  std::vector<int> RowsOfTask(int task, int& pass) const;

  TFFEncoder& FEncoder;
  TFileRows& FRows;
  TBatchStatusBar& FStatus;
  // The tasks of the rows that make two passes, by row.
  std::map<int, TFileTasks> FTwoPassRows;
  std::set<int> FFirstPassesCompleted;
  // Their statistics, until the batch is over or forgotten.
  std::unique_ptr<TPassLogFolder> FPassLogs;
  bool FRunning = false;
  bool FStopRequested = false;
  // The batch copies its files' packets: pieces count from their key
  // pictures.
  bool FCopies = false;
  // Said of a joined output whose copy had to be re-encoded; its rows end
  // with it.
  std::string FJoinNote;
};
