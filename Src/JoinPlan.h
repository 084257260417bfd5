#pragma once
// Several files joined into one output: the one form every input is brought
// to (picture size and rate, from the panel when set, else from the first
// file), the output's name after the first file, and the records of the
// task that joins them, each input with its own piece.
#include <cstdint>
#include <string>
#include <vector>

#include "FileOptions.h"

struct TJoinInput {
  TProbeResult Probe;
  TFileOptions Options;
};

// The form of the joined pictures. A disc is made in its own size: the
// pictures are fitted into the disc's shape (4:3 or 16:9, after the first
// file) before they are squeezed into its pixels.
struct TJoinForm {
  bool Video = false;
  int Width = 0;   // the frame the pictures are fitted into, square pixels
  int Height = 0;
  AVRational FrameRate{0, 1};  // 0/1: the disc's own rate
  std::string DiscAspect;      // "4:3" or "16:9" for a disc, else empty
};
TJoinForm JoinFormFor(const TOutputSettings& settings, const TProbeResult& first);

// The filters that fit a picture of any size into the form without
// stretching it: scaled to fit, the rest padded black, square pixels.
std::string PictureFormFilters(const TJoinForm& form);

// "<folder>/<first name>_合并<ending>", "…_合并_1<ending>", … the first
// that is not taken.
std::string JoinedOutputFileName(const TOutputSettings& settings, const std::string& firstInputFileName,
                                 const TNameTaken& taken = OutputNameExists);
// The next name of that series after a taken one.
std::string NextJoinedName(const std::string& taken);

// Why the files cannot be joined, in the user's words; empty when they can.
std::string JoinProblem(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs);

// The settings copy the streams and the files can be joined so.
bool JoinsByCopy(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs);

// The task: the inputs in order, then the one output with Join set.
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
};
// With copying on, the files are joined by copying their packets when each
// has the same codecs and parameters; otherwise they are re-encoded, and
// the records' Note says why. Each input's CopyStartUs should be read
// (ReadCopyStart) for a copied piece to begin at its key picture.
// Check JoinProblem first.
TJoinRecords BuildJoinRecords(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs,
                              const TNameTaken& taken = OutputNameExists);
