// "视频编码" and "旋转" through "vconv convert", as a user runs it: each
// codec of each tab that offers it makes a file that a decoder of another
// make (GStreamer's) plays whole, under the container's own tag; a codec the
// container cannot hold, or a graphics card the machine lacks, is refused;
// and a phone's portrait video comes out upright, whatever the tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MediaProbe.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// The pictures GStreamer decodes from the file's video; -1 when its
// pipeline fails.
int PicturesDecodedElsewhere(const std::string& path) {
  const TRunResult run = RunProgram("/usr/bin/gst-launch-1.0",
                                    {"-v", "filesrc", "location=" + path, "!", "decodebin", "!", "video/x-raw", "!",
                                     "fakesink", "silent=false"},
                                    ScratchFolder("-gst"));
  if (run.ExitCode != 0) {
    ADD_FAILURE() << "gst-launch-1.0 failed on " << path << ": " << run.Out << run.Err;
    return -1;
  }
  // Each picture that reaches the sink is one "chain" line of it.
  int pictures = 0;
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("fakesink0") != std::string::npos && line.find("chain") != std::string::npos) ++pictures;
  return pictures;
}

struct TVideoFacts {
  std::string Codec;
  uint32_t Tag = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  int Rotation = 0;
};

TVideoFacts VideoFactsOf(const std::string& path) {
  TVideoFacts facts;
  TFFDecoder decoder;
  if (!decoder.LoadFile(path) || decoder.FirstVideoStreamIndex() < 0) {
    ADD_FAILURE() << path << ": " << decoder.LastErrMsg();
    return facts;
  }
  const AVCodecParameters* par = decoder.FormatContext()->streams[decoder.FirstVideoStreamIndex()]->codecpar;
  facts.Codec = lav::avcodec_get_name(par->codec_id);
  facts.Tag = par->codec_tag;
  facts.PixelFormat = static_cast<AVPixelFormat>(par->format);
  facts.Rotation = ProbeFile(decoder).Rotation;
  return facts;
}

std::string OnlyOutput(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  EXPECT_EQ(files.size(), 1u) << folder;
  return files.empty() ? std::string() : files.front();
}

// The mean luma of a band of rows of the first picture, from `top` to
// `bottom` (fractions of the height), over the middle half of its width.
double BandLuma(const AVFrame& frame, double top, double bottom) {
  double sum = 0;
  long count = 0;
  for (int y = static_cast<int>(frame.height * top); y < static_cast<int>(frame.height * bottom); ++y)
    for (int x = frame.width / 4; x < frame.width * 3 / 4; ++x, ++count) sum += Luma(frame, x, y);
  return count ? sum / count : -1;
}

}  // namespace

TEST(VideoCodecs, EachCodecOfEachTabPlaysElsewhere) {
  LoadSystemLibraries();
  const struct {
    const char* Format;
    const char* Codec;
    const char* Decoded;
    uint32_t Tag;  // 0: whatever the muxer chose
  } cases[] = {
      {"MP4", "h264", "h264", MKTAG('a', 'v', 'c', '1')}, {"MP4", "h265", "hevc", MKTAG('h', 'v', 'c', '1')},
      {"MP4", "av1", "av1", MKTAG('a', 'v', '0', '1')},   {"MKV", "h264", "h264", 0},
      {"MKV", "h265", "hevc", 0},                         {"MKV", "av1", "av1", 0},
      {"MKV", "vp9", "vp9", 0},                           {"WEBM", "vp9", "vp9", 0},
      {"WEBM", "av1", "av1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Codec);
    const std::string out = ScratchFolder("-out");
    const TRunResult run = RunProgram(VCONV_PROGRAM,
                                      {"convert", "--format", c.Format, "--video-codec", c.Codec, "-o", out,
                                       FixturePath(FixtureMp4)},
                                      ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string output = OnlyOutput(out);
    const TVideoFacts facts = VideoFactsOf(output);
    EXPECT_EQ(facts.Codec, c.Decoded);
    if (c.Tag) EXPECT_EQ(facts.Tag, c.Tag);
    // Phones and browsers play 8-bit 4:2:0 whatever the source was.
    EXPECT_EQ(facts.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_GE(PicturesDecodedElsewhere(output), FixtureFrameCount - 1);
  }
}

TEST(VideoCodecs, ACodecTheContainerCannotHoldIsRefused) {
  const struct {
    std::vector<std::string> Args;
    const char* Reason;
  } cases[] = {
      {{"--format", "WEBM", "--video-codec", "h264"},
       "--video-codec h264 does not apply to WEBM (allowed there: vp9, av1)"},
      {{"--format", "MP4", "--video-codec", "vp9"},
       "--video-codec vp9 does not apply to MP4 (allowed there: h264, h265, av1)"},
      {{"--format", "AVI", "--video-codec", "h265"},
       "--video-codec h265 does not apply to AVI (its codec is fixed; only MKV, MP4 and WEBM offer a choice)"},
      // A graphics card forced where there is none (these machines have none).
      {{"--format", "MP4", "--hw", "nvenc"}, "--hw nvenc: no working NVENC encoder for H.264 on this machine"},
      {{"--format", "MKV", "--hw", "qsv", "--video-codec", "vp9"},
       "--hw qsv: a graphics card encodes H.264 and H.265 only (on MKV and MP4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    const std::string out = ScratchFolder("-out");
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"-o", out, FixturePath(FixtureMp4)});
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, "vconv convert: " + std::string(c.Reason) + "\nTry 'vconv convert --help' for more information.\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// The portrait clip is stored lying on its side, its white quarter on the
// left, with a matrix that stands it up: every output stands upright in its
// pixels, white on top, with no turn left for a player to make; a disc
// fits it into its own shape with black beside it. The user's turn comes
// after the file's own.
TEST(VideoCodecs, APortraitVideoComesOutUpright) {
  LoadSystemLibraries();
  const struct {
    std::vector<std::string> Args;
    bool Tall;        // taller than wide (a disc is never)
    bool WhiteOnTop;  // else at the bottom
  } cases[] = {
      {{"--format", "MKV"}, true, true},
      {{"--format", "MP4", "--video-codec", "h265"}, true, true},
      {{"--format", "WEBM", "--video-codec", "av1"}, true, true},
      {{"--format", "AVI"}, true, true},
      {{"--format", "DVD", "--norm", "pal"}, false, true},
      {{"--format", "MKV", "--rotate", "180"}, true, false},
      {{"--format", "MKV", "--flip", "v"}, true, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& arg : c.Args) name += arg + " ";
    SCOPED_TRACE(name);
    const std::string out = ScratchFolder("-out");
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"-o", out, FixturePath(FixturePortraitMp4)});
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::string output = OnlyOutput(out);
    EXPECT_EQ(VideoFactsOf(output).Rotation, 0);
    const AVFramePtr picture = FirstPicture(output);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->height > picture->width, c.Tall) << picture->width << "x" << picture->height;
    const double top = BandLuma(*picture, 0.05, 0.2);
    const double bottom = BandLuma(*picture, 0.8, 0.95);
    EXPECT_GT(c.WhiteOnTop ? top : bottom, 180) << "top " << top << ", bottom " << bottom;
    EXPECT_LT(c.WhiteOnTop ? bottom : top, 80) << "top " << top << ", bottom " << bottom;
  }
}
