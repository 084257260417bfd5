#pragma once
// The settings every file of a batch shares, as the format tabs and the
// panel hold them, and the item lists their controls show. Only records
// and lists here: what they mean for a file is worked out above
// (OutputFormats.h, the choices, TaskRecords.h).
#include <cstddef>
#include <cstdint>
#include <string>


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
// "视频编码" of the tabs that offer a choice (VideoCodecsOf in
// OutputFormats.h); a tab that cannot hold the chosen one makes its own
// first codec instead.
enum TVideoCodec : int { vcH264, vcH265, vcAV1, vcVP9 };
inline constexpr const char* VideoCodecItems[] = {"H.264", "H.265", "AV1", "VP9"};
// "旋转": quarter turns clockwise, after the turn the input's own display
// matrix asks for; and a mirror after the turn.
inline constexpr const char* RotationItems[] = {"0°", "90°", "180°", "270°"};
enum TMirror : int { miNone, miHorizontal, miVertical };
inline constexpr const char* MirrorItems[] = {"不镜像", "水平镜像", "垂直镜像"};
// "硬件加速": "自动" makes H.264 and H.265 on the graphics card when the
// user asked for speed ("快速") and a card's encoder works here; "不使用"
// never; a kind forces that card's encoder (HardwareChoice.h).
enum THardwareChoice : int { hcAuto, hcNone, hcVaapi, hcNvenc, hcQsv };
struct TTurn {
  int Quarters = 0;  // a position in RotationItems
  TMirror Mirror = miNone;
  bool operator==(const TTurn&) const = default;
};
// Position 0 keeps the input's picture size.
inline constexpr const char* FrameSizeItems[] = {"自动 - 初始大小", "320x240", "480x272", "480x320",
                                                 "480x368",         "512x384", "640x480"};
// The position is the channel count, 0 keeps the input's.
inline constexpr const char* AudioChannelItems[] = {"自动", "单声道", "双声道"};
inline constexpr const char* FrameRateItems[] = {"自动", "10", "15", "25", "30"};
inline constexpr const char* TVNormItems[] = {"自动", "PAL 制试", "NTSC 制试"};

// The output folder text that puts each output beside its input.
inline constexpr const char* SameAsInputFolder = "<same as input>";
// What the window shows for it.
inline constexpr const char* SameAsInputFolderText = "与源文件相同";
// "去隔行": "自动" deinterlaces the sources the probe finds interlaced when
// the output is progressive, "开" every source, "关" none.
enum TDeinterlaceMode : int { dmAuto, dmOn, dmOff };
inline constexpr const char* DeinterlaceItems[] = {"自动", "开", "关"};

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
  TVideoCodec VideoCodec = vcH264;
  THardwareChoice Hardware = hcAuto;
  // The graphics card's encoder the choice settled on for this machine
  // (HardwareChoice.h); empty for the codec's own software encoder.
  std::string HardwareEncoder;
  // The list's turn of the pictures; a file's own replaces it
  // (TFileOptions).
  TTurn Turn;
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

// The bit-rate boxes take whole kilobits a second in this range, the one
// the command line takes too; any other text is refused where it is typed.
inline constexpr int MinBitRateKbit = 1;
inline constexpr int MaxBitRateKbit = 100000;

// The item at the position; the first item for a position the control
// cannot have.
template <size_t N>
int ItemIndex(const char* const (&)[N], int index) {
  return index >= 0 && index < static_cast<int>(N) ? index : 0;
}
