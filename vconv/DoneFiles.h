#pragma once
// What an earlier run of "vconv convert" already did (--skip-done): the files
// its report lists as completed whose outputs are still the files it wrote,
// which a re-run of the same batch (a requeued cluster task, a second go
// after a crash) passes over.
#include <cstdint>
#include <map>
#include <string>

#include "Report.h"

// The size and modification time of a regular file, as the report records
// them for an output; false for anything else.
bool MeasureOutputFile(const std::string& path, int64_t& size, int64_t& mtimeNs);

// The report's entries by input, each file's last: those completed with an
// output that still has the size and modification time recorded. A report
// that does not exist holds nothing done (a first run of a script that
// always passes it); false with the reason when it cannot be read or is no
// report.
bool ReadDoneFiles(const std::string& reportPath, std::map<std::string, TFileReport>& done, std::string& reason);
