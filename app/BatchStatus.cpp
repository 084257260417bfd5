#include "BatchStatus.h"

#include <algorithm>

#include "MyUtils.h"

void TBatchStatus::Start(const std::vector<int64_t>& taskDurationsUs, int64_t nowMs) {
  FTasks.assign(taskDurationsUs.size(), TTask());
  for (size_t k = 0; k < taskDurationsUs.size(); ++k) FTasks[k].DurationUs = std::max<int64_t>(taskDurationsUs[k], 0);
  FStartMs = nowMs;
  FEndMs = nowMs;
  FLastTaskEndMs = nowMs;
  FRunning = true;
}

const TBatchStatus::TTask* TBatchStatus::TaskAt(int task) const {
  return task >= 0 && task < static_cast<int>(FTasks.size()) ? &FTasks[task] : nullptr;
}

void TBatchStatus::Progress(int task, int64_t outputTimeUs, int64_t totalTimeUs, int64_t nowMs) {
  if (!FRunning || !TaskAt(task)) return;
  TTask& t = FTasks[task];
  if (t.Ended) return;
  // The engine knows the length it will write (a cut, a picture's one frame)
  // better than the probe did.
  if (totalTimeUs > 0) t.DurationUs = totalTimeUs;
  t.OutputUs = std::max<int64_t>(outputTimeUs, 0);
  if (!t.Reported) {
    t.Reported = true;
    t.StartMs = FLastTaskEndMs;
  }
  t.LastReportMs = nowMs;
  t.RemainingAtLastReportMs = -1;
  if (t.DurationUs > 0 && t.OutputUs > 0) {
    const double msPerUs = static_cast<double>(nowMs - t.StartMs) / static_cast<double>(t.OutputUs);
    t.RemainingAtLastReportMs =
        static_cast<int64_t>(static_cast<double>(std::max<int64_t>(t.DurationUs - t.OutputUs, 0)) * msPerUs);
  }
}

void TBatchStatus::TaskEnded(int task, bool completed, int64_t nowMs) {
  if (!TaskAt(task)) return;
  TTask& t = FTasks[task];
  t.Ended = true;
  FLastTaskEndMs = nowMs;
  t.RemainingAtLastReportMs = -1;
  if (completed) t.OutputUs = std::max(t.OutputUs, t.DurationUs);
}

void TBatchStatus::Finish(int64_t nowMs) {
  if (!FRunning) return;
  FRunning = false;
  FEndMs = nowMs;
}

double TBatchStatus::DoneFraction() const {
  int64_t knownSum = 0;
  int known = 0;
  for (const TTask& t : FTasks)
    if (t.DurationUs > 0) {
      knownSum += t.DurationUs;
      ++known;
    }
  // Without any known length every file weighs the same.
  const double unknownWeight = known > 0 ? static_cast<double>(knownSum) / known : 1.0;
  double total = 0, done = 0;
  for (const TTask& t : FTasks) {
    const double weight = t.DurationUs > 0 ? static_cast<double>(t.DurationUs) : unknownWeight;
    double part = 0;
    if (t.Ended)
      part = 1;
    else if (t.DurationUs > 0)
      part = std::clamp(static_cast<double>(t.OutputUs) / static_cast<double>(t.DurationUs), 0.0, 1.0);
    total += weight;
    done += weight * part;
  }
  return total > 0 ? done / total : 0;
}

TBatchFigures TBatchStatus::Figures(int64_t nowMs) const {
  TBatchFigures figures;
  figures.FilesTotal = static_cast<int>(FTasks.size());
  int64_t convertedUs = 0;
  for (const TTask& t : FTasks) {
    figures.FilesDone += t.Ended ? 1 : 0;
    convertedUs += t.OutputUs;
  }
  figures.ElapsedMs = std::max<int64_t>((FRunning ? nowMs : FEndMs) - FStartMs, 0);
  const double fraction = DoneFraction();
  figures.Percent = static_cast<int>(fraction * 100.0);
  if (!FRunning && Started()) {
    figures.RemainingMs = 0;
  } else if (fraction > 0 && figures.ElapsedMs > 0) {
    // The batch so far is the best guide to the rest of it, whatever ran at
    // once and whatever each file's set-up cost.
    figures.RemainingMs = static_cast<int64_t>(static_cast<double>(figures.ElapsedMs) * (1.0 - fraction) / fraction);
  }
  if (figures.ElapsedMs > 0 && convertedUs > 0)
    figures.Speed = static_cast<double>(convertedUs) / 1000.0 / static_cast<double>(figures.ElapsedMs);
  return figures;
}

int64_t TBatchStatus::TaskRemainingMs(int task, int64_t nowMs) const {
  const TTask* t = TaskAt(task);
  if (!FRunning || !t || t->Ended || t->RemainingAtLastReportMs < 0) return -1;
  return std::max<int64_t>(t->RemainingAtLastReportMs - (nowMs - t->LastReportMs), 0);
}

std::string DurationClockText(int64_t ms) { return ms < 0 ? "--:--:--" : ClockText(ms / 1000); }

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
