/*
 * Tracks a batch's files from Start to Finish on a clock that leaves out paused time, and turns
 * their reports into the figures and texts the window shows. Progress and FileEnded update each
 * file's output time and outcome. Work weighs each file by its length times its picture area, and
 * Figures derives the percentage, remaining time and speed from those weights. For each file, the
 * remaining time is extrapolated from its own pace at its last report and counted down between
 * reports.
 */
#include "BatchStatus.h"

#include <algorithm>

#include "MyUtils.h"

namespace {

// A file with sound only costs far less a second than one with pictures:
// as much as a small picture.
constexpr int64_t SoundOnlyArea = 160 * 120;

}  // namespace

// Caller time minus all finished pauses, frozen at the pause's moment while paused: pausing at
// 5000 and resuming at 8000 makes 10000 read 7000.
int64_t TBatchStatus::BatchClockMs(int64_t nowMs) const {
  return (Paused() ? FPausedAtMs : nowMs) - FPausedMs;
}

void TBatchStatus::Pause(int64_t nowMs) {
  if (!FRunning || Paused()) return;
  FPausedAtMs = nowMs;
}

void TBatchStatus::Resume(int64_t nowMs) {
  if (!Paused()) return;
  FPausedMs += std::max<int64_t>(nowMs - FPausedAtMs, 0);
  FPausedAtMs = -1;
}

void TBatchStatus::Start(const std::vector<TBatchFile>& files, int64_t nowMs) {
  FPausedMs = 0;
  FPausedAtMs = -1;
  FFiles.assign(files.size(), TFile());
  for (size_t k = 0; k < files.size(); ++k) {
    FFiles[k].DurationUs = std::max<int64_t>(files[k].DurationUs, 0);
    FFiles[k].PictureArea = std::max<int64_t>(files[k].PictureArea, 0);
    // A file that is also outside the batch ends as completed, because the second assignment wins.
    if (!files[k].Converts) FFiles[k].End = joRefused;
    // Not pending, so that no notice and no end of the batch counts it.
    FFiles[k].InBatch = files[k].InBatch;
    if (!files[k].InBatch) FFiles[k].End = joCompleted;
  }
  FStartMs = nowMs;
  FEndMs = nowMs;
  FLastFileEndMs = nowMs;
  FRunning = true;
}

const TBatchStatus::TFile* TBatchStatus::FileAt(int file) const {
  return file >= 0 && file < static_cast<int>(FFiles.size()) ? &FFiles[file] : nullptr;
}

void TBatchStatus::Progress(int file, int64_t outputTimeUs, int64_t totalTimeUs, int64_t callerMs) {
  if (!FRunning || !FileAt(file)) return;
  const int64_t nowMs = BatchClockMs(callerMs);
  TFile& f = FFiles[file];
  if (f.End != joPending) return;
  // The engine knows the length it will write (a cut, a picture's one frame)
  // better than the probe did.
  if (totalTimeUs > 0) f.DurationUs = totalTimeUs;
  f.OutputUs = std::max<int64_t>(outputTimeUs, 0);
  if (!f.Reported) {
    f.Reported = true;
    // A file's pace is measured from when the previous file ended, or from the batch's start.
    f.StartMs = FLastFileEndMs;
  }
  f.LastReportMs = nowMs;
  f.RemainingAtLastReportMs = -1;
  // Example: 20000 ms for 10 s of a 40 s file is 0.002 ms per µs, so the 30 s left take 60000 ms.
  if (f.DurationUs > 0 && f.OutputUs > 0) {
    const double msPerUs = static_cast<double>(nowMs - f.StartMs) / static_cast<double>(f.OutputUs);
    f.RemainingAtLastReportMs =
        static_cast<int64_t>(static_cast<double>(std::max<int64_t>(f.DurationUs - f.OutputUs, 0)) * msPerUs);
  }
}

