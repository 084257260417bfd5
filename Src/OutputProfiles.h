#pragma once
// The output profiles of the format tabs: from the user's settings and the
// probed input, the output file name and the option text of a conversion.
// Shared by the command-line host and the application, so both convert a
// file the same way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CleanPicture.h"
#include "FFEncode/Records.h"
#include "MediaProbe.h"

enum TOutputFormat : int { ofMKV, ofAVI, ofVCD, ofDVD, ofSVCD, ofWMV, ofMP4, ofWEBM, ofMP3 };
inline constexpr int OutputFormatCount = 9;

// The choices as their controls list them; a setting holds the position.
inline constexpr const char* OutputFormatNames[] = {"MKV", "AVI", "VCD", "DVD", "SVCD", "WMV", "MP4", "WEBM", "MP3"};
// How the video bit rate is chosen: a bit rate (the default), a constant
// quality number, or the size the output file should have (TargetSize.h).
enum TVideoRateMode : int { vrmBitRate, vrmQuality, vrmTargetSize };
inline constexpr const char* VideoRateModeItems[] = {"码率", "质量", "大小"};
// How much time the video encoder spends per picture: "标准" keeps the asked
// bit rate at a sensible speed, "快速" converts at least twice as fast and
// may miss the rate, "高质量" takes longer for a better picture at the rate.
enum TEncodeSpeed : int { esFast, esNormal, esBest };
inline constexpr const char* EncodeSpeedItems[] = {"快速", "标准", "高质量"};
// Position 0 keeps the input's picture size.
inline constexpr const char* FrameSizeItems[] = {"自动 - 初始大小", "320x240", "480x272", "480x320",
                                                 "480x368",         "512x384", "640x480"};
// The position is the channel count, 0 keeps the input's.
inline constexpr const char* AudioChannelItems[] = {"自动", "单声道", "双声道"};
inline constexpr const char* FrameRateItems[] = {"自动", "10", "15", "25", "30"};
inline constexpr const char* TVNormItems[] = {"自动", "PAL 制试", "NTSC 制试"};

// The output folder text that puts each output beside its input.
inline constexpr const char* SameAsInputFolder = "<same as input>";

struct TOutputSettings {
  TOutputFormat Format = ofMKV;
  int FrameSize = 0;      // in FrameSizeItems
  int AudioChannels = 0;  // in AudioChannelItems
  int FrameRate = 0;      // in FrameRateItems
  // Kilobits per second as the user typed them; used as they are.
  std::string VideoBitRate = "800";
  std::string AudioBitRate = "64";
  int TVNorm = 0;  // in TVNormItems; for the disc formats
  // A folder, or SameAsInputFolder.
  std::string OutputFolder = SameAsInputFolder;
  // Colour adjustment, each -100..100.
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  int32_t Saturation = 0;
  // Encoder threads for formats whose encoder can use them.
  int ProcessorCount = 1;
  TVideoRateMode VideoRateMode = vrmBitRate;
  // With vrmQuality; -1 is the encoder's default (VideoQualityRange).
  int VideoQuality = -1;
  TEncodeSpeed Speed = esNormal;
  // With vrmTargetSize: the output's size in MB (1024 x 1024 bytes, as the
  // program shows sizes).
  double TargetSizeMB = 25;
  // The picture drawn into the corner of every video (WaterMark.h); empty
  // for none.
  std::string WaterMarkFile;
  // Copy the streams instead of encoding them, where the tab offers it
  // (StreamCopy.h).
  bool CopyStreams = false;
  // Subtitles drawn into one file's picture, set per file (Subtitles.h): a
  // text subtitle filter, drawn after the scaling; or the overlay of a
  // picture subtitle stream, laid on the video before every other filter.
  std::string SubtitleFilter;
  std::string SubtitleOverlay;
  TDeinterlaceMode Deinterlace = dmAuto;
  // Cut the black bars the scan finds (CleanPicture.h) before scaling.
  bool AutoCrop = false;

  bool operator==(const TOutputSettings&) const = default;
};

// The range of the quality number of a format whose video encoder takes
// one; std::nullopt for the others, which ignore the quality mode.
struct TQualityRange {
  int Min;
  int Max;
  int Default;
};
std::optional<TQualityRange> VideoQualityRange(TOutputFormat format);

