#include "FileOptions.h"

#include "StreamCopy.h"

std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe) {
  if (std::string problem = CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate); !problem.empty())
    return problem;
  // A copy maps its own streams and draws nothing into the picture.
  if (CopiesStreams(settings) && options.Subtitles.Mode != sbNone)
    return "直接复制时不能保留或烧录字幕：请关闭“直接复制（不重新编码）”或选择不要字幕。";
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
  if (CopiesStreams(settings))
    ApplyStreamCopy(settings.Format, probe, options.Cut, records.Input, records.Output);
  else
    ApplyCutRange(options.Cut, records.Output);
  return records;
}
