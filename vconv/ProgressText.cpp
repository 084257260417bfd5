#include "ProgressText.h"

#include <algorithm>

#include "FFUtils/Texts.h"
#include "MyUtils.h"

int PercentDone(int64_t outputTime, int64_t totalTime) {
  if (totalTime <= 0 || outputTime < 0) return -1;
  const int64_t percent = outputTime >= totalTime ? 100 : outputTime * 100 / totalTime;
  return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

std::string ProgressBar(int percent) {
  constexpr int width = 30;
  if (percent < 0) return std::string();
  const int filled = percent * width / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "] ";
}

std::string ReportText(int percent, int32_t fps, int64_t outputTime, int64_t outputSize) {
  std::string text;
  if (percent >= 0) text += StrFormat("%3d%% ", percent);
  // Without a video stream there is no frame rate to show.
  if (fps >= 0) text += StrFormat("fps=%d ", fps);
  text += "time=" + TimeText(outputTime) + " size=" + SizeToText(outputSize);
  return text;
}
