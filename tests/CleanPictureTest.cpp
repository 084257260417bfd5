// A clean picture: when a file is deinterlaced or keeps its fields, and what
// the converted pictures of an interlaced and a letterboxed fixture look like.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Jobs/CleanPicture.h"
#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

TProbeResult VideoProbe(AVFieldOrder order, int height) {
  TProbeResult probe;
  probe.VideoStreamIndex = 0;
  probe.VideoWidth = 720;
  probe.VideoHeight = height;
  probe.FieldOrder = order;
  return probe;
}

// The mean difference of neighbouring lines' luma against that of lines two
// apart: a woven picture whose fields differ has far more of the first, a
// progressive one about as much of both.
struct TLineDifferences {
  double Next = 0;
  double SecondNext = 0;
};

TLineDifferences LineDifferences(const AVFrame& frame) {
  TLineDifferences d;
  long count = 0;
  for (int y = 0; y + 2 < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      d.Next += std::abs(Luma(frame, x, y) - Luma(frame, x, y + 1));
      d.SecondNext += std::abs(Luma(frame, x, y) - Luma(frame, x, y + 2));
      ++count;
    }
  d.Next /= static_cast<double>(count);
  d.SecondNext /= static_cast<double>(count);
  return d;
}

TRunResult Convert(const std::vector<std::string>& options, const std::string& input, const std::string& out) {
  std::vector<std::string> args = {"convert", "--format", "MKV", "--video-quality", "0", "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input);
  return RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
}

}  // namespace

