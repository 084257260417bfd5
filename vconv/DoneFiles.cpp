#include "DoneFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "MyUtils.h"
#include "ReportReader.h"
#include "SideFile.h"

namespace {

// A report holds a line of about 300 bytes per file: room for a million.
constexpr int64_t ReportLimit = int64_t(512) << 20;

bool StillAsReported(const TFileReport& file) {
  int64_t size = -1;
  int64_t mtimeNs = -1;
  return file.Outcome == "completed" && !file.Output.empty() && file.MTimeNs >= 0 &&
         MeasureOutputFile(file.Output, size, mtimeNs) && size == file.Size && mtimeNs == file.MTimeNs;
}

}  // namespace

bool MeasureOutputFile(const std::string& path, int64_t& size, int64_t& mtimeNs) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  size = facts.st_size;
  mtimeNs = int64_t(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
  return true;
}

bool ReadDoneFiles(const std::string& reportPath, std::map<std::string, TFileReport>& done, std::string& reason) {
  const TSideFile report = ReadSideFile("报告", reportPath, ReportLimit);
  if (report.Refusal == srUnreadable && report.Error == ENOENT) return true;
  if (report.Refusal != srNone) {
    reason = StrFormat("the report %s cannot be read: %s", reportPath.c_str(),
                       report.Refusal == srUnreadable ? std::strerror(report.Error)
                       : report.Refusal == srTooLarge ? "it is too large"
                                                      : "it is not a regular file");
    return false;
  }
  std::vector<TFileReport> files;
  if (!ParseReportJson(report.Bytes, files, reason)) {
    reason = StrFormat("the report %s cannot be read: %s", reportPath.c_str(), reason.c_str());
    return false;
  }
  // A merged report may list a file again after a re-run: the last entry is
  // its latest outcome.
  for (TFileReport& file : files) {
    if (StillAsReported(file))
      done.insert_or_assign(file.Input, std::move(file));
    else
      done.erase(file.Input);
  }
  return true;
}