// The bit-rate boxes take whole kilobits a second in this range, the one
// the command line takes too; any other text is refused where it is typed.
inline constexpr int MinBitRateKbit = 1;
inline constexpr int MaxBitRateKbit = 100000;
// The number of a bit-rate text, or std::nullopt for a text the builder
// cannot use ("1.5M", "", "0", "-5", "800k").
std::optional<int> BitRateKbitOf(const std::string& text);
// What a bit-rate box accepts, said to the user beside it.
std::string BitRateRuleText();
// What the quality box of the format takes and which way is better
// ("0–51，数值越小，画质越好"); empty for a format without a quality number.
std::string QualityRuleText(TOutputFormat format);

// The tab's own encoders, nullptr where the container's default one is
// used, the pixel format its video is made in (nullptr: the input's) and
// the container's own options (nullptr: none).
struct TFormatEncoders {
  const char* Audio;
  const char* Video;
  const char* PixelFormat;
  const char* Fragments;
};
TFormatEncoders FormatEncoders(TOutputFormat format);

// False for a sound-only format: the picture settings do not apply.
bool FormatHasVideo(TOutputFormat format);

// The processors of this machine, at least 1.
int MachineProcessorCount();

// The disc norm the file is made for, as a TVNorm position: the chosen one,
// or with "自动" the norm of the input's picture rate (as the disc target
// decides it), so that the name and the option text say the norm really
// used. Stays 0 when the rate decides nothing (no video); for a format that
// is no disc the setting is returned unchanged.
int DiscNormFor(const TOutputSettings& settings, AVRational inputFrameRate);

// The option text of the output: every fragment after a blank, so the text
// starts with one. The clean picture's filters go before all others; a
// picture form (filters that bring every picture to one size) takes the
// place of the panel's size.
std::string BuildOptionText(const TOutputSettings& settings, int videoStreamIndex, const TCleanPicture& clean = {},
                            const std::string& pictureForm = std::string());

// Whether a candidate output name is already taken.
using TNameTaken = std::function<bool(const std::string& fileName)>;

// True when anything of that name is in the file system, a dangling link
// included: writing there would not make a new file.
bool OutputNameExists(const std::string& fileName);

// clip.avi -> <folder>/clip_(new).mkv, or clip_(new_1).mkv, ... when taken.
std::string BuildOutputFileName(const TOutputSettings& settings, const std::string& inputFileName,
                                const TNameTaken& taken = OutputNameExists);

// <folder>/<input name><suffix><the format's ending>, the base cut so that
// the name fits.
std::string OutputFileNameWith(const TOutputSettings& settings, const std::string& inputFileName,
                               const std::string& suffix);

// The name a stopped conversion's output goes under, so that it is not taken
// for a whole file once the window is closed: "_(未完成)" before the
// extension ("clip_(new)_(未完成).mkv"), the base cut to fit as for any
// output name.
std::string IncompleteOutputName(const std::string& outputName);

// Why the file cannot be made into the format, or an empty text: a picture
// would become a disc file of a single frame without sound, which the
// authoring tools refuse.
std::string UnsuitableInputReason(const TOutputSettings& settings, const TProbeResult& probe);

// The records of a task's input and output for the encoder; every field
// the profiles do not set keeps its initial value. A disc's norm "自动" is
// settled from the probe first (DiscNormFor).
TInputOptions BuildInputOptions(const TProbeResult& probe);
TOutputOptions BuildOutputOptions(const TOutputSettings& settings, const TProbeResult& probe,
                                  const TNameTaken& taken = OutputNameExists);

// Output folders: only an absolute path names a folder, since a stored one
// may come from another system ("D:\out\") and must not turn into a folder
// under the working directory; SameAsInputFolder is never a folder.
bool OutputFolderExists(const std::string& folder);
// Whether outputs can be written into the folder, found by writing a
// nameless file there that is gone again at once: 0, or the negated errno
// of the failure (a read-only file system or folder, a folder that is
// missing or not one). SameAsInputFolder is not checked (0): each input's
// folder is met when its row converts.
int OutputFolderWritable(const std::string& folder);
// Creates the folder and its parents when missing; true when it exists
// afterwards.
bool CreateOutputFolder(const std::string& folder);
