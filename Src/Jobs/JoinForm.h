#pragma once
// Several files joined into one output: the one form every input is brought
// to (picture size and rate, from the panel when set, else from the first
// file), the output's name after the first file, and whether the files can
// be joined at all. The builder (TaskRecords.h) makes the joined task.
#include <cstdint>
#include <string>
#include <vector>

#include "Jobs/FileOptions.h"
#include "Jobs/OutputNames.h"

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

// The probes of the inputs, in order.
std::vector<TProbeResult> JoinedProbes(const std::vector<TJoinInput>& inputs);
