// vconv convert: a batch of files into one folder with the settings of a
// format tab, as the application converts its list.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConvertArgs.h"
#include "ConvertPlan.h"
#include "FFDecode.h"

namespace {

// Each file's records, converting nothing; 1 when a file did not open.
int PrintPlan(const std::vector<TPlannedFile>& plan) {
  int status = 0;
  for (const TPlannedFile& file : plan) {
    std::printf("input: %s\n", file.Path.c_str());
    if (!file.SkipReason.empty()) {
      std::printf("skipped: %s\n", file.SkipReason.c_str());
      status = 1;
      continue;
    }
    std::printf("output: %s\n", file.Output.FileName.c_str());
    // The text starts with its own blank.
    std::printf("options:%s\n", file.Output.Options.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
  TConvertArgs convert;
  convert.Settings.ProcessorCount = MachineProcessorCount();
  std::string reason;
  if (!ParseConvertArgs(args, convert, reason)) {
    std::fprintf(stderr, "vconv convert: %s\n", reason.c_str());
    PrintUsage();
    return 2;
  }
  convert.Settings.OutputFolder = ResolveOutputFolder(convert.OutputFolder);
  if (!LoadMediaLibraries()) return 1;
  try {
    if (convert.PrintOptionsOnly) {
      TFFDecoder decoder;
      return PrintPlan(PlanConversions(decoder, convert.Settings, convert.Files));
    }
    std::fprintf(stderr, "vconv convert: converting needs the encoder component, which this build lacks; "
                         "--print-options works\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vconv convert: %s\n", e.what());
    return 1;
  }
}
