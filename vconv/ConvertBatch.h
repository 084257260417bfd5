#pragma once
// Runs the planned files of "vconv convert" through the encoder component,
// several at a time when asked, and tells how each one ended.
#include <atomic>
#include <string>
#include <vector>

#include "ConvertPlan.h"

class TCustomEncoder;
class TBatchProgress;

// One line per file: "completed", "failed: <message>", "skipped: <reason>",
// "stopped" (a stop came while it ran) or "not converted" (a stop came
// before it started).
std::vector<std::string> RunConvertBatch(TCustomEncoder& encoder, const std::vector<TPlannedFile>& plan, int jobs,
                                         TBatchProgress& progress, const std::atomic<bool>& stopRequested);
