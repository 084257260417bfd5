#pragma once
// The conversion of the list's rows: a job for each row (or one for all of
// them, joined), planned on the files as they are now; the jobs' progress
// and outcomes written into the rows and the status bar; and whether the
// batch runs and was stopped. Clearing the rows, or removing one, forgets
// the batch with them. The window keeps the buttons and the boxes; the batch hands it its
// log lines.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "FFLog.h"
#include "Jobs/FileJob.h"

class TBatchStatusBar;
class TFFEncoder;
class TFileRows;
struct TOutputSettings;
struct TProgressInfo;
struct TTerminateInfo;

class TConversionBatch {
public:
  TConversionBatch(TFFEncoder& encoder, TFileRows& rows, TBatchStatusBar& status);

  // Raised with each line the batch has for the activity log.
  std::function<void(TLogLevel level, const QString& line)> OnLog;

  // Forgets the last batch and plans a new one of the rows (in order; the
  // others keep their last outcome). Each row's file is loaded and probed
  // again, which catches files changed since they were added; a row whose
  // job cannot be made ends as not converted with the reason. With join,
  // the rows become one job of one output. The number of jobs that have
  // their tasks.
  int AddTasks(const TOutputSettings& settings, bool join, const std::vector<int>& rows);
  // Starts the tasks made, filesAtOnce at a time.
  void Run(int filesAtOnce);

  // The encoder's notices.
  void TaskProgress(const TProgressInfo& info);
  // The task's rows take their job's outcome when the job has ended.
  void TaskEnded(const TTerminateInfo& info);
  // The end-of-batch notice, or no task to start.
  void Ended();

  // Asks the tasks to stop without waiting for them: they end on their own
  // threads, and the end-of-batch notice follows.
  void Stop();
  // Holds the running files where they are (nothing read or written), or
  // lets them go on; the encoder keeps the state, which the rows and the
  // status bar read.
  void SetPaused(bool paused);
  bool Paused() const;

  // Between starting the tasks and the end of the batch.
  bool Running() const { return FRunning; }
  // The user stopped this batch: it did not run to its end.
  bool StopRequested() const { return FStopRequested; }

private:
  // A job and the rows it converts: one, or every row of a joined output,
  // each an input of the job in list order.
  struct TRowsJob {
    TFileJob Job;
    std::vector<int> Rows;
  };
  void AddJob(TFilePlan plan, std::vector<int> rows);
  // The status bar takes the rows of the jobs made as the new batch.
  void StartFigures();
  // A row completed: the partial outputs its stopped conversions left go.
  void RemoveIncompleteOutputs(int row, const std::string& completedOutput);
  // The rows were cleared: no tasks, no figures either.
  void Forget();
  TRowsJob* JobOfTask(int task);
  void Log(TLogLevel level, const QString& line) const;

  TFFEncoder& FEncoder;
  TFileRows& FRows;
  TBatchStatusBar& FStatus;
  std::vector<TRowsJob> FJobs;
  // The passes' statistics, until the batch is over or forgotten.
  std::unique_ptr<TPassLogFolder> FPassLogs;
  bool FRunning = false;
  bool FStopRequested = false;
};
