#pragma once
// What "vconv convert" does with each file before anything is converted:
// open it, probe it and build its input and output records the way the
// application's format tabs do.
#include <string>
#include <vector>

#include "FileOptions.h"
#include "OutputProfiles.h"

class TCustomDecoder;

struct TPlannedFile {
  std::string Path;        // as given on the command line
  std::string SkipReason;  // why it cannot be converted; empty when it can
  TInputOptions Input;
  TOutputOptions Output;
  // A joined output's further inputs, after Input (Output has Join set).
  std::vector<std::string> JoinedPaths;
  std::vector<TInputOptions> JoinedInputs;
  bool TwoPass = false;  // a target size: Output is the second of two passes
  // The length of the file (the first one of a join) as it was planned, in
  // seconds; negative when unknown. Kept for the report, so that the input
  // is not opened, and its warnings logged, once more after the batch.
  double InputSeconds = -1;
  // The lengths of the further files of a join, as JoinedPaths lists them.
  std::vector<double> JoinedSeconds;
  // Said before the conversion: a join asked to copy that is re-encoded.
  std::string Note;
  double TargetSizeMB = 0;  // with TwoPass: the size asked for
};

// The length in seconds of the file the decoder holds; negative when it
// tells none.
double LoadedFileSeconds(TCustomDecoder& decoder);

// Plans every file in order with the decoder; a file the cut range makes
// no piece of is skipped with the reason. Output names handed to an
// earlier file of the batch count as taken, so two inputs never share an
// output although neither output exists yet.
std::vector<TPlannedFile> PlanConversions(TCustomDecoder& decoder, const TOutputSettings& settings,
                                          const TFileOptions& options, const std::vector<std::string>& files);

// All the files into one joined output: one planned entry named after the
// first file, skipped with the reason when a file does not open or the
// files cannot be joined.
TPlannedFile PlanJoin(TCustomDecoder& decoder, const TOutputSettings& settings, const TFileOptions& options,
                      const std::vector<std::string>& files);

// The folder the outputs go to: an absolute path with its separator, or
// SameAsInputFolder; a relative one is taken from the working directory.
std::string ResolveOutputFolder(const std::string& given);
