#pragma once
// What the user chose for one file beside the settings that every file of a
// batch shares, and the task records made of both. The window keeps one such
// record per row, `vconv convert` one for the whole command line; both build
// a file's task here, so that they convert a file the same way.
#include <string>

#include "CutRange.h"
#include "FFEncode/Records.h"
#include "MediaProbe.h"
#include "OutputProfiles.h"
#include "Subtitles.h"
#include "SoundTracks.h"

// Each choice of the user's for one file is a field here, checked in
// FileOptionsProblem and applied in BuildTaskRecords.
struct TFileOptions {
  // The piece of the file to convert; the whole file by default.
  TCutRange Cut;
  // What becomes of the file's subtitles; none in the output by default.
  TSubtitleChoice Subtitles;
  // The sound track kept: SoundTrackDefault, a number from 1, or
  // SoundTrackAll (SoundTracks.h).
  int SoundTrack = SoundTrackDefault;

  bool operator==(const TFileOptions&) const = default;
};

// Why the file's own choices cannot be carried out on the file as probed
// Why the file's own choices cannot be carried out on the file as probed
// now (it may have changed since they were made) into the settings'
// format, in the user's words; empty when they can.
std::string FileOptionsProblem(const TOutputSettings& settings, const TFileOptions& options,
                               const TProbeResult& probe);
// Why the settings cannot be carried out on the file with its own choices
// (a target size it cannot reach, every sound track outside MKV); empty when
// they can.
std::string FileSettingsProblem(const TOutputSettings& settings, const TFileOptions& options,
                                const TProbeResult& probe);

// The records of one file's task.
struct TTaskRecords {
  TInputOptions Input;
  TOutputOptions Output;
  // Output is the second of two passes over the input (TargetSize.h): the
  // host adds the first, with a folder for their statistics (FileTasks.h).
  bool TwoPass = false;
  // A joined output's further inputs, in order after Input (JoinPlan.h).
  std::vector<TInputOptions> FurtherInputs;
  // With TwoPass: the size asked for the output, in MB; 0 without one.
  double TargetSizeMB = 0;
};

// The settings' profile of the file, then the file's own choices on it.
// Check FileOptionsProblem and UnsuitableInputReason first.
TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken = OutputNameExists);
