/*
 * Checks one file's own choices and the batch settings against the file's probe, and works out
 * what a target size has to hold besides the picture. Each check returns the first problem it
 * finds, in the user's words, or an empty string when there is none. FileOptionsProblem covers the
 * cut, the sound track and the subtitles. FileSettingsProblem checks the sound track again for the
 * format, then the target size, but only when FileFitsToSize says the size is met by the picture's
 * rate.
 */
#include "Jobs/FileOptions.h"

#include "Jobs/OutputFormats.h"
#include "Jobs/StreamCopy.h"
#include "MyUtils.h"

TSizeBudget FileSizeBudget(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe) {
  // The audio share is the kept track count times one track's rate: two tracks at 128 kbit/s give
  // 256, and a rate with no number gives 0.
  const int tracks = KeptSoundTrackCount(options.SoundTrack, probe.SoundTracks);
  return {settings.Format, options.Cut.LengthUs(probe.Seek.DurationUS),
          tracks * BitRateKbitOf(settings.AudioBitRate).value_or(0), VideoCodecOf(settings)};
}

bool FileFitsToSize(const TOutputSettings& settings, const TProbeResult& probe) {
  return TargetSizeChosen(settings) && !CopiesStreams(settings) && probe.VideoStreamIndex >= 0 &&
         !probe.StillPicture;
}

std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe) {
  if (std::string problem = CutRangeProblem(options.Cut, probe.Seek.DurationUS, probe.FrameRate); !problem.empty())
    return problem;
  // The last argument is true here, while FileSettingsProblem passes it only for MKV, so the part
  // of the sound track check that depends on the format is left to that check.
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
  // A copy, a file without a video stream or a still picture has no picture rate to choose, so a
  // target size is not checked for it.
  if (!FileFitsToSize(settings, probe)) return std::string();
  return TargetSizeProblem(settings.TargetSizeMB, FileSizeBudget(settings, options, probe));
}

std::string UnsuitableInputReason(const TOutputSettings& settings, const TProbeResult& probe) {
  // A picture whose header says 0 pixels, or one the decoder could not
  // size, has no picture to convert: said so, rather than an output left
  // without any stream.
  if (probe.StillPicture && probe.VideoStreamIndex >= 0 && (probe.VideoWidth <= 0 || probe.VideoHeight <= 0))
    return StrFormat("%s is not a picture this program can read: its size is unknown or 0 pixels",
                     ExtractFileName(probe.FileName).c_str());
  // This check runs after the unreadable picture above, so a picture of 0 pixels gets that reason,
  // not the disc one.
  if (FormatIsDisc(settings.Format) && probe.StillPicture)
    return StrFormat("%s is a picture; a disc (%s) needs a video", ExtractFileName(probe.FileName).c_str(),
                     OutputFormatNames[settings.Format]);
  return std::string();
}
