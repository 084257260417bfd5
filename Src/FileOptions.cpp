#include "FileOptions.h"

#include "TargetSize.h"

namespace {

TSizeBudget SizeBudget(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe) {
  const int tracks = KeptSoundTrackCount(options.SoundTrack, probe.SoundTracks);
  return {settings.Format, options.Cut.LengthUs(probe.Seek.DurationUS),
          tracks * BitRateKbitOf(settings.AudioBitRate).value_or(0)};
}

// A size is met by the picture's rate: without a picture there is nothing
// to fit, and the sound keeps its own rate.
bool FitsToSize(const TOutputSettings& settings, const TProbeResult& probe) {
  return TargetSizeChosen(settings) && probe.VideoStreamIndex >= 0 && !probe.StillPicture;
}

}  // namespace

std::string FileOptionsProblem(const TFileOptions& options, const TProbeResult& probe) {
  if (std::string problem = CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate); !problem.empty())
    return problem;
  return SoundTrackProblem(options.SoundTrack, probe.SoundTracks, true);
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
  const TOutputSettings fileSettings =
      twoPass ? SettingsForTargetSize(settings, SizeBudget(settings, options, probe)) : settings;
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(fileSettings, probe, taken)};
  ApplyCutRange(options.Cut, records.Output);
  ApplySoundTrack(options.SoundTrack, probe.SoundTracks, probe.VideoStreamIndex, records.Output);
  records.TwoPass = twoPass;
  return records;
}
