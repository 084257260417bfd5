#include "FileOptions.h"

#include "MyUtils.h"
#include "StreamCopy.h"
#include "TargetSize.h"

namespace {

TSizeBudget SizeBudget(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe) {
  const int tracks = KeptSoundTrackCount(options.SoundTrack, probe.SoundTracks);
  return {settings.Format, options.Cut.LengthUs(probe.Seek.DurationUS),
          tracks * BitRateKbitOf(settings.AudioBitRate).value_or(0)};
}

// A size is met by the picture's rate: without a picture there is nothing
// to fit, and the sound keeps its own rate; a copy has no rate to choose.
bool FitsToSize(const TOutputSettings& settings, const TProbeResult& probe) {
  return TargetSizeChosen(settings) && !CopiesStreams(settings) && probe.VideoStreamIndex >= 0 &&
         !probe.StillPicture;
}

// Once one stream is named, only named streams are converted: when a
// choice names its tracks, the picture and the sound the converter would
// have taken on its own are named too.
void ApplyStreamMaps(TOutputFormat format, const TFileOptions& options, const TProbeResult& probe,
                     TOutputOptions& output) {
  const std::string sound = SoundTrackMaps(options.SoundTrack, probe.SoundTracks);
  const std::string subtitles = SubtitleTrackMaps(options.Subtitles, format, probe);
  if (sound.empty() && subtitles.empty()) return;
  if (probe.VideoStreamIndex >= 0) output.Options += StrFormat(" -map 0:%d", probe.VideoStreamIndex);
  if (!sound.empty())
    output.Options += sound;
  else if (probe.AudioStreamIndex >= 0)
    output.Options += StrFormat(" -map 0:%d", probe.AudioStreamIndex);
  output.Options += subtitles;
}

}  // namespace

std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe) {
  if (std::string problem = CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate); !problem.empty())
    return problem;
  if (std::string problem = SoundTrackProblem(options.SoundTrack, probe.SoundTracks, true); !problem.empty())
    return problem;
  // A copy maps its own streams and draws nothing into the picture.
  if (CopiesStreams(settings) && options.Subtitles.Mode != sbNone)
    return "直接复制时不能保留或烧录字幕：请关闭“直接复制（不重新编码）”或选择不要字幕。";
  return SubtitleProblem(options.Subtitles, settings.Format, probe);
}

std::string FileSettingsProblem(const TOutputSettings& settings, const TFileOptions& options,
                                const TProbeResult& probe) {
  if (std::string problem = SoundTrackProblem(options.SoundTrack, probe.SoundTracks, settings.Format == ofMKV);
      !problem.empty())
    return problem;
  if (!FitsToSize(settings, probe)) return std::string();
  return TargetSizeProblem(settings.TargetSizeMB, SizeBudget(settings, options, probe));
}

TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken) {
  const bool twoPass = FitsToSize(settings, probe);
  const TSizeBudget budget = SizeBudget(settings, options, probe);
  TOutputSettings fileSettings = twoPass ? SettingsForTargetSize(settings, budget) : settings;
  ApplySubtitleBurn(options.Subtitles, probe, fileSettings);
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(fileSettings, probe, taken)};
  if (twoPass) records.Output.Options += TargetSizeRateOptions(fileSettings);
  // The cut is applied where the output is written: the subtitles drawn
  // into the picture before it keep the times of the file's own pictures.
  // A copy maps its own streams (every video and sound stream).
  if (CopiesStreams(settings)) {
    ApplyStreamCopy(settings.Format, probe, options.Cut, records.Input, records.Output);
  } else {
    ApplyCutRange(options.Cut, records.Output);
    ApplyStreamMaps(settings.Format, options, probe, records.Output);
  }
  records.TwoPass = twoPass;
  if (!twoPass) return records;
  records.TargetSizeMB = settings.TargetSizeMB;
  // A picture the encoder cannot press into the size ends the file after
  // its first pass, naming the size it needs, rather than leaving an output
  // that does not fit.
  records.Output.RateFloorCheck = [size = settings.TargetSizeMB, budget](int64_t neededBitRate, int64_t) {
    return TargetSizeFloorProblem(size, budget, static_cast<int>((neededBitRate + 999) / 1000));
  };
  return records;
}
