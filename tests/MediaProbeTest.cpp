// Reading a file's facts out of the decoder's description text, and the
// probe of a loaded file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MediaProbe.h"
#include "MediaWriter.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace {

// The twelve values in the order of TMediaDescription, for one comparison.
std::vector<std::string> Values(const TMediaDescription& d) {
  // The order must match the expected vectors below, which list the same twelve values position by
  // position.
  return {d.Duration,     d.BitRate,    d.FileSize,     d.VideoCodec, d.VideoSize,  d.DisplayAspect,
          d.FrameRate,    d.VideoBitRate, d.AudioCodec, d.AudioBitRate, d.SampleRate, d.Channels};
}

std::string DescriptionOf(const std::string& path) {
  TFFDecoder decoder;
  // A failed load is reported without stopping the test, and the decoder's text is still returned
  // and checked.
  EXPECT_TRUE(decoder.LoadFile(path)) << decoder.LastErrMsg();
  return decoder.FileInfoText();
}

TProbeResult ProbeOf(const std::string& path) {
  TFFDecoder decoder;
  EXPECT_TRUE(decoder.LoadFile(path)) << decoder.LastErrMsg();
  return ProbeFile(decoder);
}

}  // namespace

// The cases fix the rules: empty fields are dropped, leading spaces are kept, and commas inside
// parentheses (nested too), brackets, or single or double quotes do not split. Empty text gives no
// fields.
TEST(MediaProbe, FieldsSplitAtCommasOutsideQuotesAndBrackets) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Fields;
  };
  const TCase cases[] = {
      {"a, b,c", {"a", " b", "c"}},
      {",,a,, b,", {"a", " b"}},
      {"yuv420p(tv, bt709, progressive), 1280x720 [SAR 1:1, DAR 16:9], x",
       {"yuv420p(tv, bt709, progressive)", " 1280x720 [SAR 1:1, DAR 16:9]", " x"}},
      {"'a,b', \"c,d\",e", {"'a,b'", " \"c,d\"", "e"}},
      {"f((a,b),c),g", {"f((a,b),c)", "g"}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SplitDescriptionFields(c.Text), c.Fields);
  }
}

// Literal description texts, line ends as the decoder writes them.
TEST(MediaProbe, ValuesOfLiteralDescriptions) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Values;
  };
  // Lines end in CRLF. Duration keeps its full timestamp, the bit rate keeps only its number
  // ("1411"), and the file size keeps its unit.
  const std::string head =
      "File Name: /v/clip.mp4\r\nFormat Name: mov,mp4,m4a,3gp,3g2,mj2\r\nFile Size: 12.34 MB\r\n"
      "Duration: 00:03:15.123, start: 0.000000, bitrate: 1411 kb/s\r\n";
  // The expected values show that the aspect comes from the DAR inside the brackets and is "未知"
  // without one. Stereo reads "双声道", mono "单声道", and any other layout "-". The video bit rate and
  // frame rate are the first and second items after the size, so a missing bit rate shifts "25
  // fps" and "25 tbr" into those slots, and a line ending one item after the size leaves both
  // empty.
  const TCase cases[] = {
      {"detail list in parentheses",
       head +
           "  Stream #0, 1/12800: Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1280x720 "
           "[SAR 1:1 DAR 16:9], 1200 kb/s, 25 fps, 25 tbr, 12800 tbn\r\n"
           "  Stream #1, 1/44100: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 128 kb/s, start: "
           "0.000000\r\n",
       {"00:03:15.123", "1411", "12.34 MB", "h264", "1280x720", "16:9", "25 fps", "1200 kb/s", "aac", "128 kb/s",
        "44100 Hz", "双声道"}},
      {"a video line that ends after its frame rate",
       "Duration: 00:00:10.000, bitrate: N/A\r\n  Stream #0: Video: h264 (High), yuv420p, 640x360, 25 fps\r\n",
       {"00:00:10.000", "N/A", "", "h264", "640x360", "未知", "", "", "", "", "", ""}},
      {"no bit rate item: the frame rate shows the tbr item",
       "  Stream #0: Video: mpeg4, yuv420p, 320x240 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 25 tbn\r\n",
       {"", "", "", "mpeg4", "320x240", "4:3", "25 tbr", "25 fps", "", "", "", ""}},
      {"audio only, mono",
       "Duration: N/A, bitrate: 64 kb/s\r\n  Stream #0: Audio: mp3, 22050 Hz, mono, fltp, 64 kb/s, start: 0\r\n",
       {"N/A", "64", "", "", "", "", "", "", "mp3", "64 kb/s", "22050 Hz", "单声道"}},
      {"six channels",
       "  Stream #0: Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s, start: 0\r\n",
       {"", "", "", "", "", "", "", "", "ac3", "448 kb/s", "48000 Hz", "-"}},
      {"nothing loaded", "", {"", "", "", "", "", "", "", "", "", "", "", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Values(ReadMediaDescription(c.Text)), c.Values);
  }
}

