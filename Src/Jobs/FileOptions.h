#pragma once
// What the user chose for one file beside the settings that every file of a
// batch shares, and whether both can be carried out on the file as probed.
// The window keeps one such record per row, `vconv convert` one for the
// whole command line; the planner (FilePlan.h) checks them here before the
// builder (TaskRecords.h) turns them into the file's task.
#include <optional>
#include <string>

#include "Jobs/CutRange.h"
#include "Jobs/OutputSettings.h"
#include "Jobs/SoundTrackChoice.h"
#include "Jobs/SubtitleChoice.h"
#include "Jobs/TargetSize.h"
#include "MediaProbe.h"

// Each choice of the user's for one file is a field here, checked below and
// applied by BuildTaskRecords.
struct TFileOptions {
  // The piece of the file to convert; the whole file by default.
  TCutRange Cut;
  // What becomes of the file's subtitles; none in the output by default.
  TSubtitleChoice Subtitles;
  // The sound track kept: SoundTrackDefault, a number from 1, or
  // SoundTrackAll (SoundTrackChoice.h).
  int SoundTrack = SoundTrackDefault;
  // The file's own turn of the pictures; the list's when none.
  std::optional<TTurn> Turn;

  bool operator==(const TFileOptions&) const = default;
};

// Why the file's own choices cannot be carried out on the file as probed
// now (it may have changed since they were made) into the settings'
// format, in the user's words; empty when they can.
std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe);
// Why the file cannot be made into the format, or an empty text: a picture
// would become a disc file of a single frame without sound, which the
// authoring tools refuse.
std::string UnsuitableInputReason(const TOutputSettings& settings, const TProbeResult& probe);
// Why the settings cannot be carried out on the file with its own choices
// (a target size it cannot reach, every sound track outside MKV); empty when
// they can.
std::string FileSettingsProblem(const TOutputSettings& settings, const TFileOptions& options,
                                const TProbeResult& probe);

// A size is met by the picture's rate: without a picture there is nothing
// to fit, and the sound keeps its own rate; a copy has no rate to choose.
bool FileFitsToSize(const TOutputSettings& settings, const TProbeResult& probe);
// What the file's size has to hold besides the picture: the piece converted
// and every sound track kept.
TSizeBudget FileSizeBudget(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe);
