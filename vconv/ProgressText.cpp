/*
 * Builds the pieces of a progress report: a 30-column bar, and a line with the percentage, frame
 * rate, output time and size.
 */
#include "ProgressText.h"

#include "FFUtils/Texts.h"
#include "MyUtils.h"

std::string ProgressBar(int percent) {
  constexpr int width = 30;
  if (percent < 0) return std::string();
  // Rounds down: 42 percent fills 42*30/100 = 12 columns, leaving 18 dots.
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
