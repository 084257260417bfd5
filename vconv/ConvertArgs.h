#pragma once
// The arguments of "vconv convert": the format tab's settings as options,
// checked against what the application's controls offer.
#include <string>
#include <vector>

#include "CutRange.h"
#include "FFLog.h"
#include "OutputProfiles.h"

struct TConvertArgs {
  TOutputSettings Settings;
  // The same piece of every file; the whole file by default.
  TCutRange Cut;
  TLogLevel LogLevel = llWarning;
  int Jobs = 1;
  bool PrintOptionsOnly = false;
  std::string OutputFolder;  // as given; empty when missing
  std::vector<std::string> Files;
};

inline constexpr int MaxConvertJobs = 16;

// False with the reason ("unknown format XYZ (allowed: ...)") when the
// arguments do not fit the usage. The processor count is left to the caller.
bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& parsed, std::string& reason);
