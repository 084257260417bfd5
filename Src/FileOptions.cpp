#include "FileOptions.h"

std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe) {
  if (std::string problem = CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate); !problem.empty())
    return problem;
  return SubtitleProblem(options.Subtitles, settings.Format, probe);
}

TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken) {
  TOutputSettings fileSettings = settings;
  ApplySubtitleBurn(options.Subtitles, probe, fileSettings);
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(fileSettings, probe, taken)};
  ApplySubtitleTracks(options.Subtitles, settings.Format, probe, records.Output.Options);
  // The cut is applied where the output is written: the subtitles drawn
  // into the picture before it keep the times of the file's own pictures.
  ApplyCutRange(options.Cut, records.Output);
  return records;
}