void TBatchStatus::FileEnded(int file, TJobOutcome end, int64_t callerMs) {
  // Only the first end of a pending file counts; a later report, or a pending outcome, is ignored.
  if (!FileAt(file) || end == joPending || FFiles[file].End != joPending) return;
  const int64_t nowMs = BatchClockMs(callerMs);
  TFile& f = FFiles[file];
  f.End = end;
  FLastFileEndMs = nowMs;
  f.RemainingAtLastReportMs = -1;
  // A completed file counts as fully converted, so its whole length enters the speed.
  if (end == joCompleted || end == joCompletedWithWarnings) f.OutputUs = std::max(f.OutputUs, f.DurationUs);
}

void TBatchStatus::Finish(int64_t callerMs) {
  if (!FRunning) return;
  // Read before Resume, so a batch finished while paused ends at the moment of the pause.
  const int64_t nowMs = BatchClockMs(callerMs);
  Resume(callerMs);
  FRunning = false;
  FEndMs = nowMs;
  for (TFile& f : FFiles)
    if (f.End == joPending) f.End = joNotStarted;
}

TBatchStatus::TWork TBatchStatus::Work() const {
  // An unknown length weighs as much as the known ones on average; without
  // any known length every file weighs the same.
  int64_t lengthSum = 0;
  int lengths = 0;
  for (const TFile& f : FFiles)
    if (f.DurationUs > 0) {
      lengthSum += f.DurationUs;
      ++lengths;
    }
  // The mean covers every file of known length, skipped ones included: lengths of 10 s and 30 s
  // make an unknown file weigh as 20 s.
  const double meanLength = lengths > 0 ? static_cast<double>(lengthSum) / lengths : 1.0;
  TWork work;
  for (const TFile& f : FFiles) {
    // A file whose job could not be made has ended before the batch began:
    // it is no share of the batch's work, done or left.
    if (f.End == joRefused || !f.InBatch) continue;
    const double length = f.DurationUs > 0 ? static_cast<double>(f.DurationUs) : meanLength;
    // A 60 s sound-only file weighs as much as 60 s of a 160×120 picture.
    const double weight = length * static_cast<double>(f.PictureArea > 0 ? f.PictureArea : SoundOnlyArea);
    double part = 0;
    if (f.End == joCompleted || f.End == joCompletedWithWarnings)
      part = 1;
    else if ((f.End == joPending || f.End == joStopped) && f.DurationUs > 0)
      part = std::clamp(static_cast<double>(f.OutputUs) / static_cast<double>(f.DurationUs), 0.0, 1.0);
    work.Total += weight;
    work.Done += weight * part;
    // Failed and not-started files stay in the total with nothing done; only pending files add to
    // what is left.
    if (f.End == joPending) work.Left += weight * (1 - part);
  }
  return work;
}

TBatchFigures TBatchStatus::Figures(int64_t callerMs) const {
  const int64_t nowMs = BatchClockMs(callerMs);
  TBatchFigures figures;
  figures.Ended = !FRunning && Started();
  figures.Paused = Paused();
  int64_t convertedUs = 0;
  for (const TFile& f : FFiles) {
    if (!f.InBatch) continue;
    ++figures.FilesTotal;
    convertedUs += f.OutputUs;
    CountOutcome(figures.Counts, f.End);
  }
  figures.FilesDone = figures.Counts.Completed + figures.Counts.Warned;
  figures.ElapsedMs = std::max<int64_t>((FRunning ? nowMs : FEndMs) - FStartMs, 0);
  const TWork work = Work();
  figures.Percent = work.Total > 0 ? static_cast<int>(work.Done / work.Total * 100.0) : 0;
  // Otherwise the rest is extrapolated only once some work is done and time has passed: 60000 ms
  // for a quarter done, with three quarters left, gives 180000 ms.
  if (figures.Ended) {
    figures.RemainingMs = 0;
  } else if (work.Done > 0 && figures.ElapsedMs > 0) {
    // The work done so far, each file's length times its picture size, at
    // the pace the batch has kept: a batch whose large files come first
    // does not take its small ones for as slow.
    figures.RemainingMs = static_cast<int64_t>(static_cast<double>(figures.ElapsedMs) * work.Left / work.Done);
  }
  // Media time converted per unit of batch time: 120 s converted in 60 s gives 2.0.
  if (figures.ElapsedMs > 0 && convertedUs > 0)
    figures.Speed = static_cast<double>(convertedUs) / 1000.0 / static_cast<double>(figures.ElapsedMs);
  return figures;
}

