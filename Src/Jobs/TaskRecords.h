#pragma once
// The one builder of a file's task: from the settings every file shares, the
// file's own choices and its probe, the records of its input and output, the
// output's name and its option text. Each choice gives its own fragment
// (copy or encode, clean picture, subtitles drawn in, size, cut, tracks);
// joined files go through the same builder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FFEncode/Records.h"
#include "Jobs/CleanPicture.h"
#include "Jobs/FileOptions.h"
#include "Jobs/JoinForm.h"
#include "Jobs/OutputNames.h"
#include "MediaProbe.h"

// The option text of an encoded output: every fragment after a blank, so the
// text starts with one. The clean picture's filters go before all others; a
// picture form (filters that bring every picture to one size) takes the
// place of the panel's size.
std::string BuildOptionText(const TOutputSettings& settings, int videoStreamIndex, const TCleanPicture& clean = {},
                            const std::string& pictureForm = std::string());

// The name of the file's output (BuildOutputFileName), a disc's norm
// "自动" settled from the probe as the option text settles it.
std::string OutputFileNameFor(const TOutputSettings& settings, const TProbeResult& probe,
                              const TNameTaken& taken = OutputNameExists);

// The records of a task's input and output for the encoder; every field
// the profiles do not set keeps its initial value. A disc's norm "自动" is
// settled from the probe first (DiscNormFor).
TInputOptions BuildInputOptions(const TProbeResult& probe);
TOutputOptions BuildOutputOptions(const TOutputSettings& settings, const TProbeResult& probe,
                                  const TNameTaken& taken = OutputNameExists);

// The records of one file's task.
struct TTaskRecords {
  TInputOptions Input;
  TOutputOptions Output;
  // Output is the second of two passes over the input (TargetSize.h): the
  // job adds the first, with a folder for their statistics (FileJob.h).
  bool TwoPass = false;
  // A joined output's further inputs, in order after Input.
  std::vector<TInputOptions> FurtherInputs;
  // With TwoPass: the size asked for the output, in MB; 0 without one.
  double TargetSizeMB = 0;
  // With TwoPass: what the size was worked out from, for the advice of a miss.
  TSizeBudget SizeBudget;
  // The copies of subtitle files the task's filters read, kept with it.
  std::vector<std::shared_ptr<const TSubtitleCopy>> SubtitleCopies;
  // What is said beside the completed output (what was cut from the
  // subtitles), one a line.
  std::vector<std::string> Warnings;
  // Why the task cannot be built after all (a subtitle file that cannot be
  // drawn), naming the file; the records are then of no use.
  std::string Problem;
};

// The settings' profile of the file, then the file's own choices on it.
// Check FileOptionsProblem, UnsuitableInputReason and FileSettingsProblem
// first.
TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken = OutputNameExists);

// The task of a join: the inputs in order, then the one output with Join set.
struct TJoinRecords {
  std::vector<TInputOptions> Inputs;
  TOutputOptions Output;
  // The joined length in microseconds (each input's piece), for progress.
  int64_t LengthUs = 0;
  // The packets are copied, not encoded (JoinsByCopy).
  bool Copied = false;
  // What the user is told beside the join: why a copy asked for is
  // re-encoded after all; empty otherwise.
  std::string Note;
  // As in TTaskRecords.
  std::vector<std::shared_ptr<const TSubtitleCopy>> SubtitleCopies;
  std::vector<std::string> Warnings;
  std::string Problem;
};
// With copying on, the files are joined by copying their packets when each
// has the same codecs and parameters; otherwise they are re-encoded, and
// the records' Note says why. Each input's CopyStartUs should be read
// (ReadCopyStart) for a copied piece to begin at its key picture.
// Check JoinProblem first.
TJoinRecords BuildJoinRecords(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs,
                              const TNameTaken& taken = OutputNameExists);
