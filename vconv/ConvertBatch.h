#pragma once
// Runs the planned outputs of "vconv convert" through the encoder component
// as jobs, several at a time when asked, and tells how each one ended.
#include <atomic>
#include <string>
#include <vector>

#include "Jobs/FileJob.h"

class TCustomEncoder;
class TBatchProgress;
class TStderrLog;

struct TFileResult {
  TJobEnd End;
  double Seconds = 0;  // from its start to its end; 0 when it never ran
};

// "completed", "failed", "stopped", "not converted" (a stop came before it
// started), "skipped" (it did not open, or its task could not be set up).
const char* OutcomeWord(TJobOutcome outcome);
// The word and, when there is one, the reason: "failed: <message>",
// "completed: <the size missed>"; a stopped file names its partial output:
// "stopped: <output>".
std::string OutcomeLine(const TFileResult& result);

// One result per plan, in the plans' order. The log's held line is shown
// before each progress report, and left out when it restates the reason a
// file failed with.
std::vector<TFileResult> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TFilePlan>& plans, int jobs,
                                         TBatchProgress& progress, TStderrLog& log,
                                         const std::atomic<bool>& stopRequested);
