#pragma once
// The figures of a running batch, worked out from the encoder's progress and
// terminate notices: files done, overall percentage, elapsed and remaining
// time, speed against real time, and each converting file's own remaining
// time. Plain arithmetic on times the caller passes in, so that it can be
// checked without a clock or an encoder.
#include <cstdint>
#include <string>
#include <vector>

#include "FilesAtOnce.h"

struct TBatchFigures {
  int FilesDone = 0;
  int FilesTotal = 0;
  int Percent = 0;           // 0 .. 100
  int64_t ElapsedMs = 0;
  int64_t RemainingMs = -1;  // -1 while nothing allows an estimate
  double Speed = 0;          // media time converted per wall-clock time; 0 while unknown
};

class TBatchStatus {
public:
  // A new batch of tasks 0 .. n-1, each with its expected length in
  // microseconds (not greater than 0 when unknown).
  void Start(const std::vector<int64_t>& taskDurationsUs, int64_t nowMs);
  // A progress notice of the task: its output time reached and the expected
  // length the engine reports.
  void Progress(int task, int64_t outputTimeUs, int64_t totalTimeUs, int64_t nowMs);
  // The task ended, whatever the outcome: none of its time is left to wait.
  // A completed task has converted its whole length, reported or not.
  void TaskEnded(int task, bool completed, int64_t nowMs);
  // The end-of-batch notice: the clock stops.
  void Finish(int64_t nowMs);

  bool Running() const { return FRunning; }
  bool Started() const { return !FTasks.empty() || FRunning; }
  TBatchFigures Figures(int64_t nowMs) const;
  // The task's own remaining time while it converts, at its pace since it
  // started; -1 before its first report, for a task of unknown length, and
  // once it has ended.
  int64_t TaskRemainingMs(int task, int64_t nowMs) const;

private:
  struct TTask {
    int64_t DurationUs = 0;
    int64_t OutputUs = 0;
    bool Reported = false;
    bool Ended = false;
    // When it started: the notices do not say, but a task starts with the
    // batch or when another one ends, so the last end before its first
    // report is the best guess of when it started.
    int64_t StartMs = 0;
    int64_t LastReportMs = 0;
    int64_t RemainingAtLastReportMs = -1;
  };
  // How much of the whole batch is done, 0 .. 1; each task weighs its length,
  // a task of unknown length the mean of the known ones.
  double DoneFraction() const;
  const TTask* TaskAt(int task) const;

  std::vector<TTask> FTasks;
  int64_t FStartMs = 0;
  int64_t FEndMs = 0;
  int64_t FLastTaskEndMs = 0;
  bool FRunning = false;
};

// A time as "hh:mm:ss" (hours beyond 99 keep their digits); negative times
// read as "--:--:--".
std::string DurationClockText(int64_t ms);
// A remaining time the same way, rounded up to the next second: what is
// left reads 00:00:00 only once nothing is.
std::string RemainingText(int64_t ms);

// The row tooltip: the file's length (hh:mm:ss, "N/A" when unknown), its size
// (KB/MB/GB), the output file's name, the remaining time while the row
// converts (remainingMs >= 0), and the reason the row did not complete after
// a blank line.
std::string RowToolTipText(int64_t durationUs, int64_t sizeBytes, const std::string& outputName,
                           int64_t remainingMs, const std::string& reason);