int64_t TBatchStatus::FileRemainingMs(int file, int64_t callerMs) const {
  const int64_t nowMs = BatchClockMs(callerMs);
  const TFile* f = FileAt(file);
  if (!FRunning || !f || f->End != joPending || f->RemainingAtLastReportMs < 0) return -1;
  // Counts down from the last report's estimate at wall-clock pace, never below zero; -1 when
  // there is no estimate.
  return std::max<int64_t>(f->RemainingAtLastReportMs - (nowMs - f->LastReportMs), 0);
}

void CountOutcome(TBatchCounts& counts, TJobOutcome outcome) {
  switch (outcome) {
    case joCompleted: ++counts.Completed; break;
    case joCompletedWithWarnings: ++counts.Warned; break;
    case joFailed: ++counts.Failed; break;
    case joStopped: ++counts.Stopped; break;
    case joNotStarted: ++counts.NotConverted; break;
    // A refused file counts both as not converted and as refused, so the summary can tell when
    // every ended file was refused.
    case joRefused:
      ++counts.NotConverted;
      ++counts.Refused;
      break;
    case joPending: break;
  }
}

std::string BatchCountsText(const TBatchCounts& counts) {
  const int ended = counts.Completed + counts.Warned + counts.Failed + counts.Stopped + counts.NotConverted;
  // Refused files are already among NotConverted, so three refused files and nothing else give
  // ended 3 and the single sentence.
  if (counts.Refused > 0 && counts.Refused == ended)
    return StrFormat("没有文件能开始转换（未转换 %d 个）", counts.Refused);
  std::string text = StrFormat("成功 %d 个", counts.Completed);
  if (counts.Warned > 0) text += StrFormat("，有警告 %d 个", counts.Warned);
  if (counts.Failed > 0) text += StrFormat("，失败 %d 个", counts.Failed);
  if (counts.Stopped > 0) text += StrFormat("，已停止 %d 个", counts.Stopped);
  if (counts.NotConverted > 0) text += StrFormat("，未转换 %d 个", counts.NotConverted);
  return text;
}

std::string BatchFilesText(const TBatchFigures& figures) {
  if (figures.Ended) return BatchCountsText(figures.Counts);
  return StrFormat(figures.Paused ? "已暂停，已完成 %d/%d 个文件" : "已完成 %d/%d 个文件", figures.FilesDone,
                   figures.FilesTotal);
}

std::string DurationClockText(int64_t ms) { return ms < 0 ? "--:--:--" : ClockText(ms / 1000); }

// Rounds up to whole seconds: 1001 ms shows as 2 s, so the countdown reaches zero only when
// nothing is left.
std::string RemainingText(int64_t ms) { return DurationClockText(ms < 0 ? ms : (ms + 999) / 1000 * 1000); }

std::string RowToolTipText(int64_t durationUs, int64_t sizeBytes, const std::string& outputName,
                           int64_t remainingMs, const std::string& reason) {
  std::string text = "时长：" + (durationUs > 0 ? DurationClockText(durationUs / 1000) : std::string("N/A"));
  text += "\n大小：" + SizeToText(sizeBytes);
  text += "\n输出文件：" + outputName;
  if (remainingMs >= 0) text += "\n剩余时间：" + RemainingText(remainingMs);
  if (!reason.empty()) text += "\n\n" + reason;
  return text;
}
