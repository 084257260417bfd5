#include "BatchReport.h"

#include <filesystem>

#include "DoneFiles.h"
#include "FFDecode.h"
#include "MyUtils.h"
#include "ReasonCodes.h"
#include "Jobs/FilePlan.h"
#include "UnicodeProtocol.h"

namespace {

// The output's length in seconds as the decoder reads it; negative when it
// does not open or tells no length.
double OutputSeconds(TCustomDecoder& decoder, const std::string& path) {
  const double seconds = decoder.LoadFile(UnambiguousFileName(path)) ? LoadedFileSeconds(decoder) : -1;
  decoder.CloseFile();
  return seconds;
}

// The names a reason of the plan may quote: its files, their names alone
// and their folders.
std::vector<std::string> QuotedNames(const TFilePlan& plan, const std::vector<std::string>& sideFiles) {
  std::vector<std::string> paths = sideFiles;
  for (const TPlannedInput& input : plan.Inputs) paths.push_back(input.Path);
  paths.push_back(plan.Records.Output.FileName);
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    names.push_back(path);
    names.push_back(ExtractFileName(path));
    names.push_back(std::filesystem::path(path).parent_path().string());
  }
  // The root and other short names would cut into the texts themselves
  // ("I/O error").
  std::erase_if(names, [](const std::string& name) { return name.size() < 3; });
  return names;
}

}  // namespace

std::vector<TFileReport> DescribeBatch(TCustomDecoder& decoder, const std::vector<TFilePlan>& plans,
                                       const std::vector<TFileResult>& results,
                                       const std::vector<std::string>& sideFiles) {
  std::vector<TFileReport> reports;
  for (size_t i = 0; i < plans.size(); ++i) {
    const TFilePlan& plan = plans[i];
    const TJobEnd& end = results.at(i).End;
    TFileReport report;
    // Only a completed or stopped conversion leaves its output, under the
    // name the job gives when it differs from the planned one (a stopped
    // one's says it is incomplete; none when nothing was written yet). A
    // failed or unstarted file names none: its planned name may belong to
    // someone else by now.
    if (end.Outcome == joCompleted || end.Outcome == joCompletedWithWarnings)
      report.Output = end.Output.empty() ? plan.Records.Output.FileName : end.Output;
    else if (end.Outcome == joStopped)
      report.Output = end.Output;
    report.Outcome = OutcomeWord(end.Outcome);
    // One line, as on the file's outcome line.
    if (end.Outcome == joFailed || end.Outcome == joRefused) report.Reason = OneLine(end.Reason);
    report.ReasonCode = ReasonCodeOf(end.Outcome, report.Reason, QuotedNames(plan, sideFiles));
    report.Warnings = end.Warnings;
    report.Seconds = results[i].Seconds;
    if (!report.Output.empty()) {
      // Unknown when it is no regular file; a later --skip-done compares
      // both with the file it then finds.
      if (MeasureOutputFile(report.Output, report.Size, report.MTimeNs))
        report.OutputDuration = OutputSeconds(decoder, report.Output);
    }
    // Every file of a join is in the report, each naming the one output it
    // went into and sharing its outcome, with its own length.
    for (const TPlannedInput& input : plan.Inputs) {
      TFileReport file = report;
      file.Input = input.Path;
      if (plan.Converts()) file.InputDuration = input.Seconds;
      reports.push_back(std::move(file));
    }
  }
  return reports;
}

std::vector<TPlannedFileReport> DescribePlans(const std::vector<TFilePlan>& plans) {
  std::vector<TPlannedFileReport> reports;
  for (const TFilePlan& plan : plans) {
    const TTaskRecords& records = plan.Records;
    for (size_t k = 0; k < plan.Inputs.size(); ++k) {
      TPlannedFileReport file;
      file.Input = plan.Inputs[k].Path;
      file.Note = plan.Note;
      if (!plan.Converts()) {
        file.Outcome = "skipped";
        file.Reason = OneLine(plan.Problem);
      } else {
        const TInputOptions& input = k == 0 ? records.Input : records.FurtherInputs.at(k - 1);
        file.Outcome = "planned";
        file.Output = records.Output.FileName;
        file.InputOptions = input.Options;
        file.Options = records.Output.Options;
        file.PictureFilters = input.PictureFilters;
      }
      reports.push_back(std::move(file));
    }
  }
  return reports;
}