// The information window's values on real texts of the project's decoder.
TEST(MediaProbe, InformationValuesOfRealDescriptions) {
  LoadSystemLibraries();
  struct TCase {
    const char* File;
    // Values holds the twelve labels after the file name and format labels, matching the loop that
    // starts at index 2.
    std::vector<std::string> Values;  // from "文件长度：" on
  };
  // The encoded sizes of the MP4 fixture come from its encoders; the decoder's
  // own figures stand for them.
  TFFDecoder mp4;
  ASSERT_TRUE(mp4.LoadFile(FixturePath(FixtureMp4))) << mp4.LastErrMsg();
  TFileStreamInfo mp4File;
  TVideoStreamInfo mp4Video;
  ASSERT_TRUE(mp4.GetFileStreamInfo(mp4File));
  ASSERT_TRUE(mp4.GetVideoStreamInfo(mp4Video));
  // The audio bit rate is in kb/s by integer division; for example, 128000 gives 128.
  const int mp4AudioBitRate = mp4.FormatContext()->streams[mp4.FirstAudioStreamIndex()]->codecpar->bit_rate / 1000;
  const TCase cases[] = {
      {FixtureMp4,
       {"00:00:02.005", StrFormat("%d kbps", mp4File.BitRate / 1000), SizeToText(mp4.FileSize()), "h264",
        StrFormat("%d kb/s", mp4Video.BitRate / 1000), "320x240", "25 fps", "未知", "aac",
        StrFormat("%d kb/s (default)", mp4AudioBitRate), "44100 Hz", "双声道"}},
      {FixtureGoldenAvi,
       {"00:00:02.016", "227 kbps", "55.96 KB", "mpeg4", "146 kb/s", "320x240", "25 fps", "4:3", "mp2", "64 kb/s",
        "44100 Hz", "双声道"}},
      // Audio only: every video value is empty, the aspect too.
      {FixtureWav, {"00:00:02.005", "1411 kbps", "344.57 KB", "", "", "", "", "", "pcm_s16le", "1411 kb/s", "44100 Hz", "-"}},
      // Nine channels have no layout name.
      {FixtureNineChannelWav,
       {"00:00:01.005", "6350 kbps", "775.24 KB", "", "", "", "", "", "pcm_s16le", "6350 kb/s", "44100 Hz", "-"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string path = FixturePath(c.File);
    // Fourteen labels are expected: name, format, then the twelve values checked in order.
    const std::vector<TFileInformationLabel> labels = FileInformationLabels(path, DescriptionOf(path));
    ASSERT_EQ(labels.size(), 14u);
    EXPECT_STREQ(labels[0].Caption, "文件名：");
    EXPECT_EQ(labels[0].Value, c.File);
    // The format label is the text after the last dot; for example, "clip.avi" gives "avi".
    EXPECT_EQ(labels[1].Value, std::string(c.File).substr(std::string(c.File).rfind('.') + 1));
    std::vector<std::string> values;
    for (size_t i = 2; i < labels.size(); ++i) values.push_back(labels[i].Value);
    EXPECT_EQ(values, c.Values);
  }
}

// A file that does not load leaves every value empty but the unit.
TEST(MediaProbe, InformationValuesOfAFailedLoad) {
  // An empty path and empty text stand for a load that failed.
  const std::vector<TFileInformationLabel> labels = FileInformationLabels("", "");
  const char* const captions[] = {"文件名：",     "格式：",   "文件长度：",   "比特率：", "文件大小：",
                                  "视频编码器：", "比特率：", "视频尺寸：",   "帧率：",   "宽高比：",
                                  "音频编码器：", "比特率：", "采样率：",     "声道："};
  ASSERT_EQ(labels.size(), std::size(captions));
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(captions[i]);
    EXPECT_STREQ(labels[i].Caption, captions[i]);
    // Only label 3, the file bit rate, is not empty: its " kbps" unit is appended even to an empty
    // number.
    EXPECT_EQ(labels[i].Value, i == 3 ? " kbps" : "");
  }
  // Headings sit on labels 3, 6 and 13, opening the source file, video and audio groups.
  EXPECT_STREQ(labels[3].Heading, "源文件属性");
  EXPECT_STREQ(labels[6].Heading, "视频");
  EXPECT_STREQ(labels[13].Heading, "音频");
}

TEST(MediaProbe, SeekRangeFromStreamFacts) {
  struct TCase {
    const char* Name;
    TSeekFacts Facts;
    TSeekRange Expected;
  };
  // Maximum counts video frames when there is a usable rate. It uses the video duration, falling
  // back to the file duration: 60 s at 25 fps gives 1500, and 2 s at 30000/1001 gives about 59.94,
  // rounded to 60. Without video it counts tenths of a second, ties rounding to even (2.5 gives 2,
  // 3.5 gives 4). A zero denominator counts as no video. The count caps at 32767, below the 34500
  // that 23 minutes would give. image2 stays disabled, and an unknown duration gives 0, 0.
  const TCase cases[] = {
      {"video duration at its frame rate", {60000000, "avi", true, 60000000, {25, 1}}, {true, 60000000, 1500}},
      {"file duration without a video duration", {2000000, "matroska,webm", true, -1, {30000, 1001}}, {true, 2000000, 60}},
      {"tenths of a second without video", {80000000, "wav", false, -1, {0, 1}}, {true, 80000000, 800}},
      {"ties go to the even step below", {250000, "wav", false, -1, {0, 1}}, {true, 250000, 2}},
      {"ties go to the even step above", {350000, "wav", false, -1, {0, 1}}, {true, 350000, 4}},
      {"23 minutes at 25 fps are capped", {1380000000, "avi", true, 1380000000, {25, 1}}, {true, 1380000000, 32767}},
      {"a rate without denominator counts as no video", {5000000, "avi", true, 5000000, {25, 0}}, {true, 5000000, 50}},
      {"image2 keeps the bar disabled", {40000, "image2", true, 40000, {25, 1}}, {false, 40000, 1}},
      {"unknown duration", {-1, "png_pipe", true, -1, {25, 1}}, {false, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSeekRange range = ComputeSeekRange(c.Facts);
    EXPECT_EQ(range.Enabled, c.Expected.Enabled);
    EXPECT_EQ(range.DurationUS, c.Expected.DurationUS);
    EXPECT_EQ(range.Maximum, c.Expected.Maximum);
  }
}

// A minute of video at 25 fps and 80 seconds of sound, written for the test,
// and the picture fixture.
TEST(MediaProbe, ProbeOfRealFiles) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  std::string error;
  TVideoSpec video;
  video.Encoders = {"mpeg4"};
  video.Width = 64;
  video.Height = 64;
  video.FrameCount = 1500;
  video.Draw = MovingTestPattern(1);
  // WriteMediaFile returns false and fills error when writing fails; the message is shown with the
  // assertion.
  ASSERT_TRUE(WriteMediaFile(folder + "/minute.avi", {"minute.avi", "avi", {video}, {}, {}}, error)) << error;
  TAudioSpec audio;
  audio.Encoders = {"pcm_s16le"};
  audio.SampleRate = 8000;
  audio.Channels = 1;
  audio.SampleCount = 80 * 8000;
  audio.Fill = SineTone(440.0);
  ASSERT_TRUE(WriteMediaFile(folder + "/sound.wav", {"sound.wav", "wav", {}, {audio}, {}}, error)) << error;

  const TProbeResult minute = ProbeOf(folder + "/minute.avi");
  EXPECT_EQ(minute.FileName, folder + "/minute.avi");
  EXPECT_EQ(minute.VideoStreamIndex, 0);
  EXPECT_TRUE(minute.Seek.Enabled);
  // 1500 frames at 25 fps, so the seek range counts one step per frame.
  EXPECT_EQ(minute.Seek.Maximum, 1500);

  const TProbeResult sound = ProbeOf(folder + "/sound.wav");
  EXPECT_EQ(sound.VideoStreamIndex, -1);
  EXPECT_TRUE(sound.Seek.Enabled);
  EXPECT_EQ(sound.Seek.DurationUS, 80000000);
  // 80 seconds with no video, counted in tenths of a second, gives 800.
  EXPECT_EQ(sound.Seek.Maximum, 800);

  // The still picture has a video stream at index 0, yet its seek range stays disabled at 0.
  const TProbeResult picture = ProbeOf(FixturePath(FixturePng));
  EXPECT_EQ(picture.VideoStreamIndex, 0);
  EXPECT_FALSE(picture.Seek.Enabled);
  EXPECT_EQ(picture.Seek.Maximum, 0);

  // A decoder with nothing loaded probes to an empty name, no video stream and a disabled seek
  // range.
  TFFDecoder empty;
  const TProbeResult nothing = ProbeFile(empty);
  EXPECT_EQ(nothing.FileName, "");
  EXPECT_EQ(nothing.VideoStreamIndex, -1);
  EXPECT_FALSE(nothing.Seek.Enabled);
}
