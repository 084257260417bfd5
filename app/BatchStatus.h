#pragma once
// The figures of a running batch, worked out from the encoder's progress and
// terminate notices: files done, overall percentage, elapsed and remaining
// time, speed against real time, each converting file's own remaining time,
// and how the files ended. Plain arithmetic on times the caller passes in,
// so that it can be checked without a clock or an encoder. A pause stops
// the batch's clock: the paused time is neither elapsed nor converting time.
#include <cstdint>
#include <string>
#include <vector>

#include "FilesAtOnce.h"
#include "Jobs/JobOutcome.h"

// A file (a row of the list) of the batch ends as its job does (JobOutcome.h);
// pending while it waits or converts. A row whose task could not be set up
// (its file no longer loads, the encoder refused its output) is in the batch
// from the start as refused: the batch is its rows, not only its tasks.

// A file of the batch as its probe told it.
struct TBatchFile {
  int64_t DurationUs = 0;   // 0 or less when unknown
  int64_t PictureArea = 0;  // width x height of its video; 0 for sound only or unknown
  bool Converts = true;     // false: no task was made for it
  // false: a row this batch leaves as it was (it completed before); it is
  // none of the batch's files, only keeps its place among the rows.
  bool InBatch = true;
};

// How many files ended each way; files the batch never reached count as
// not converted once it has ended.
struct TBatchCounts {
  int Completed = 0;  // without warnings
  int Warned = 0;     // completed with warnings
  int Failed = 0;
  int Stopped = 0;
  int NotConverted = 0;
  int Refused = 0;  // of NotConverted, those whose job could not be set up
};

// Counts one more file that ended that way; a pending one is not counted.
void CountOutcome(TBatchCounts& counts, TJobOutcome outcome);

struct TBatchFigures {
  int FilesDone = 0;  // completed files only
  int FilesTotal = 0;
  int Percent = 0;           // 0 .. 100
  int64_t ElapsedMs = 0;
  int64_t RemainingMs = -1;  // -1 while nothing allows an estimate
  double Speed = 0;          // media time converted per wall-clock time; 0 while unknown
  bool Ended = false;        // the batch has ended: Counts are final
  bool Paused = false;       // the batch is paused: the times stand still
  TBatchCounts Counts;
};

class TBatchStatus {
public:
  // A new batch of files 0 .. n-1 (the list's rows).
  void Start(const std::vector<TBatchFile>& files, int64_t nowMs);
  // A progress notice of the file: its output time reached and the expected
  // length the engine reports.
  void Progress(int file, int64_t outputTimeUs, int64_t totalTimeUs, int64_t nowMs);
  // The file ended: none of its time is left to wait. What it converted
  // counts towards the whole: all of a completed file, what a stopped one
  // wrote before the stop, nothing of a failed one.
  void FileEnded(int file, TJobOutcome end, int64_t nowMs);
  // The end-of-batch notice: the clock stops, and a file still waiting was
  // not converted.
  void Finish(int64_t nowMs);
  // The batch is paused from nowMs until Resume: its times stand still.
  void Pause(int64_t nowMs);
  void Resume(int64_t nowMs);

  bool Running() const { return FRunning; }
  bool Paused() const { return FPausedAtMs >= 0; }
  bool Started() const { return !FFiles.empty() || FRunning; }
  TBatchFigures Figures(int64_t nowMs) const;
  // The file's own remaining time while it converts, at its pace since it
  // started; -1 before its first report, for a file of unknown length, and
  // once it has ended.
  int64_t FileRemainingMs(int file, int64_t nowMs) const;

private:
  struct TFile {
    int64_t DurationUs = 0;
    int64_t PictureArea = 0;
    int64_t OutputUs = 0;
    bool Reported = false;
    TJobOutcome End = joPending;
    bool InBatch = true;
    // When it started: the notices do not say, but a file starts with the
    // batch or when another one ends, so the last end before its first
    // report is the best guess of when it started.
    int64_t StartMs = 0;
    int64_t LastReportMs = 0;
    int64_t RemainingAtLastReportMs = -1;
  };
  // The work of each file (its length times its picture size) and the share
  // of it done, summed over the batch: how much of the batch is done is
  // their ratio.
  struct TWork {
    double Total = 0;
    double Done = 0;  // completed files whole, stopped and running ones as far as they got
    double Left = 0;  // what the running files still have to convert
  };
  TWork Work() const;
  const TFile* FileAt(int file) const;
  // The batch's own clock: the caller's time less the time spent paused,
  // standing still while paused. Every time kept below is on it.
  int64_t BatchClockMs(int64_t nowMs) const;

  std::vector<TFile> FFiles;
  int64_t FStartMs = 0;
  int64_t FEndMs = 0;
  int64_t FLastFileEndMs = 0;
  bool FRunning = false;
  int64_t FPausedMs = 0;     // caller's time spent paused before the pause under way
  int64_t FPausedAtMs = -1;  // caller's time the pause under way began; -1 when none
};

// The files label of the status bar: "已完成 3/7 个文件" while the batch runs,
// "已暂停，已完成 3/7 个文件" while it is paused;
// at its end the words of the end box ("成功 0 个，已停止 2 个，未转换 7 个",
// "没有文件能开始转换（未转换 3 个）" when every file was refused).
std::string BatchFilesText(const TBatchFigures& figures);
// The end box's count of the outcomes, the same words the bar ends with.
std::string BatchCountsText(const TBatchCounts& counts);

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

