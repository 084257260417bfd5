#pragma once
// The arguments of "vconv convert": the format tab's settings as options,
// checked against what the application's controls offer.
#include <optional>
#include <string>
#include <vector>

#include "FFLog.h"
#include "ListedFiles.h"
#include "Jobs/FileOptions.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"

struct TConvertArgs {
  TOutputSettings Settings;
  // The same choices for every file (the same piece of each, ...).
  TFileOptions FileOptions;
  TLogLevel LogLevel = llWarning;
  int Jobs = AutoJobs;
  bool PrintOptionsOnly = false;
  bool Quiet = false;         // --quiet
  bool JsonProgress = false;  // --progress json
  bool Join = false;  // --join: all the files into one output
  std::string OutputFolder;  // as given; empty when missing
  std::vector<std::string> Files;  // those of the command line
  std::string ListFile;            // --from-list; "-" for standard input, empty without
  bool NulSeparatedList = false;   // -0
  std::optional<TSlice> Slice;
  std::string ReportFile;  // --report; "-" for standard output, empty without
  std::string SkipDoneReport;  // --skip-done; empty without

  // "--jobs auto": the window's rule for "自动".
  static constexpr int AutoJobs = 0;
};

inline constexpr int MaxConvertJobs = 64;

// False with the reason ("unknown format XYZ (allowed: ...)") when the
// arguments do not fit the usage. The processor count is left to the caller.
bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& parsed, std::string& reason);
