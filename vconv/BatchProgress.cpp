/*
 * Renders per-file progress reports on standard error in the mode chosen at construction. Every
 * public method of TBatchProgress takes FLock, so reports, file ends and log lines from different
 * threads never interleave. Redraw runs only with that lock held. In bar mode, FDrawnLines records
 * how many lines the block occupies, which is how far the cursor climbs before the block is
 * rewritten.
 */
#include "BatchProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MyUtils.h"
#include "ProgressText.h"
#include "Report.h"

namespace {

std::string ReportLine(const TFileProgress& progress) {
  return ReportText(progress.Percent, progress.Fps, progress.OutputTime, progress.OutputSize);
}

}  // namespace

TProgressMode TerminalProgressMode() {
  const char* term = std::getenv("TERM");
  // An unset or empty TERM counts as unable to draw.
  const bool drawable = term && *term && std::strcmp(term, "dumb") != 0;
  return isatty(STDERR_FILENO) == 1 && drawable ? pmBars : pmLines;
}

std::string ProgressJson(const TFileProgress& progress) {
  const double seconds = static_cast<double>(progress.OutputTime) / 1e6;
  // 30,000,000 µs converted in 15 s elapsed gives a speed of 2.000.
  const double speed = progress.Elapsed > 0 ? seconds / progress.Elapsed : 0;
  std::string json = "{\"file\": " + JsonString(progress.Input) + ", \"percent\": " +
                     (progress.Percent < 0 ? std::string("null") : StrFormat("%d", progress.Percent)) +
                     StrFormat(", \"seconds\": %.3f, \"speed\": ", seconds);
  json += speed > 0 ? StrFormat("%.3f", speed) : "null";
  json += ", \"eta\": ";
  // A 90 s total with 30 s done at speed 2 gives an ETA of 30.0; the max keeps it at 0 once the
  // output passes the stated total.
  if (speed > 0 && progress.TotalTime > 0)
    json += StrFormat("%.1f", std::max(0.0, static_cast<double>(progress.TotalTime) / 1e6 - seconds) / speed);
  else
    json += "null";
  return json + "}";
}

void TBatchProgress::Show(int file, const TFileProgress& progress) {
  std::lock_guard<std::mutex> guard(FLock);
  switch (FMode) {
    case pmNone:
      return;
    case pmLines:
      std::fprintf(stderr, "%s: %s\n", ExtractFileName(progress.Input).c_str(), ReportLine(progress).c_str());
      break;
    case pmJson:
      std::fprintf(stderr, "%s\n", ProgressJson(progress).c_str());
      break;
    case pmBars:
      // Keyed by file, so a new report replaces that file's bar, and the map keeps the bars in
      // batch order.
      FBars[file] = ProgressBar(progress.Percent) + ReportLine(progress) + "  " + ExtractFileName(progress.Input);
      Redraw();
      // Returns early because Redraw flushes on its own.
      return;
  }
  std::fflush(stderr);
}

void TBatchProgress::Finish(int file) {
  std::lock_guard<std::mutex> guard(FLock);
  // Redraws only when a bar was actually removed.
  if (FBars.erase(file) != 0 && FMode == pmBars) Redraw();
}

void TBatchProgress::Note(const std::string& line) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FMode != pmBars || FDrawnLines == 0) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  // The line goes where the block began and the block below it.
  std::fprintf(stderr, "\x1b[%zuA\r\x1b[J%s\n", FDrawnLines, line.c_str());
  FDrawnLines = 0;
  Redraw();
}

void TBatchProgress::Redraw() {
  // Back to the first line of the block, each bar over its old line, then
  // the lines of bars that went are cleared.
  if (FDrawnLines > 0) std::fprintf(stderr, "\x1b[%zuA", FDrawnLines);
  for (const auto& [file, bar] : FBars) std::fprintf(stderr, "\r\x1b[K%s\n", bar.c_str());
  // Clears old lines left below when the block shrank, such as the third line after going from
  // three bars to two.
  std::fputs("\x1b[J", stderr);
  std::fflush(stderr);
  FDrawnLines = FBars.size();
}
