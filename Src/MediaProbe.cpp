/*
 * Turns a decoder's description text into the values of the file-information window, and a
 * decoder's open file into a probe result. The text readers find an item by pattern, then take
 * values by their place in the comma-split stream line, and trim every value once at the end.
 * ProbeFile asks the decoder for file facts and first-video-stream facts, passes them to
 * ComputeSeekRange, and copies each stream's codec parameters so they outlive the decoder's
 * context.
 */
#include "MediaProbe.h"

#include <cmath>
#include <optional>

#include "AVPtr.h"
#include "FFDecode.h"
#include "MyUtils.h"
#include "TextPattern.h"

namespace {

// Blanks and every other control character, so that the carriage return a
// greedy ".*" takes at a line end goes too.
std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// Drops a matched label such as "bitrate:" or "File Size:"; a match no longer than the label gives
// the empty string.
std::string WithoutFirst(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(count) : std::string();
}

std::string WithoutLast(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(0, text.size() - count) : std::string();
}

std::string FieldOf(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// "Duration: 00:00:02.005, ..." -> "00:00:02.005"
std::string ReadDuration(const std::string& text) {
  // "Duration: 00:00:02.005, start…" matches as "Duration: 00:00:02.005,". The value pattern then
  // gives ": 00:00:02.005", and dropping one character leaves " 00:00:02.005"; TrimAll removes the
  // blank.
  static const TTextPattern item("Duration:(.*?),");
  static const TTextPattern value(":[^,]*");
  const auto found = item.FirstMatch(text);
  if (!found) return std::string();
  return WithoutFirst(value.FirstMatch(*found).value_or(std::string()), 1);
}

std::string ReadBitRate(const std::string& text) {
  // The last occurrence in the text is taken. "bitrate: 1411" minus its 8-character label leaves "
  // 1411".
  static const TTextPattern item("bitrate:\\s?(\\S*)");
  return WithoutFirst(item.LastMatch(text).value_or(std::string()), 8);
}

std::string ReadFileSize(const std::string& text) {
  // The greedy ".*" runs to the line end, carriage return included. The 10-character label is
  // dropped here and the rest is trimmed later.
  static const TTextPattern item("File Size:(.*)");
  return WithoutFirst(item.LastMatch(text).value_or(std::string()), 10);
}

// The codec name: the first item of the stream's codec description, before
// any parenthesised profile or tag.
std::string ReadCodec(const std::string& text, const TTextPattern& item, const TTextPattern& name) {
  // "Video:" and "Audio:" are both 6 characters. "Video: h264 (High)," gives "Video: h264 " by the
  // name pattern, then " h264 ".
  const auto found = item.FirstMatch(text);
  if (!found) return std::string();
  return WithoutFirst(name.FirstMatch(*found).value_or(std::string()), 6);
}

// Everything up to the last comma of the first stream line of the kind,
// split into its items; nothing when there is no such line.
std::optional<std::vector<std::string>> StreamFields(const std::string& text, const TTextPattern& line) {
  const auto found = line.FirstMatch(text);
  if (!found) return std::nullopt;
  return SplitDescriptionFields(*found);
}

// " 1280x720 [SAR 1:1 DAR 16:9]" -> " 1280x720": cut before " [S".
std::string SizeOfItem(const std::string& item) {
  // The greedy "(.*)S" ends at the item's last S, which is SAR's since "DAR" has none. Dropping 3
  // characters removes " [S".
  static const TTextPattern upToLastS("(.*)S");
  if (item.find("SAR") == std::string::npos) return item;
  return WithoutLast(upToLastS.FirstMatch(item).value_or(std::string()), 3);
}

std::string AspectOfItem(const std::string& item) {
  // "DAR 16:9]" matches as "DAR 16:9", and dropping "DAR" leaves " 16:9".
  static const TTextPattern displayAspect("DAR[^]]*");
  const auto found = displayAspect.FirstMatch(item);
  if (!found) return "未知";
  return WithoutFirst(*found, 3);
}

std::string ChannelsOfItem(const std::string& item) {
  // Only these two exact layouts are named; "5.1" or a blank item gives "-".
  const std::string layout = Trimmed(item);
  if (layout == "stereo") return "双声道";
  if (layout == "mono") return "单声道";
  return "-";
}

// For "Video: h264 (High), yuv420p(tv, bt709), 1280x720 [SAR 1:1 DAR 16:9], 1200 kb/s, 25 fps, 25
// tbr," field 2 is " 1280x720 [SAR 1:1 DAR 16:9]", field 3 " 1200 kb/s" and field 4 " 25 fps". The
// bracket-aware split keeps the pixel format's detail list in field 1.
void ReadVideoItems(const std::string& text, TMediaDescription& description) {
  static const TTextPattern codecItem("Video:(.*?),");
  static const TTextPattern codecName("Video:[^(),]*");
  static const TTextPattern line("Video:(.*),");
  description.VideoCodec = ReadCodec(text, codecItem, codecName);
  const auto fields = StreamFields(text, line);
  if (!fields) return;
  description.VideoSize = SizeOfItem(FieldOf(*fields, 2));
  description.DisplayAspect = AspectOfItem(FieldOf(*fields, 2));
  description.VideoBitRate = FieldOf(*fields, 3);
  description.FrameRate = FieldOf(*fields, 4);
}

// For "Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s," field 1 is the rate, field 2 the layout
// and field 4 the bit rate; field 3, the sample format, is skipped.
void ReadAudioItems(const std::string& text, TMediaDescription& description) {
  static const TTextPattern codecItem("Audio:(.*?),");
  static const TTextPattern codecName("Audio:[^(),]*");
  static const TTextPattern line("Audio:(.*),");
  description.AudioCodec = ReadCodec(text, codecItem, codecName);
  const auto fields = StreamFields(text, line);
  if (!fields) return;
  description.SampleRate = FieldOf(*fields, 1);
  description.Channels = ChannelsOfItem(FieldOf(*fields, 2));
  description.AudioBitRate = FieldOf(*fields, 4);
}

// Trimming is done once here, because split fields keep their leading blanks and greedy matches
// keep a trailing carriage return.
void TrimAll(TMediaDescription& d) {
  for (std::string* value : {&d.Duration, &d.BitRate, &d.FileSize, &d.VideoCodec, &d.VideoSize, &d.DisplayAspect,
                             &d.FrameRate, &d.VideoBitRate, &d.AudioCodec, &d.AudioBitRate, &d.SampleRate, &d.Channels})
    *value = Trimmed(*value);
}

std::string FileExtensionWithoutDot(const std::string& fileName) {
  const std::string name = ExtractFileName(fileName);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Seconds times steps per second, rounded half to even like the platform's
// rounding of the original, within the seek bar's range.
int32_t SeekSteps(int64_t durationUS, double stepsPerSecond) {
  // The negated test also sends NaN to 0. Clamping before llrint keeps the conversion within
  // int32_t. For example, 2.5 s at 25 fps is 62.5 steps, which rounds to 62.
  const double steps = static_cast<double>(durationUS) / 1000000.0 * stepsPerSecond;
  if (!(steps > 0)) return 0;
  if (steps >= SeekMaximumLimit) return SeekMaximumLimit;
  return static_cast<int32_t>(std::llrint(steps));
}

}  // namespace

// A quote character opens a quoted part that only the same character closes, and brackets inside
// it do not count. A closing bracket at depth 0 stays as text. For example, "a,,b(c, d), e" gives
// "a", "b(c, d)" and " e".
std::vector<std::string> SplitDescriptionFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  char quote = 0;
  int depth = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
      continue;
    }
    field += c;
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// Every reader works on the whole text, so a missing item leaves only its own fields empty.
TMediaDescription ReadMediaDescription(const std::string& text) {
  TMediaDescription description;
  description.Duration = ReadDuration(text);
  description.BitRate = ReadBitRate(text);
  description.FileSize = ReadFileSize(text);
  ReadVideoItems(text, description);
  ReadAudioItems(text, description);
  TrimAll(description);
  return description;
}

std::vector<TFileInformationLabel> FileInformationLabels(const std::string& fileName, const std::string& text) {
  // The name and format come from the file name; every other value comes from the text.
  const TMediaDescription d = ReadMediaDescription(text);
  static const char* const source = "源文件属性";
  static const char* const video = "视频";
  static const char* const audio = "音频";
  return {
      {source, "文件名：", ExtractFileName(fileName)},
      {source, "格式：", FileExtensionWithoutDot(fileName)},
      {source, "文件长度：", d.Duration},
      {source, "比特率：", d.BitRate + " kbps"},
      {source, "文件大小：", d.FileSize},
      {video, "视频编码器：", d.VideoCodec},
      {video, "比特率：", d.VideoBitRate},
      {video, "视频尺寸：", d.VideoSize},
      {video, "帧率：", d.FrameRate},
      {video, "宽高比：", d.DisplayAspect},
      {audio, "音频编码器：", d.AudioCodec},
      {audio, "比特率：", d.AudioBitRate},
      {audio, "采样率：", d.SampleRate},
      {audio, "声道：", d.Channels},
  };
}

TSeekRange ComputeSeekRange(const TSeekFacts& facts) {
  TSeekRange range;
  // A numbered-picture input has no seek bar even when its duration is known.
  const bool durationKnown = facts.FileDuration >= 0;
  range.Enabled = durationKnown && facts.FormatName != "image2";
  if (durationKnown) range.DurationUS = facts.FileDuration;
  // With a usable frame rate, the maximum counts frames, taking the stream's duration before the
  // file's. Otherwise it counts tenths of a second, so a 60 s file without video gives 600. A zero
  // denominator would make av_q2d infinite or NaN.
  if (facts.HasVideo && facts.FrameRate.den > 0) {
    const double rate = av_q2d(facts.FrameRate);
    if (facts.VideoDurationUS > 0)
      range.Maximum = SeekSteps(facts.VideoDurationUS, rate);
    else if (durationKnown)
      range.Maximum = SeekSteps(facts.FileDuration, rate);
  } else if (durationKnown) {
    range.Maximum = SeekSteps(facts.FileDuration, 10.0);
  }
  return range;
}

namespace {

std::vector<TProbedStream> ProbedStreams(const AVFormatContext* context) {
  std::vector<TProbedStream> streams;
  if (!context) return streams;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    const AVCodecParameters* par = st->codecpar;
    TProbedStream stream;
    stream.Index = static_cast<int>(i);
    stream.Type = par->codec_type;
    stream.CodecId = par->codec_id;
    stream.AttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    stream.Width = par->width;
    stream.Height = par->height;
    stream.Format = par->format;
    stream.SampleRate = par->sample_rate;
    stream.Channels = par->ch_layout.nb_channels;
    stream.FrameRate = st->avg_frame_rate;
    // The set-up bytes are copied into the string, so they stay valid after the format context
    // closes.
    if (par->extradata && par->extradata_size > 0)
      stream.ExtraData.assign(reinterpret_cast<const char*>(par->extradata), static_cast<size_t>(par->extradata_size));
    // Without a copy the stream is judged by its codec alone.
    AVCodecParametersPtr copy(lav::avcodec_parameters_alloc());
    // When the allocation or copy fails, Parameters stays null.
    if (copy && lav::avcodec_parameters_copy(copy.get(), par) >= 0)
      stream.Parameters = std::shared_ptr<const AVCodecParameters>(copy.release(), avptr_detail::CodecParametersFree());
    streams.push_back(std::move(stream));
  }
  return streams;
}

// The stream's display matrix as a clockwise quarter turn; a matrix that
// turns by another angle is taken at the nearest quarter.
int RotationOf(const AVStream& stream) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(lav::av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  // The library gives the angle counterclockwise and NaN for an unusable matrix.
  const double counterClockwise = lav::av_display_rotation_get(matrix);
  if (std::isnan(counterClockwise)) return 0;
  // A stored -90 gives quarters = 1, so 90 clockwise. C++ keeps the dividend's sign in %, so the
  // +4 maps -1 quarter to 3, which is 270.
  const long quarters = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace

// Only 90 and 270 leave a remainder, and those swap width and height.
int ShownWidth(const TProbeResult& probe) { return probe.Rotation % 180 ? probe.VideoHeight : probe.VideoWidth; }
int ShownHeight(const TProbeResult& probe) { return probe.Rotation % 180 ? probe.VideoWidth : probe.VideoHeight; }

TProbeResult ProbeFile(TCustomDecoder& decoder) {
  TProbeResult result;
  TFileStreamInfo fileInfo;
  // Without file stream info, every field keeps its default: no streams, no seek range.
  if (!decoder.GetFileStreamInfo(fileInfo)) return result;
  result.FileName = decoder.FileName();
  result.ForceFormat = decoder.ForceFormat();
  result.VideoStreamIndex = decoder.FirstVideoStreamIndex();
  result.AudioStreamIndex = decoder.FirstAudioStreamIndex();
  if (const AVFormatContext* context = decoder.FormatContext()) {
    result.SubtitleTracks = SubtitleTracksOf(*context);
    // A start time the format does not know leaves StartUs at 0.
    if (context->start_time != AV_NOPTS_VALUE) result.StartUs = context->start_time;
  }

  TSeekFacts facts;
  facts.FileDuration = fileInfo.Duration;
  facts.FormatName = decoder.FormatName();
  // The picture readers: the numbered-files reader and one "_pipe" reader
  // per picture format.
  result.StillPicture = facts.FormatName == "image2" || facts.FormatName.ends_with("_pipe");
  TVideoStreamInfo videoInfo;
  // Asked only when there is a video stream: the decoder reports a missing
  // one as an error.
  if (result.VideoStreamIndex >= 0 && decoder.GetVideoStreamInfo(videoInfo, result.VideoStreamIndex)) {
    facts.HasVideo = true;
    facts.VideoDurationUS = videoInfo.DurationUS;
    facts.FrameRate = videoInfo.FrameRate;
    result.VideoFrameRate = videoInfo.FrameRate;
    result.VideoWidth = videoInfo.Width;
    result.VideoHeight = videoInfo.Height;
    // The field order comes from the stream's codec parameters, not from the decoder's video info.
    result.FieldOrder = decoder.FormatContext()->streams[result.VideoStreamIndex]->codecpar->field_order;
    result.Rotation = RotationOf(*decoder.FormatContext()->streams[result.VideoStreamIndex]);
  }
  // Without video, facts keep HasVideo false and a 0/1 rate, so the range falls back to tenths of
  // a second.
  result.Seek = ComputeSeekRange(facts);
  result.FrameRate = facts.FrameRate;
  result.SoundTracks = SoundTracksOf(decoder.FormatContext());
  // Every stream is listed, including attached pictures and streams of types the other fields
  // ignore.
  result.Streams = ProbedStreams(decoder.FormatContext());
  return result;
}
