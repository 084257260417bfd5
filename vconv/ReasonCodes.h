#pragma once
// A stable word beside each reason of the report (reason_code), so that a
// program that reads reports can tell causes apart without reading the
// reason, whose wording may change and which comes from several sources:
// the program's own words, the engine's and the libraries'.
#include <span>
#include <string>
#include <vector>

#include "Jobs/JobOutcome.h"

struct TReasonCode {
  const char* Code;
  const char* Meaning;  // for the manual page
};

// Every code, in the order the manual lists them.
std::span<const TReasonCode> ReasonCodes();

// The code of a failed or skipped file's reason: the first row of the
// table whose text the reason holds, else "failed" or "refused" by the
// outcome. The names the reason may quote (the files, their folders, the
// watermark) are left out of the search first, so that a name never
// decides the code. Empty for the other outcomes, which have no reason.
std::string ReasonCodeOf(TJobOutcome outcome, std::string reason, const std::vector<std::string>& quotedNames);
