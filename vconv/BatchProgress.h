#pragma once
// The progress of the files of a batch on standard error: on a terminal one
// bar per running file, rewritten in place as a block; otherwise one line
// per report, named after its file, since cursor movements would only
// garble a log.
#include <map>
#include <mutex>
#include <string>

class TBatchProgress {
public:
  explicit TBatchProgress(bool terminal) : FTerminal(terminal) {}

  // A report of a running file: its position in the batch, its name and
  // the report text with its percentage (-1 when unknown).
  void Show(int file, const std::string& name, const std::string& text, int percent);
  // The file has ended: its bar goes.
  void Finish(int file);
  // A log line, from any thread: above the bars, which are drawn again
  // below it.
  void Note(const std::string& line);

private:
  void Redraw();

  std::mutex FLock;
  bool FTerminal;
  std::map<int, std::string> FBars;  // in batch order
  size_t FDrawnLines = 0;
};
