#pragma once
// What the converter learns about a file before it lists, converts or
// previews it: facts cut out of the decoder's description text by position
// (the same text the file-information window shows), the index of the first
// video stream for the option builder, and the preview's seek range.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LavApi.h"
#include "SubtitleTracks.h"
#include "SoundTracks.h"

class TCustomDecoder;

// Values read out of a description text, each trimmed; empty when the text
// does not hold it.
struct TMediaDescription {
  std::string Duration;       // "00:03:15.123"
  std::string BitRate;        // "1411" (kbit/s, without the unit)
  std::string FileSize;       // "12.34 MB"
  std::string VideoCodec;     // "h264"
  std::string VideoSize;      // "1280x720"
  std::string DisplayAspect;  // "16:9", or "未知" for a video line without one
  std::string FrameRate;      // "25 fps"
  std::string VideoBitRate;   // "1200 kb/s"
  std::string AudioCodec;     // "aac"
  std::string AudioBitRate;   // "128 kb/s"
  std::string SampleRate;     // "44100 Hz"
  std::string Channels;       // "双声道", "单声道" or "-"
};

TMediaDescription ReadMediaDescription(const std::string& text);

// Splits a stream item list at its commas. Commas that start a field are
// skipped, so no field is empty, and a field keeps its leading blanks.
// Quoted parts and parts in (...) or [...] are not split: newer libraries
// write detail lists such as "yuv420p(tv, bt709, progressive)" into one item.
std::vector<std::string> SplitDescriptionFields(const std::string& text);

// One value of the file-information window, in the window's order.
struct TFileInformationLabel {
  const char* Heading;  // "源文件属性", "视频" or "音频"
  const char* Caption;  // "文件名：", ...
  std::string Value;
};

// The window's values for the file: its name (as the decoder holds it) and
// its description text; both empty when the file did not load.
std::vector<TFileInformationLabel> FileInformationLabels(const std::string& fileName, const std::string& text);

// Facts the seek range is computed from.
struct TSeekFacts {
  int64_t FileDuration = -1;  // microseconds; negative when unknown
  std::string FormatName;
  bool HasVideo = false;
  int64_t VideoDurationUS = -1;  // the first video stream's; negative when unknown
  AVRational FrameRate{0, 1};    // the first video stream's
};

struct TSeekRange {
  bool Enabled = false;
  int64_t DurationUS = 0;  // 0 when unknown
  int32_t Maximum = 0;     // 0 .. SeekMaximumLimit; frames, or tenths of a second without video
};

// The seek bar cannot take more steps.
inline constexpr int32_t SeekMaximumLimit = 32767;

TSeekRange ComputeSeekRange(const TSeekFacts& facts);

// A rectangle of a picture, in pixels.
struct TPictureArea {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  bool operator==(const TPictureArea&) const = default;
};

// A stream's codec and the parameters that decide whether its packets can
// be copied into a container, or joined with another file's without
// encoding.
struct TProbedStream {
  int Index = -1;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID CodecId = AV_CODEC_ID_NONE;
  // A cover picture shown as a video stream of one picture.
  bool AttachedPicture = false;
  int Width = 0;
  int Height = 0;
  int Format = -1;  // pixel or sample format
  int SampleRate = 0;
  int Channels = 0;
  AVRational FrameRate{0, 1};
  // The decoder's set-up bytes (parameter sets and the like).
  std::string ExtraData;
  // All of the stream's codec parameters, for asking a muxer whether it
  // takes the stream; shared, since probe results are copied freely.
  std::shared_ptr<const AVCodecParameters> Parameters;
};

// What the option builder and the preview need of a freshly loaded file.
struct TProbeResult {
  std::string FileName;     // as the decoder holds it
  std::string ForceFormat;  // the input format the file was opened with, if forced
  int VideoStreamIndex = -1;
  AVRational VideoFrameRate{0, 1};  // the first video stream's; 0/1 without one
  int VideoWidth = 0;               // the first video stream's picture; 0 without one
  int VideoHeight = 0;
  bool StillPicture = false;        // a picture file (PNG, JPEG, ...), not a moving video
  // The quarter turn clockwise (0, 90, 180 or 270 degrees) that shows the
  // first video stream's pictures upright, as a phone records it in the
  // stream's display matrix.
  int Rotation = 0;
  // The first video stream's, as the container or the stream's own headers
  // say it; unknown without video.
  AVFieldOrder FieldOrder = AV_FIELD_UNKNOWN;
  // The picture without its black bars; empty unless the bars were scanned
  // for (CleanPicture.h), which the probe itself does not do.
  TPictureArea KeptArea;
  TSeekRange Seek;
  AVRational FrameRate{0, 1};  // the first video stream's; 0/1 without one
  // Every stream of the file, in the file's order.
  std::vector<TProbedStream> Streams;
  int AudioStreamIndex = -1;   // the first audio stream's; -1 without one
  std::vector<TSubtitleTrack> SubtitleTracks;
  std::vector<TSoundTrack> SoundTracks;
  // Where the file's timestamps start (an MPEG-TS file rarely starts at 0);
  // the converted pictures count from there, a track's own times do not.
  int64_t StartUs = 0;
};

// The picture size as it is shown: width and height swap for a quarter
// turn.
int ShownWidth(const TProbeResult& probe);
int ShownHeight(const TProbeResult& probe);

// Probes the file the decoder holds; a decoder without a file gives the
// empty result.
TProbeResult ProbeFile(TCustomDecoder& decoder);
