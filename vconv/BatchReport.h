#pragma once
// The facts of --report for a batch that has ended: each file's outcome with
// the lengths of its input and output and the size of its output, measured
// on the files themselves.
#include <vector>

#include "ConvertBatch.h"
#include "Report.h"

class TCustomDecoder;

// sideFiles: the other files the reasons may name (the watermark, a
// subtitle file), which never decide a reason's code.
std::vector<TFileReport> DescribeBatch(TCustomDecoder& decoder, const std::vector<TFilePlan>& plans,
                                       const std::vector<TFileResult>& results,
                                       const std::vector<std::string>& sideFiles);

// What --print-options plans for each file, one object per file as above.
std::vector<TPlannedFileReport> DescribePlans(const std::vector<TFilePlan>& plans);
