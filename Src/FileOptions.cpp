#include "FileOptions.h"

#include "StreamCopy.h"

std::string FileOptionsProblem(const TFileOptions& options, const TProbeResult& probe) {
  return CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate);
}

TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken) {
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(settings, probe, taken)};
  if (CopiesStreams(settings))
    ApplyStreamCopy(settings.Format, probe, options.Cut, records.Input, records.Output);
  else
    ApplyCutRange(options.Cut, records.Output);
  return records;
}
