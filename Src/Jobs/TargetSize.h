#pragma once
// A size for the output file instead of a bit rate: the video rate that
// fills the size, worked out from the length converted, the sound's rate and
// what the container adds; the smallest size that still leaves the picture
// a sensible rate; and the two passes that keep the encoder to the rate (a
// first that only writes the encoder's statistics, then the real one).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "FFEncode/Records.h"
#include "Jobs/OutputSettings.h"
#include "OwnedTempFolder.h"

// Below this the picture is no longer worth looking at.
inline constexpr int MinTargetVideoKbit = 50;
// What the size box takes, in MB.
inline constexpr double MinTargetSizeMB = 0.1;
inline constexpr double MaxTargetSizeMB = 100000;

// The formats whose encoders can make two passes: MKV, MP4, WEBM, AVI, WMV.
bool TargetSizeOffered(TOutputFormat format);
// The settings ask for a size on a format that offers it.
bool TargetSizeChosen(const TOutputSettings& settings);

// The number of a size text ("25", "0.5"), or std::nullopt for one outside
// MinTargetSizeMB .. MaxTargetSizeMB or no number at all.
std::optional<double> TargetSizeMBOf(const std::string& text);

// What the size has to hold besides the picture.
struct TSizeBudget {
  TOutputFormat Format = ofMKV;
  int64_t LengthUs = 0;  // what is converted: the file, or its cut piece
  int AudioKbit = 0;     // all the sound kept; 0 without sound
  // The codec the picture is made in; std::nullopt on a tab without a choice.
  std::optional<TVideoCodec> Codec;
};

// The video rate that makes an output of the size, in kbit/s, at most
// MaxBitRateKbit; below MinTargetVideoKbit (or negative) when the size is
// too small.
int TargetVideoKbit(double sizeMB, const TSizeBudget& budget);
// The smallest size (in tenths of a MB, rounded up) that leaves the picture
// videoKbit.
double SmallestTargetSizeMB(const TSizeBudget& budget, int videoKbit = MinTargetVideoKbit);
// Why the size cannot be reached with a sensible picture, naming the
// smallest one that can; empty when it can.
std::string TargetSizeProblem(double sizeMB, const TSizeBudget& budget);
// Why the size cannot be reached when the first pass says the pictures
// take neededVideoKbit even at the encoder's coarsest quantiser, naming the
// smallest size that can; empty when that rate still lands within
// TargetSizeTolerance of the size.
std::string TargetSizeFloorProblem(double sizeMB, const TSizeBudget& budget, int neededVideoKbit);

// How far off the asked size an output may land without a word.
inline constexpr double TargetSizeTolerance = 0.05;
// The warning of an output that missed the size asked for by more than
// TargetSizeTolerance, naming both sizes and, for one too big, what the
// budget's tab and codec can change; empty when it landed near enough.
std::string TargetSizeMissed(double askedMB, int64_t gotBytes, const TSizeBudget& budget);

// The settings with the size turned into a video bit rate. The fastest VP9
// speed cannot keep a rate, so it gives way to the normal one here.
TOutputSettings SettingsForTargetSize(const TOutputSettings& settings, const TSizeBudget& budget);

// What keeps the encoders of the settled settings (SettingsForTargetSize)
// to the size, for both passes: " -bt 190k" for MPEG-4 and WMV over a short
// file, " -vbr constrained" for Opus's sound; empty for the others.
std::string TargetSizeRateOptions(const TOutputSettings& settled);

// The first pass of an output: the same conversion without sound, into no
// file, writing only the encoder's statistics; and the pass options of both,
// their statistics under logPrefix (a path without quotes).
TOutputOptions FirstPassOutput(const TOutputOptions& output, const std::string& logPrefix);
void AddSecondPass(TOutputOptions& output, const std::string& logPrefix);

// One progress for both passes of a file: the first pass fills the first
// half, the second the other half.
TProgressInfo BothPassesProgress(const TProgressInfo& info, int pass);

// A private folder for the passes' statistics, removed with everything in
// it when the owner goes, whether the conversion completed, failed or was
// stopped; one a killed run left is removed by the next (OwnedTempFolder.h).
class TPassLogFolder {
public:
  // Empty Path() when the folder could not be made; Error() then says why.
  TPassLogFolder();

  const std::filesystem::path& Path() const { return FFolder.Path(); }
  const std::string& Error() const { return FError; }
  // A prefix of its own for each file of the batch.
  std::string PrefixFor(int file) const;

private:
  TOwnedTempFolder FFolder;
  std::string FError;
};
