#pragma once
// The facts of --report for a batch that has ended: each file's outcome with
// the lengths of its input and output and the size of its output, measured
// on the files themselves.
#include <vector>

#include "ConvertBatch.h"
#include "Report.h"

class TCustomDecoder;

std::vector<TFileReport> DescribeBatch(TCustomDecoder& decoder, const std::vector<TFilePlan>& plans,
                                       const std::vector<TFileResult>& results);

// What --print-options plans for each file, one object per file as above.
std::vector<TPlannedFileReport> DescribePlans(const std::vector<TFilePlan>& plans);
