#include "BatchReport.h"

#include <sys/stat.h>

#include "FFDecode.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// The file's length in seconds as the decoder reads it; negative when it
// does not open or tells no length.
double LengthInSeconds(TCustomDecoder& decoder, const std::string& path) {
  double seconds = -1;
  TFileStreamInfo info;
  if (decoder.LoadFile(UnambiguousFileName(path)) && decoder.GetFileStreamInfo(info) && info.Duration >= 0)
    seconds = static_cast<double>(info.Duration) / 1e6;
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
    // The name the output was left under, when it differs from the planned one.
    report.Output = result.Output.empty() ? file.Output.FileName : result.Output;
    report.Outcome = OutcomeWord(result.Outcome);
    // One line, as on the file's outcome line.
    if (result.Outcome == foFailed || result.Outcome == foSkipped) report.Reason = OneLine(result.Reason);
    report.Warnings = result.Warnings;
    report.Seconds = result.Seconds;
    if (file.SkipReason.empty()) report.InputDuration = LengthInSeconds(decoder, file.Path);
    // Only a completed or stopped conversion leaves its output; an output
    // name that exists otherwise belongs to someone else.
    if (result.Outcome == foCompleted || result.Outcome == foStopped) {
      report.Size = FileSize(report.Output);
      if (report.Size >= 0) report.OutputDuration = LengthInSeconds(decoder, report.Output);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}
