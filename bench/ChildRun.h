#pragma once
// Runs a program as a child process and measures it: each side of the
// benchmark runs in a process of its own, so its peak memory is its own and
// not the harness's or the other side's.
#include <string>
#include <vector>

struct TChildFigures {
  bool Started = false;
  int ExitStatus = -1;   // the exit code; -1 when it ended by a signal
  int Signal = 0;        // the signal that ended it, 0 for a normal exit
  double WallSeconds = 0;
  double CpuSeconds = 0;  // user + system, of the child and what it waited for
  double PeakMiB = 0;     // maximum resident set size
  std::string Error;      // why it could not be started
};

// Starts `argv[0]` (a path) with standard input from /dev/null and standard
// output and error appended to `logPath`, waits for it and fills `figures`.
// True when it started and exited with status 0.
bool RunChild(const std::vector<std::string>& argv, const std::string& logPath, TChildFigures& figures);

// Why a run did not succeed: the reason it did not start, the signal that
// ended it or its exit status.
std::string ChildFailure(const TChildFigures& figures);
