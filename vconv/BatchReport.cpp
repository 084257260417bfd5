#include "BatchReport.h"

#include <sys/stat.h>

#include "FFDecode.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// The output's length in seconds as the decoder reads it; negative when it
// does not open or tells no length.
double OutputSeconds(TCustomDecoder& decoder, const std::string& path) {
  const double seconds = decoder.LoadFile(UnambiguousFileName(path)) ? LoadedFileSeconds(decoder) : -1;
  decoder.CloseFile();
  return seconds;
}

int64_t FileSize(const std::string& path) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
  return facts.st_size;
}

}  // namespace

std::vector<TFileReport> DescribeBatch(TCustomDecoder& decoder, const std::vector<TPlannedFile>& plan,
                                       const std::vector<TFileResult>& results) {
  std::vector<TFileReport> reports;
  for (size_t i = 0; i < plan.size(); ++i) {
    const TPlannedFile& file = plan[i];
    const TFileResult& result = results.at(i);
    TFileReport report;
    report.Input = file.Path;
    // Only a completed or stopped conversion leaves its output, under the
    // name the result gives when it differs from the planned one (a stopped
    // one's says it is incomplete; none when nothing was written yet). A
    // failed or unstarted file names none: its planned name may belong to
    // someone else by now.
    if (result.Outcome == foCompleted)
      report.Output = result.Output.empty() ? file.Output.FileName : result.Output;
    else if (result.Outcome == foStopped)
      report.Output = result.Output;
    report.Outcome = OutcomeWord(result.Outcome);
    // One line, as on the file's outcome line.
    if (result.Outcome == foFailed || result.Outcome == foSkipped) report.Reason = OneLine(result.Reason);
    report.Warnings = result.Warnings;
    report.Seconds = result.Seconds;
    if (file.SkipReason.empty()) report.InputDuration = file.InputSeconds;
    if (!report.Output.empty()) {
      report.Size = FileSize(report.Output);
      if (report.Size >= 0) report.OutputDuration = OutputSeconds(decoder, report.Output);
    }
    reports.push_back(report);
    // Every file of a join is in the report, each naming the one output it
    // went into and sharing its outcome.
    for (size_t k = 0; k < file.JoinedPaths.size(); ++k) {
      TFileReport joined = report;
      joined.Input = file.JoinedPaths[k];
      joined.InputDuration = file.SkipReason.empty() && k < file.JoinedSeconds.size() ? file.JoinedSeconds[k] : -1;
      reports.push_back(std::move(joined));
    }
  }
  return reports;
}