// Which files are made progressive and which keep their fields: "自动"
// follows the probe's field order and the disc's standard, the other two
// do as they say on any video.
TEST(CleanPicture, DeinterlacingFollowsTheModeTheSourceAndTheTarget) {
  struct TCase {
    const char* Name;
    TOutputFormat Format;
    TDeinterlaceMode Mode;
    AVFieldOrder Order;
    int Height;
    const char* Filters;
    const char* EncoderOptions;
  };
  const TCase cases[] = {
      {"interlaced to MKV", ofMKV, dmAuto, AV_FIELD_TT, 576, "yadif=0:0:0", ""},
      {"bottom first to WEBM", ofWEBM, dmAuto, AV_FIELD_BB, 576, "yadif=0:1:0", ""},
      {"progressive to MKV", ofMKV, dmAuto, AV_FIELD_PROGRESSIVE, 576, "", ""},
      {"order unknown", ofMKV, dmAuto, AV_FIELD_UNKNOWN, 576, "", ""},
      {"on, progressive", ofMP4, dmOn, AV_FIELD_PROGRESSIVE, 576, "yadif=0:-1:0", ""},
      {"off, interlaced", ofAVI, dmOff, AV_FIELD_TT, 576, "", ""},
      {"DVD keeps the fields", ofDVD, dmAuto, AV_FIELD_TT, 576, "", "-flags +ildct+ilme"},
      {"SVCD keeps the fields", ofSVCD, dmAuto, AV_FIELD_BB, 576, "", "-flags +ildct+ilme"},
      {"DVD of another height", ofDVD, dmAuto, AV_FIELD_TT, 1080, "yadif=0:0:0", ""},
      {"VCD has no fields", ofVCD, dmAuto, AV_FIELD_TT, 576, "yadif=0:0:0", ""},
      {"DVD, on", ofDVD, dmOn, AV_FIELD_TT, 576, "yadif=0:0:0", ""},
      {"DVD, off", ofDVD, dmOff, AV_FIELD_TT, 576, "", "-flags +ildct+ilme"},
      {"sound only", ofMP3, dmOn, AV_FIELD_TT, 576, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputSettings settings;
    settings.Format = c.Format;
    settings.Deinterlace = c.Mode;
    settings.TVNorm = 1;
    const TCleanPicture clean = CleanPictureFor(settings, VideoProbe(c.Order, c.Height));
    EXPECT_EQ(clean.Filters, c.Filters);
    EXPECT_EQ(clean.EncoderOptions, c.EncoderOptions);
  }
}

// The crop goes after the deinterlacer and before the panel's own filters,
// only with the switch on and bars found.
TEST(CleanPicture, CropComesFirstOnlyWhenAskedAndFound) {
  TOutputSettings settings;
  settings.FrameSize = 1;
  TProbeResult probe = VideoProbe(AV_FIELD_TT, 576);
  probe.KeptArea = {0, 72, 720, 432};
  const auto options = [&] { return BuildOutputOptions(settings, probe, [](const std::string&) { return false; }).Options; };
  EXPECT_NE(options().find(" -vf \"yadif=0:0:0,scale=320:240\""), std::string::npos) << options();
  settings.AutoCrop = true;
  EXPECT_NE(options().find(" -vf \"yadif=0:0:0,crop=720:432:0:72,scale=320:240\""), std::string::npos) << options();
  settings.Format = ofDVD;
  EXPECT_EQ(CleanPictureFor(settings, probe).Filters, "") << "a disc keeps its picture's shape";
  settings.Format = ofMKV;
  probe.KeptArea = {0, 0, 720, 576};
  EXPECT_EQ(CleanPictureFor(settings, probe).Filters, "yadif=0:0:0") << "nothing to cut";
}

// Fields of different content come out as progressive pictures without
// combing, unless deinterlacing is off.
TEST(CleanPicture, InterlacedFixtureComesOutProgressive) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureInterlacedMkv);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(input)) << decoder.LastErrMsg();
  EXPECT_EQ(ProbeFile(decoder).FieldOrder, AV_FIELD_TT);
  const AVFramePtr source = FirstPicture(input);
  ASSERT_TRUE(source);
  const TLineDifferences woven = LineDifferences(*source);
  ASSERT_GT(woven.Next, 10 * woven.SecondNext + 20) << "the fixture's fields differ";

  const struct {
    const char* Mode;
    bool Combed;
  } cases[] = {{"auto", false}, {"on", false}, {"off", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    const std::string out = ScratchFolder(std::string("-") + c.Mode);
    const TRunResult run = Convert({"--deinterlace", c.Mode}, input, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const AVFramePtr picture = FirstPicture(out + "/interlaced_(new).mkv");
    ASSERT_TRUE(picture);
    const TLineDifferences d = LineDifferences(*picture);
    if (c.Combed)
      EXPECT_GT(d.Next, woven.Next * 0.8) << d.Next << " / " << d.SecondNext;
    else
      EXPECT_LT(d.Next, woven.Next * 0.1) << d.Next << " / " << d.SecondNext;
  }
}

// The scan finds exactly the bars, and the converted file loses exactly
// them: its size is the picture's part, and its edges are no bar.
TEST(CleanPicture, LetterboxedFixtureLosesExactlyItsBars) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureLetterboxMkv);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(input)) << decoder.LastErrMsg();
  EXPECT_EQ(ScanPictureArea(decoder), FixtureLetterboxArea);
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureInterlacedMkv))) << decoder.LastErrMsg();
  EXPECT_EQ(ScanPictureArea(decoder), (TPictureArea{0, 0, FixtureWidth, FixtureHeight})) << "no bars, nothing cut";

  const struct {
    const char* Crop;
    int Width;
    int Height;
  } cases[] = {{"auto", FixtureLetterboxArea.Width, FixtureLetterboxArea.Height}, {"none", FixtureWidth, FixtureHeight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Crop);
    const std::string out = ScratchFolder(std::string("-") + c.Crop);
    const TRunResult run = Convert({"--crop", c.Crop}, input, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const AVFramePtr picture = FirstPicture(out + "/letterbox_(new).mkv");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.Width);
    EXPECT_EQ(picture->height, c.Height);
    if (std::string(c.Crop) != "auto") continue;
    // Every edge line of the kept picture is the picture's grey or bar of
    // light, never the black of a bar.
    double top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 0; x < picture->width; ++x) {
      top += Luma(*picture, x, 0);
      bottom += Luma(*picture, x, picture->height - 1);
    }
    for (int y = 0; y < picture->height; ++y) {
      left += Luma(*picture, 0, y);
      right += Luma(*picture, picture->width - 1, y);
    }
    EXPECT_GT(top / picture->width, 60);
    EXPECT_GT(bottom / picture->width, 60);
    EXPECT_GT(left / picture->height, 60);
    EXPECT_GT(right / picture->height, 60);
  }
}
