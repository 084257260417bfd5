#pragma once
// The texts of a conversion's progress report on standard error.
#include <cstdint>
#include <string>

// "[#####.....] " for a percentage; empty for an unknown one.
std::string ProgressBar(int percent);

// " 42% fps=25 time=00:00:01.000 size=12.00 KB"; the parts that are not
// known are left out.
std::string ReportText(int percent, int32_t fps, int64_t outputTime, int64_t outputSize);
