// vconv convert: a batch of files into one folder with the settings of a
// format tab, as the application converts its list.

#include <atomic>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConvertArgs.h"
#include "ConvertPlan.h"
#include "BatchProgress.h"
#include "BatchReport.h"
#include "ConvertBatch.h"
#include "ConvertOptions.h"
#include "DoneFiles.h"
#include "FFDecode.h"
#include "FFEncode.h"
#include "FilesAtOnce.h"
#include "Jobs/HardwareChoice.h"
#include "MyUtils.h"
#include "Report.h"
#include "StderrLog.h"
#include "StopSignals.h"

namespace {

// Written by the signal handler; only lock-free atomics may be touched there.
std::atomic<bool> GStopRequested{false};
std::atomic<int> GStopSignal{0};  // the signal that asked for the stop
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void StopOnSignal(int signal) {
  GStopSignal.store(signal);
  GStopRequested.store(true);
}

// A batch a signal ended answers as a program the signal ended (130 for
// Ctrl+C, 143 for SIGTERM), so that a script's loop over batches stops
// rather than taking it for a file that failed.
int StatusAfter(int status) { return GStopRequested ? 128 + GStopSignal.load() : status; }

// Each file's records, converting nothing; 1 when a file did not open.
int PrintPlan(const std::vector<TFilePlan>& plans) {
  int status = 0;
  for (const TFilePlan& plan : plans) {
    for (const TPlannedInput& input : plan.Inputs) std::printf("input: %s\n", input.Path.c_str());
    if (!plan.Note.empty()) std::printf("note: %s\n", plan.Note.c_str());
    if (!plan.Converts()) {
      std::printf("skipped: %s\n", OneLine(plan.Problem).c_str());
      status = 1;
      continue;
    }
    const TTaskRecords& records = plan.Records;
    // A forced reader or a copy's seek: the input's own options.
    if (!records.Input.Options.empty()) std::printf("input options:%s\n", records.Input.Options.c_str());
    std::printf("output: %s\n", records.Output.FileName.c_str());
    // The text starts with its own blank.
    std::printf("options:%s\n", records.Output.Options.c_str());
    // What a joined file draws into its own pictures (its subtitles).
    for (size_t k = 0; k < plan.Inputs.size(); ++k) {
      const TInputOptions& input = k == 0 ? records.Input : records.FurtherInputs.at(k - 1);
      if (!input.PictureFilters.empty())
        std::printf("picture filters: %s: %s\n", plan.Inputs[k].Path.c_str(), input.PictureFilters.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}

// The files of the batch as GatherFiles found them.
struct TBatchFiles {
  // Every file of the list, another worker's too, but none done before.
  std::vector<TListedFile> Listed;
  // This worker's files in list order, each with its earlier report when it
  // is done (--skip-done).
  std::vector<std::optional<TFileReport>> Own;
  // The files to convert: the own ones not done.
  std::vector<std::string> ToConvert() const {
    std::vector<std::string> files;
    for (const TListedFile& file : Listed)
      if (file.Own) files.push_back(file.Path);
    return files;
  }
};

// Each file on its own, or with --join all of them as one.
std::vector<TFilePlan> PlanFor(TFFEncoder& encoder, const TConvertArgs& convert, const TBatchFiles& files) {
  if (convert.Join)
    return {PlanJoinedConversion(encoder.Decoder(), convert.Settings, convert.FileOptions, files.ToConvert())};
  return PlanConversions(encoder.Decoder(), convert.Settings, convert.FileOptions, files.Listed);
}

// The batch's entries in list order: those converted now as described, the
// done ones as the earlier report had them, so that a merge keeps them.
std::vector<TFileReport> BatchEntries(std::vector<TFileReport> described, const TBatchFiles& files) {
  std::vector<TFileReport> entries;
  size_t next = 0;
  for (const std::optional<TFileReport>& done : files.Own) {
    if (done)
      entries.push_back(*done);
    else if (next < described.size())
      entries.push_back(std::move(described[next++]));
  }
  entries.insert(entries.end(), std::make_move_iterator(described.begin() + static_cast<std::ptrdiff_t>(next)),
                 std::make_move_iterator(described.end()));
  return entries;
}

// The files the batch would write, which a report must not replace.
std::vector<std::string> PlannedOutputs(const std::vector<TFilePlan>& plans) {
  std::vector<std::string> outputs;
  for (const TFilePlan& plan : plans)
    if (plan.Converts()) outputs.push_back(plan.Records.Output.FileName);
  return outputs;
}

int ConvertFiles(TFFEncoder& encoder, const TConvertArgs& convert, const TBatchFiles& files, TBatchProgress& progress,
                 TStderrLog& log) {
  const std::string& folder = convert.Settings.OutputFolder;
  if (folder != SameAsInputFolder && !CreateOutputFolder(folder)) {
    std::fprintf(stderr, "vconv convert: the folder %s cannot be created\n", folder.c_str());
    return 1;
  }
  std::string reason = ReportFolderProblem(convert.ReportFile);
  if (!reason.empty()) {
    std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
    return 2;
  }
  // The encoder's own decoder examines the files, as in the application.
  const std::vector<TFilePlan> plans = PlanFor(encoder, convert, files);
  reason = ReportTargetProblem(convert.ReportFile, PlannedOutputs(plans));
  if (!reason.empty()) {
    std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
    return 2;
  }
  for (const TFilePlan& plan : plans) {
    if (!plan.Note.empty()) GlobalLogger().Log(nullptr, llWarning, plan.Note);
    for (const std::string& warning : plan.Records.Warnings) GlobalLogger().Log(nullptr, llWarning, warning);
  }
  const std::vector<TFileResult> results = RunConvertBatch(encoder, plans, convert.Jobs, progress, log, GStopRequested);
  log.Flush();
  // A report on standard output keeps it for itself.
  std::FILE* lines = convert.ReportFile == "-" ? stderr : stdout;
  int status = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    // Every file of a joined output ends as the output does.
    for (const TPlannedInput& input : plans[i].Inputs)
      std::fprintf(lines, "%s: %s\n", input.Path.c_str(), OutcomeLine(results[i]).c_str());
    const TJobOutcome outcome = results[i].End.Outcome;
    if (outcome != joCompleted && outcome != joCompletedWithWarnings) status = 1;
  }
  std::fflush(lines);
  if (!convert.ReportFile.empty() &&
      !WriteReport(convert.ReportFile,
                   ReportJson(BatchEntries(DescribeBatch(encoder.Decoder(), plans, results,
                                                         {convert.Settings.WaterMarkFile,
                                                          convert.FileOptions.Subtitles.File}),
                                           files)),
                   reason)) {
    std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
    return 1;
  }
  return StatusAfter(status);
}

// What --print-options plans, as the report's JSON: to standard output in
// place of the lines with "--report -", else the lines and the file.
int ReportPlan(const std::vector<TFilePlan>& plans, const std::string& reportFile) {
  int status = reportFile == "-" ? 0 : PrintPlan(plans);
  std::string reason = ReportTargetProblem(reportFile, PlannedOutputs(plans));
  if (reason.empty()) reason = ReportFolderProblem(reportFile);
  if (reason.empty() && WriteReport(reportFile, PlanJson(DescribePlans(plans)), reason)) {
    for (const TFilePlan& plan : plans)
      if (!plan.Converts()) status = 1;
    return status;
  }
  std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
  return 2;
}

// Everything the batch reads besides its files' outputs; a report must not
// go over any of it.
std::vector<std::string> BatchReads(const TConvertArgs& convert, const TBatchFiles& files) {
  std::vector<std::string> reads;
  for (const TListedFile& file : files.Listed) reads.push_back(file.Path);
  reads.push_back(convert.ListFile);
  reads.push_back(convert.Settings.WaterMarkFile);
  reads.push_back(convert.FileOptions.Subtitles.File);
  return reads;
}

// The files of the command line, then those of the list, the slice's share
// of them marked as this worker's, and those done before left out; false
// with the reason when the list or the earlier report cannot be read.
bool GatherFiles(const TConvertArgs& convert, TBatchFiles& files, std::string& reason) {
  std::vector<std::string> all = convert.Files;
  if (!convert.ListFile.empty() && !ReadFileList(convert.ListFile, convert.NulSeparatedList, all, reason))
    return false;
  std::map<std::string, TFileReport> done;
  if (!convert.SkipDoneReport.empty() && !ReadDoneFiles(convert.SkipDoneReport, done, reason)) return false;
  size_t skipped = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool own = !convert.Slice || InSlice(i, *convert.Slice);
    const auto entry = own ? done.find(all[i]) : done.end();
    if (own) files.Own.push_back(entry == done.end() ? std::nullopt : std::optional(entry->second));
    if (entry == done.end())
      files.Listed.push_back({all[i], own});
    else
      ++skipped;
  }
  if (!convert.SkipDoneReport.empty())
    std::fprintf(stderr, "vconv convert: %zu of %zu files skipped: %s lists them as completed and their outputs are "
                 "unchanged\n", skipped, files.Own.size(), convert.SkipDoneReport.c_str());
  return true;
}

// JSON when asked for, none when asked to be quiet, else what standard
// error can show.
TProgressMode ProgressModeFor(const TConvertArgs& convert) {
  if (convert.JsonProgress) return pmJson;
  if (convert.Quiet || convert.LogLevel == llQuiet) return pmNone;
  return TerminalProgressMode();
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
  TConvertArgs convert;
  convert.Settings.ProcessorCount = MachineProcessorCount();
  std::string reason;
  if (!ParseConvertArgs(args, convert, reason)) return UsageError("convert", reason);
  TBatchFiles files;
  if (!GatherFiles(convert, files, reason)) {
    std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
    return 2;
  }
  if (!convert.ReportFile.empty()) {
    if (const std::string problem = ReportTargetProblem(convert.ReportFile, BatchReads(convert, files)); !problem.empty()) {
      std::fprintf(stderr, "vconv convert: %s\n", problem.c_str());
      return 2;
    }
  }
  if (convert.Jobs == TConvertArgs::AutoJobs)
    convert.Jobs = FilesAtOnce(0, convert.Settings.ProcessorCount, OneMinuteLoadAverage());
  convert.Settings.OutputFolder = ResolveOutputFolder(convert.OutputFolder);
  TBatchProgress progress(ProgressModeFor(convert));
  TStderrLog log(convert.LogLevel, [&progress](const std::string& line) { progress.Note(line); });
  // Before the libraries load and the files are examined, which may take a
  // while: a stop asked for meanwhile is kept for the batch, which then
  // starts no file.
  GStopRequested = false;
  TStopSignals signals(StopOnSignal);
  try {
    TFFEncoder encoder;
    // The encoder's own load, as in the application: the libraries and the
    // colour filters that option texts name.
    if (!encoder.LoadAVLib(ProgramFolder() + "LibAV")) {
      std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
      return 1;
    }
    // The graphics cards are tried once the libraries are there, and only
    // when the choice could use one.
    const std::vector<THardwareEncoder>& cards = CardsFor(convert.Settings);
    if (const std::string problem = HardwareChoiceProblem(convert.Settings, cards); !problem.empty())
      return UsageError("convert", "--hw " + std::string(HardwareChoiceWord(convert.Settings.Hardware)) + ": " + problem);
    convert.Settings = SettleHardware(convert.Settings, cards);
    if (convert.PrintOptionsOnly) {
      const std::vector<TFilePlan> plans = PlanFor(encoder, convert, files);
      if (GStopRequested) return StatusAfter(1);
      return convert.ReportFile.empty() ? PrintPlan(plans) : ReportPlan(plans, convert.ReportFile);
    }
    return ConvertFiles(encoder, convert, files, progress, log);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vconv convert: %s\n", e.what());
    return 1;
  }
}
