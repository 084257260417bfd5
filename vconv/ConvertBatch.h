#pragma once
// Runs the planned files of "vconv convert" through the encoder component,
// several at a time when asked, and tells how each one ended.
#include <atomic>
#include <string>
#include <vector>

#include "ConvertPlan.h"

class TCustomEncoder;
class TBatchProgress;
class TStderrLog;

enum TFileOutcome : int {
  foCompleted,
  foFailed,
  foStopped,       // a stop came while it ran
  foNotConverted,  // a stop came before it started
  foSkipped,       // it did not open, or its task could not be set up
};

struct TFileResult {
  TFileOutcome Outcome = foNotConverted;
  // The message of a failure, the reason of a skip, the target size a
  // completed file missed.
  std::string Reason;
  std::vector<std::string> Warnings;
  double Seconds = 0;  // from its start to its end; 0 when it never ran
  // The file its output was left under (a stopped one's says it is
  // incomplete); empty when none was left.
  std::string Output;
};

// "completed", "failed", "stopped", "not converted", "skipped".
const char* OutcomeWord(TFileOutcome outcome);
// The word and, when there is one, the reason: "failed: <message>",
// "completed: <the size missed>"; a
// stopped file names its partial output: "stopped: <output>".
std::string OutcomeLine(const TFileResult& result);

// One result per planned file, in the plan's order. The log's held line is
// shown before each progress report, and left out when it restates the
// reason a file failed with.
std::vector<TFileResult> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TPlannedFile>& plan, int jobs,
                                         TBatchProgress& progress, TStderrLog& log,
                                         const std::atomic<bool>& stopRequested);
