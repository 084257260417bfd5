#include "BatchProgress.h"

#include <cstdio>

#include "ProgressText.h"

void TBatchProgress::Show(int file, const std::string& name, const std::string& text, int percent) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FTerminal) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  FBars[file] = ProgressBar(percent) + text + "  " + name;
  Redraw();
}

void TBatchProgress::Finish(int file) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FBars.erase(file) != 0 && FTerminal) Redraw();
}

void TBatchProgress::Note(const std::string& line) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FTerminal || FDrawnLines == 0) {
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
  std::fputs("\x1b[J", stderr);
  std::fflush(stderr);
  FDrawnLines = FBars.size();
}
