#pragma once
// Reads back a report of "vconv convert" (--report), as written by
// ReportJson or by the merge of a cluster batch's reports, so that a later
// run can tell which files are done.
#include <string>
#include <vector>

#include "Report.h"

// The report's files in its order. Unknown members are passed over, and a
// member that is missing or null keeps its default; \udcXX with XX of 80 to
// ff becomes the byte XX again, as ReportJson wrote it. False with the
// reason when the text is no array of objects in JSON.
bool ParseReportJson(const std::string& text, std::vector<TFileReport>& files, std::string& reason);
