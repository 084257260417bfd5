// "vconv convert", run as a child process the way scripts run it: a folder
// of mixed files, one of which does not open, with each format's settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

struct TMixedFolder {
  std::string Video;      // H.264 + AAC
  std::string SameBase;   // another video with the same name before its extension
  std::string Sound;      // audio only
  std::string Picture;
  std::string Broken;
  std::vector<std::string> All() const { return {Video, SameBase, Sound, Picture, Broken}; }
};

TMixedFolder MakeMixedFolder(const std::string& folder) {
  TMixedFolder mixed;
  const auto copy = [&folder](const char* fixture, const std::string& name) {
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(WriteFile(path, ReadFile(FixturePath(fixture))));
    return path;
  };
  mixed.Video = copy(FixtureMp4, "clip.mp4");
  mixed.SameBase = copy(FixtureAvi, "clip.avi");
  mixed.Sound = copy(FixtureWav, "tone.wav");
  mixed.Picture = copy(FixturePng, "still.png");
  mixed.Broken = folder + "/broken.avi";
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  EXPECT_TRUE(WriteFile(mixed.Broken, noise));
  return mixed;
}

std::string DecoderError(const std::string& path) {
  TFFDecoder decoder;
  EXPECT_FALSE(decoder.LoadFile(path));
  return decoder.LastErrMsg();
}

std::string PrintedFile(const std::string& input, const std::string& output, const std::string& options) {
  return "input: " + input + "\noutput: " + output + "\noptions:" + options + "\n";
}

}  // namespace

// Each format's names and texts, for every kind of input; the file that
// does not open is reported and the others still follow.
TEST(VconvConvert, PrintOptionsOfEachFormat) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const TMixedFolder mixed = MakeMixedFolder(in);
  // Not made by a run that converts nothing.
  const std::string out = ScratchFolder("-out") + "/new";
  const unsigned processors = std::thread::hardware_concurrency();
  const std::string threads = processors > 1 ? StrFormat(" -threads %u", processors) : "";
  struct TCase {
    std::vector<std::string> Args;
    std::string Ending;        // after the input's name
    std::string Options;       // with video
    std::string SoundOptions;  // without video
  };
  const std::string colour = " -vf \"nativeeq=10:0,nativeeq=0:0,nativehue=0:0\"";
  const TCase cases[] = {
      {{}, "_(new).mkv", " -b:a 64k -b:v 800k -c:v libx264" + threads + " -sn", ""},
      {{"--format", "AVI", "--size", "480x272", "--channels", "1", "--rate", "15"},
       "_(new).avi",
       " -b:a 64k -b:v 800k -ac 1 -r 15 -vf \"scale=480:272\" -sn",
       " -b:a 64k -b:v 800k -ac 1 -r 15 -sn"},
      {{"--format", "VCD", "--norm", "pal"}, "_(new)_pal 制试_vcd.mpg", " -b:a 64k -b:v 800k -target pal-vcd -sn", ""},
      {{"--format", "DVD", "--norm", "ntsc", "--video-bitrate", "4000", "--audio-bitrate", "192"},
       "_(new)_ntsc 制试_dvd.mpg",
       " -b:a 192k -b:v 4000k -target ntsc-dvd -sn",
       ""},
      {{"--format=SVCD"}, "_(new)_自动_svcd.mpg", " -b:a 64k -b:v 800k -target svcd -sn", ""},
      {{"--format", "wmv", "--channels", "2", "--rate", "25", "--brightness", "10"},
       "_(new).wmv",
       " -b:a 64k -b:v 800k -ac 2 -r 25 -c:a wmav2 -c:v wmv2" + colour + " -sn",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ending);
    std::vector<std::string> args{"convert", "--print-options"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"-o", out});
    for (const std::string& file : mixed.All()) args.push_back(file);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const std::string soundOptions = c.SoundOptions.empty() ? c.Options : c.SoundOptions;
    const std::string expected =
        PrintedFile(mixed.Video, out + "/clip" + c.Ending, c.Options) +
        PrintedFile(mixed.SameBase, out + "/clip" + std::string(c.Ending).insert(5, "_1"), c.Options) +
        PrintedFile(mixed.Sound, out + "/tone" + c.Ending, soundOptions) +
        PrintedFile(mixed.Picture, out + "/still" + c.Ending, c.Options) + "input: " + mixed.Broken +
        "\nskipped: " + DecoderError(mixed.Broken) + "\n";
    EXPECT_EQ(run.Out, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Values outside what the controls offer: status 2, the bad value and what
// is allowed on standard error, nothing converted.
TEST(VconvConvert, UsageErrorsNameTheValueAndWhatIsAllowed) {
  const std::string out = ScratchFolder("-out") + "/new";
  const std::string input = FixturePath(FixtureMp4);
  struct TCase {
    std::vector<std::string> Args;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--format", "MP4"}, "--format MP4 is not allowed (allowed: MKV|AVI|VCD|DVD|SVCD|WMV)"},
      {{"--size", "1280x720"}, "--size 1280x720 is not allowed (allowed: auto|320x240|480x272|480x320|480x368|512x384|640x480)"},
      {{"--channels", "6"}, "--channels 6 is not allowed (allowed: auto|1|2)"},
      {{"--rate", "24"}, "--rate 24 is not allowed (allowed: auto|10|15|25|30)"},
      {{"--norm", "secam"}, "--norm secam is not allowed (allowed: auto|pal|ntsc)"},
      {{"--brightness", "101"}, "--brightness 101 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--contrast=-101"}, "--contrast -101 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--saturation", "1.5"}, "--saturation 1.5 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--video-bitrate", "0"}, "--video-bitrate 0 is out of range (allowed: a whole number from 1 to 100000)"},
      {{"--audio-bitrate", "64k"}, "--audio-bitrate 64k is out of range (allowed: a whole number from 1 to 100000)"},
      {{"--jobs", "0"}, "--jobs 0 is out of range (allowed: a whole number from 1 to 16)"},
      {{"--jobs"}, "--jobs needs a value"},
      {{"--speed", "2"}, "unknown option --speed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    std::vector<std::string> args{"convert", "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    if (c.Args.size() != 1 || c.Args[0] != "--jobs") args.push_back(input);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err.rfind(std::string("vconv convert: ") + c.Message + "\n", 0), 0u) << run.Err;
  }
  for (const auto& args : {std::vector<std::string>{"convert", input}, std::vector<std::string>{"convert", "-o", out}}) {
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("vconv convert [--format MKV|AVI|VCD|DVD|SVCD|WMV]"), std::string::npos) << run.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}
