#include "FileOptions.h"

std::string FileOptionsProblem(const TFileOptions& options, const TProbeResult& probe) {
  return CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate);
}

TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken) {
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(settings, probe, taken)};
  ApplyCutRange(options.Cut, records.Output);
  return records;
}
