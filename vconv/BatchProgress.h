#pragma once
// The progress of the files of a batch on standard error: on a terminal one
// bar per running file, rewritten in place as a block; otherwise one line
// per report, named after its file, since cursor movements would only
// garble a log; for a program that watches the batch one JSON object per
// report; or nothing at all.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

enum TProgressMode : int {
  pmNone,   // --quiet, --log-level quiet
  pmLines,  // standard error is no terminal, or one that cannot move its cursor
  pmBars,   // a terminal
  pmJson,   // --progress json
};

// A running file's report.
struct TFileProgress {
  std::string Input;       // the file as given
  int Percent = -1;        // -1 when unknown
  int32_t Fps = -1;        // -1 without video
  int64_t OutputTime = 0;  // microseconds converted
  int64_t TotalTime = 0;   // microseconds to convert; 0 or less when unknown
  int64_t OutputSize = 0;  // bytes
  double Elapsed = 0;      // seconds since the file started
};

// Bars only where they can be drawn: standard error is a terminal whose
// TERM is set and not "dumb".
TProgressMode TerminalProgressMode();

class TBatchProgress {
public:
  explicit TBatchProgress(TProgressMode mode) : FMode(mode) {}

  // A report of a running file, with its position in the batch.
  void Show(int file, const TFileProgress& progress);
  // The file has ended: its bar goes.
  void Finish(int file);
  // A log line, from any thread: above the bars, which are drawn again
  // below it.
  void Note(const std::string& line);

private:
  void Redraw();

  std::mutex FLock;
  TProgressMode FMode;
  std::map<int, std::string> FBars;  // in batch order
  size_t FDrawnLines = 0;
};

// The JSON object of a report, on one line: {"file": ..., "percent": ...,
// "seconds": ..., "speed": ..., "eta": ...}; the speed is seconds converted
// per second taken, the ETA the seconds still to go at that speed, each
// null when unknown.
std::string ProgressJson(const TFileProgress& progress);
