// "vconv convert", run as a child process the way scripts run it: a folder
// of mixed files, one of which does not open, with each format's settings.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MediaProbe.h"
#include "MediaWriter.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "UsableProcessors.h"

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

std::string CopyFixture(const char* fixture, const std::string& path) {
  EXPECT_TRUE(WriteFile(path, ReadFile(FixturePath(fixture))));
  return path;
}

std::string DecoderError(const std::string& path) {
  TFFDecoder decoder;
  EXPECT_FALSE(decoder.LoadFile(path));
  return decoder.LastErrMsg();
}

// The file's modification time as the report gives it.
long long ModificationNs(const std::string& path) {
  struct stat facts {};
  EXPECT_EQ(stat(path.c_str(), &facts), 0) << path;
  return facts.st_mtim.tv_sec * 1000000000LL + facts.st_mtim.tv_nsec;
}

std::string PrintedFile(const std::string& input, const std::string& output, const std::string& options) {
  return "input: " + input + "\noutput: " + output + "\noptions:" + options + "\n";
}

// The mean of the luma samples of a file's first decoded picture; -1 when
// there is none.
double MeanLumaOfFirstPicture(const std::string& path) {
  const AVFramePtr frame = FirstPicture(path);
  if (!frame) return -1;
  double sum = 0;
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x) sum += Luma(*frame, x, y);
  return sum / (static_cast<double>(frame->width) * frame->height);
}

// A PNG whose left half is fully transparent and right half opaque white.
bool WriteHalfTransparentPng(const std::string& path, int width, int height, std::string& error) {
  TVideoSpec png;
  png.Encoders = {"png"};
  png.Width = width;
  png.Height = height;
  png.PixelFormat = AV_PIX_FMT_RGBA;
  png.FrameCount = 1;
  png.Draw = [](AVFrame& frame, int64_t) {
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        uint8_t* pixel = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0] + 4 * x;
        const uint8_t alpha = x < frame.width / 2 ? 0 : 255;
        pixel[0] = pixel[1] = pixel[2] = 255;
        pixel[3] = alpha;
      }
    return true;
  };
  return WriteMediaFile(path, {path, "image2", {png}, {}, {}}, error);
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
  const int processors = UsableProcessorCount();
  const std::string threads = processors > 1 ? StrFormat(" -threads %d", processors) : "";
  struct TCase {
    std::vector<std::string> Args;
    std::string Ending;        // after the input's name
    std::string Options;       // with video
    std::string SoundOptions;  // without video
    std::string SoundEnding;   // without video, when it differs
    std::string Disc;          // the disc format, which takes no picture
  };
  const std::string colour = " -vf \"nativeeq=10:0,nativeeq=0:0,nativehue=0:0\"";
  const TCase cases[] = {
      {{}, "_(new).mkv", " -b:a 64k -b:v 800k -c:v libx264 -pix_fmt yuv420p" + threads + " -sn", ""},
      {{"--format", "AVI", "--size", "480x272", "--channels", "1", "--rate", "15"},
       "_(new).avi",
       " -b:a 64k -b:v 800k -g 250 -ac 1 -r 15 -c:v mpeg4 -vf \"scale=480:272\" -sn",
       " -b:a 64k -b:v 800k -g 250 -ac 1 -r 15 -c:v mpeg4 -sn"},
      {{"--format", "VCD", "--norm", "pal"},
       "_(new)_pal 制试_vcd.mpg",
       " -b:a 64k -b:v 800k -target pal-vcd -sn",
       "",
       "",
       "VCD"},
      {{"--format", "DVD", "--norm", "ntsc", "--video-bitrate", "4000", "--audio-bitrate", "192"},
       "_(new)_ntsc 制试_dvd.mpg",
       " -b:a 192k -b:v 4000k -target ntsc-dvd -sn",
       "",
       "",
       "DVD"},
      // The norm of the pictures' rate; without pictures nothing decides,
      // and the engine says so when it converts.
      {{"--format=SVCD"},
       "_(new)_pal 制试_svcd.mpg",
       " -b:a 64k -b:v 800k -target pal-svcd -sn",
       " -b:a 64k -b:v 800k -target svcd -sn",
       "_(new)_自动_svcd.mpg",
       "SVCD"},
      {{"--speed", "fast"}, "_(new).mkv", " -b:a 64k -b:v 800k -preset veryfast -c:v libx264 -pix_fmt yuv420p" + threads + " -sn", ""},
      // The disc fixes these: the values a script passes for another format do not reach it.
      {{"--format", "DVD", "--size", "320x240", "--rate", "15", "--channels", "1"},
       "_(new)_pal 制试_dvd.mpg",
       " -b:a 64k -b:v 800k -target pal-dvd -sn",
       " -b:a 64k -b:v 800k -target dvd -sn",
       "_(new)_自动_dvd.mpg",
       "DVD"},
      {{"--format", "wmv", "--channels", "2", "--rate", "25", "--brightness", "10"},
       "_(new).wmv",
       " -b:a 64k -b:v 800k -g 250 -ac 2 -r 25 -c:a wmav2 -c:v wmv2" + colour + " -sn",
       ""},
      {{"--format", "MP4", "--video-quality", "18"},
       "_(new).mp4",
       " -b:a 64k -crf 18 -movflags +faststart -c:a aac -c:v libx264 -pix_fmt yuv420p" + threads + " -sn",
       ""},
      {{"--format", "webm", "--video-quality", "40"},
       "_(new).webm",
       " -b:a 64k -crf 40 -b:v 0 -deadline good -cpu-used 4 -row-mt 1 -tile-columns 1 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p"
       " -sn",
       ""},
      {{"--format", "MP3", "--channels", "1", "--size", "320x240", "--brightness", "10"},
       "_(new).mp3",
       " -b:a 64k -vn -ac 1 -c:a libmp3lame -sn",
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
        PrintedFile(mixed.Sound, out + "/tone" + (c.SoundEnding.empty() ? c.Ending : c.SoundEnding), soundOptions) +
        // A disc of one picture without sound is refused by the authoring tools.
        (c.Disc.empty() ? PrintedFile(mixed.Picture, out + "/still" + c.Ending, c.Options)
                        : "input: " + mixed.Picture + "\nskipped: still.png is a picture; a disc (" + c.Disc +
                              ") needs a video\n") +
        "input: " + mixed.Broken +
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
      {{"--format", "MOV"}, "--format MOV is not allowed (allowed: MKV|AVI|VCD|DVD|SVCD|WMV|MP4|WEBM|MP3)"},
      {{"--size", "1280x720"}, "--size 1280x720 is not allowed (allowed: auto|320x240|480x272|480x320|480x368|512x384|640x480)"},
      {{"--channels", "6"}, "--channels 6 is not allowed (allowed: auto|1|2)"},
      {{"--rate", "24"}, "--rate 24 is not allowed (allowed: auto|10|15|25|30)"},
      {{"--norm", "secam"}, "--norm secam is not allowed (allowed: auto|pal|ntsc)"},
      {{"--brightness", "101"}, "--brightness 101 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--contrast=-101"}, "--contrast -101 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--saturation", "1.5"}, "--saturation 1.5 is out of range (allowed: a whole number from -100 to 100)"},
      {{"--video-bitrate", "0"}, "--video-bitrate 0 is out of range (allowed: a whole number from 1 to 100000)"},
      {{"--audio-bitrate", "64k"}, "--audio-bitrate 64k is out of range (allowed: a whole number from 1 to 100000)"},
      {{"--video-quality", "20", "--video-bitrate", "900"}, "--video-quality and --video-bitrate cannot be given together"},
      {{"--format", "MP4", "--video-quality", "52"},
       "--video-quality 52 is out of range for MP4 (allowed: a whole number from 0 to 51)"},
      {{"--video-quality", "64", "--format", "WEBM"},
       "--video-quality 64 is out of range for WEBM (allowed: a whole number from 0 to 63)"},
      {{"--format", "MP3", "--video-quality", "20"}, "--video-quality does not apply to MP3 (only to MKV, MP4 and WEBM)"},
      {{"--jobs", "0"}, "--jobs 0 is out of range (allowed: auto or a whole number from 1 to 64)"},
      {{"--jobs", "65"}, "--jobs 65 is out of range (allowed: auto or a whole number from 1 to 64)"},
      {{"--jobs"}, "--jobs needs a value"},
      {{"--speed", "2"}, "--speed 2 is not allowed (allowed: fast|normal|best)"},
      {{"--deinterlace", "yes"}, "--deinterlace yes is not allowed (allowed: auto|on|off)"},
      {{"--crop", "16:9"}, "--crop 16:9 is not allowed (allowed: none|auto)"},
      {{"--turbo", "2"}, "unknown option --turbo"},
      {{"--log-level", "loud"}, "--log-level loud is not allowed (allowed: quiet|error|warning|info|verbose|debug)"},
      {{"--slice", "0/3"}, "--slice 0/3 is not allowed (allowed: I/N, 1 <= I <= N)"},
      {{"--slice", "4/3"}, "--slice 4/3 is not allowed (allowed: I/N, 1 <= I <= N)"},
      {{"--slice=1/"}, "--slice 1/ is not allowed (allowed: I/N, 1 <= I <= N)"},
      {{"--slice", "2"}, "--slice 2 is not allowed (allowed: I/N, 1 <= I <= N)"},
      {{"-0"}, "-0 applies to --from-list only"},
      {{"--subtitles", "maybe"}, "--subtitles maybe is not allowed (allowed: none|keep|burn)"},
      {{"--subtitles", "keep", "--format", "AVI"}, "--subtitles keep does not apply to AVI (only to MKV and MP4)"},
      {{"--subtitle-file", "a.srt"}, "--subtitle-file applies to --subtitles burn only"},
      {{"--subtitle-charset", "GB18030"}, "--subtitle-charset applies to --subtitles burn only"},
      {{"--subtitles", "burn", "--subtitle-charset", "KLINGON"},
       "--subtitle-charset KLINGON is not an encoding this system knows (e.g. UTF-8, GB18030, BIG5, WINDOWS-1252)"},
      {{"--target-size", "0"}, "--target-size 0 is not allowed (allowed: MB from 0.1 to 100000, such as 25 or 9.5)"},
      {{"--target-size", "25", "--video-bitrate", "900"},
       "--target-size cannot be given with --video-bitrate or --video-quality"},
      {{"--format", "DVD", "--target-size", "25"},
       "--target-size does not apply to DVD (only to MKV, AVI, WMV, MP4 and WEBM)"},
      {{"--target-size", "25", "--copy"}, "--target-size cannot be given with --copy"},
      {{"--join", "--target-size", "25"}, "--target-size cannot be given with --join"},
      {{"--audio-track", "0"}, "--audio-track 0 is not allowed (allowed: all, or a track number from 1)"},
      {{"--format", "MP4", "--audio-track", "all"}, "--audio-track all applies to MKV only"},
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
  const struct {
    std::vector<std::string> Args;
    const char* Reason;
  } missing[] = {{{"convert", input}, "-o OUTDIR is needed"}, {{"convert", "-o", out}, "no FILE to convert"}};
  for (const auto& c : missing) {
    const TRunResult run = RunProgram(VCONV_PROGRAM, c.Args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, std::string("vconv convert: ") + c.Reason +
                           "\nTry 'vconv convert --help' for more information.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Options are read wherever they stand, before or after the files, as Unix
// programs read them; after "--" every word is a file, even one starting
// with "-".
TEST(VconvConvert, OptionsMayFollowTheFiles) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  CopyFixture(FixtureWav, in + "/tone.wav");
  CopyFixture(FixtureWav, in + "/-tone.wav");
  const std::string out = ScratchFolder("-out");
  const auto planned = [&out](const std::string& input, const std::string& output) {
    return "input: " + input + "\noutput: " + out + "/" + output + "\n";
  };
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::vector<std::string> Printed;  // each somewhere on standard output
  } cases[] = {
      {{"-o", out, "tone.wav", "--format", "MP3"}, 0, {planned("tone.wav", "tone_(new).mp3")}},
      {{"tone.wav", "--format=MP3", "-o", out, "--", "-tone.wav"},
       0,
       {planned("tone.wav", "tone_(new).mp3"), planned("-tone.wav", "-tone_(new).mp3")}},
      // Words after "--" that look like options are files, which do not open.
      {{"-o", out, "tone.wav", "--", "--format", "MP3"},
       1,
       {planned("tone.wav", "tone_(new).mkv"), "input: --format\nskipped: ", "input: MP3\nskipped: "}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"convert", "--print-options"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"), in);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    for (const std::string& printed : c.Printed) EXPECT_NE(run.Out.find(printed), std::string::npos) << run.Out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));

  // A real batch with its format and its report given after the file.
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "-o", out, "tone.wav", "--format", "MP3", "--report", "-"},
                 ScratchFolder("-run"), in);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("tone.wav: completed\n"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out.rfind("[\n {\"input\": \"tone.wav\", \"output\": \"" + out + "/tone_(new).mp3\", "
                          "\"outcome\": \"completed\"",
                          0),
            0u)
      << run.Out;
  EXPECT_TRUE(std::filesystem::exists(out + "/tone_(new).mp3"));
}

// The mixed folder converted: every file that opens completes with an output
// of the format's codecs, the one that does not is skipped with the
// decoder's reason, and the status says that not every file completed.
TEST(VconvConvert, ConvertsAMixedFolder) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const TMixedFolder mixed = MakeMixedFolder(in);
  struct TCase {
    std::vector<std::string> Args;
    std::string Ending;
    const char* VideoCodec;
    const char* AudioCodec;
    std::string PictureOutcome;
  };
  const TCase cases[] = {
      {{"--format", "WMV", "--jobs", "2"}, "_(new).wmv", "wmv2", "wmav2", "completed"},
      // A disc of one picture without sound: the authoring tools refuse it.
      {{"--format", "VCD", "--norm", "pal"},
       "_(new)_pal 制试_vcd.mpg",
       "mpeg1video",
       "mp2",
       "skipped: still.png is a picture; a disc (VCD) needs a video"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ending);
    // Made by the run.
    const std::string out = ScratchFolder("-out") + "/made";
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"-o", out});
    for (const std::string& file : mixed.All()) args.push_back(file);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_FALSE(run.Killed);
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_EQ(run.Out, mixed.Video + ": completed\n" + mixed.SameBase + ": completed\n" + mixed.Sound +
                           ": completed\n" + mixed.Picture + ": " + c.PictureOutcome + "\n" + mixed.Broken +
                           ": skipped: " + DecoderError(mixed.Broken) + "\n")
        << run.Err;

    struct TOutput {
      std::string Name;
      bool Video;
      bool Audio;
    };
    const TOutput outputs[] = {{"clip" + c.Ending, true, true},
                               {"clip" + std::string(c.Ending).insert(5, "_1"), true, true},
                               {"tone" + c.Ending, false, true},
                               {"still" + c.Ending, true, false}};
    for (const TOutput& output : outputs) {
      SCOPED_TRACE(output.Name);
      if (output.Name.starts_with("still") && c.PictureOutcome != "completed") {
        EXPECT_FALSE(std::filesystem::exists(out + "/" + output.Name));
        continue;
      }
      TFFDecoder decoder;
      ASSERT_TRUE(decoder.LoadFile(out + "/" + output.Name)) << decoder.LastErrMsg();
      const TMediaDescription description = ReadMediaDescription(decoder.FileInfoText());
      EXPECT_EQ(description.VideoCodec, output.Video ? c.VideoCodec : "");
      EXPECT_EQ(description.AudioCodec, output.Audio ? c.AudioCodec : "");
    }
  }
}

// MP3 of a file without sound is refused before the batch starts: the file
// ends "skipped" with the reason, no output is left, and the next file of
// the batch still converts.
TEST(VconvConvert, Mp3OfAFileWithoutSoundIsRefused) {
  const std::string out = ScratchFolder("-out");
  const TRunResult run =
      RunProgram(VCONV_PROGRAM,
                 {"convert", "--format", "MP3", "-o", out, FixturePath(FixtureSubtitleMkv), FixturePath(FixtureWav)},
                 ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1);
  const std::string refused = out + "/subtitles_(new).mp3";
  EXPECT_NE(run.Out.find(FixturePath(FixtureSubtitleMkv) + ": skipped: Output file " + refused +
                         " would contain no stream: its options leave out every stream the input has (such as a "
                         "sound-only output of a file without sound).\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find(FixturePath(FixtureWav) + ": completed"), std::string::npos) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(refused));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tone_(new).mp3"});
}

// Pictures whose headers claim more pixels than the program decodes are
// skipped at once with that reason, whether the container states the size
// or only the decoder reads it; no memory is spent on them.
TEST(VconvConvert, OversizedPicturesAreSkippedWithTheReason) {
  const std::string out = ScratchFolder("-out");
  const struct {
    const char* Fixture;
    const char* Size;
  } cases[] = {{FixtureHugeScreenGif, "16000x16000"}, {FixtureHugerScreenGif, "30000x30000"}, {FixtureHugePng, "16000x16000"}};
  std::vector<std::string> args{"convert", "-o", out};
  std::string expected;
  for (const auto& c : cases) {
    args.push_back(FixturePath(c.Fixture));
    expected += FixturePath(c.Fixture) + ": skipped: " + FixturePath(c.Fixture) + ": the picture size " + c.Size +
                " is more than the 100 megapixels this program decodes\n";
  }
  const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_EQ(run.Out, expected) << run.Err;
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A PNG whose header says 0 pixels, or a size the decoder cannot hold,
// is no picture to convert, and says so in its own words rather than as
// an output without a stream.
TEST(VconvConvert, PicturesWithoutASizeAreSkippedWithTheReason) {
  const std::string in = ScratchFolder("-in");
  const std::string out = ScratchFolder("-out");
  // Signature, header (width, height, 8-bit RGB) with its checksum, a tiny
  // compressed scan and the end chunk; the checksums computed beforehand.
  const auto png = [](uint32_t width, uint32_t height, uint32_t crc) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const uint32_t value : {width, height, crc}) {
      if (value == crc) bytes += std::string("\x08\x02\0\0\0", 5);
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift & 0xFF);
    }
    bytes += std::string("\0\0\0\x0bIDAT\x78\x9c\x63\x60\x40\x05\0\0\x10\0\x01\x39\xbd\x8f\x65", 23);
    return bytes + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {{"zero.png", png(0, 0, 0xb4e9eb45)}, {"line.png", png(1, 100000000, 0x03e072b9)}};
  std::vector<std::string> args{"convert", "-o", out};
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile(in + "/" + c.Name, c.Bytes));
    args.push_back(in + "/" + c.Name);
    expected += in + "/" + c.Name + ": skipped: " + c.Name +
                " is not a picture this program can read: its size is unknown or 0 pixels\n";
  }
  const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_EQ(run.Out, expected) << run.Err;
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Inputs whose long names differ only in their extension get outputs whose
// names differ only at their end; each is written into a hidden file of
// its own and becomes a whole conversion of its own input.
TEST(VconvConvert, LongNamesNeverShareATemporaryFile) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const std::string out = ScratchFolder("-out");
  const std::string base = std::string(240, 'x') + "视频";  // 246 bytes
  const std::vector<std::string> inputs = {in + "/" + base + ".avi", in + "/" + base + ".mp4", in + "/" + base + ".webm"};
  ASSERT_TRUE(WriteFile(inputs[0], ReadFile(FixturePath(FixtureAvi))));
  ASSERT_TRUE(WriteFile(inputs[1], ReadFile(FixturePath(FixtureMp4))));
  ASSERT_TRUE(WriteFile(inputs[2], ReadFile(FixturePath(FixtureWebmAt30))));
  std::vector<std::string> args{"convert", "--jobs", "1", "-o", out};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, inputs[0] + ": completed\n" + inputs[1] + ": completed\n" + inputs[2] + ": completed\n") << run.Err;
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(out)) outputs.push_back(entry.path());
  std::sort(outputs.begin(), outputs.end());
  ASSERT_EQ(outputs.size(), 3u);
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(outputs[i]);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(outputs[i])) << decoder.LastErrMsg();
    const TMediaDescription description = ReadMediaDescription(decoder.FileInfoText());
    EXPECT_NE(description.VideoCodec, "");
  }
}

// A hidden file left by a killed batch is no taken name: the next batch
// takes the name and the left-over goes.
TEST(VconvConvert, LeftOverTemporaryFilesAreIgnoredAndRemoved) {
  const std::string out = ScratchFolder("-out");
  ASSERT_TRUE(WriteFile(out + "/.testsrc_(new).mkv.part", ""));
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "-o", out, FixturePath(FixtureAvi)}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"testsrc_(new).mkv"});
}

// A voice memo (8 kHz, one channel) converts on every tab: a bit rate its
// sound encoder refuses at that rate is brought into the encoder's range,
// and the discs resample it to their own rate. Without a norm the disc tabs
// cannot tell the memo's, and say so on the file's one line and in the
// report's one reason.
TEST(VconvConvert, VoiceMemoOnEveryTab) {
  const std::string memo = FixturePath(FixtureVoiceMemoWav);
  const std::string normReason =
      "Could not determine norm (PAL/NTSC/NTSC-Film) for target. Please prefix target with \"pal-\", \"ntsc-\" or "
      "\"film-\", or set a framerate with \"-r xxx\".";
  const struct {
    const char* Format;
    const char* Norm;
  } cases[] = {{"MKV", "auto"},  {"AVI", "auto"},  {"WMV", "auto"}, {"MP4", "auto"}, {"WEBM", "auto"},
               {"MP3", "auto"},  {"VCD", "pal"},   {"SVCD", "ntsc"}, {"DVD", "pal"},  {"VCD", "auto"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Norm);
    const std::string out = ScratchFolder(std::string("-") + c.Format + "-" + c.Norm);
    const std::string report = out + "/report.json";
    const TRunResult run = RunProgram(
        VCONV_PROGRAM, {"convert", "--format", c.Format, "--norm", c.Norm, "--report", report, "-o", out, memo}, out);
    const bool refused = std::string(c.Format) == "VCD" && std::string(c.Norm) == "auto";
    // Vorbis takes no more than 42 kbit/s of the memo, and says so.
    const std::string completed = std::string(c.Format) == "MKV" ? ": completed with 1 warning\n" : ": completed\n";
    EXPECT_EQ(run.ExitCode, refused ? 1 : 0) << run.Err;
    EXPECT_EQ(run.Out, memo + (refused ? ": skipped: " + normReason + "\n" : completed)) << run.Err;
    if (refused) {
      const std::string jsonReason = std::regex_replace(normReason, std::regex("\""), "\\\"");
      EXPECT_NE(ReadFile(report).find("\"reason\": \"" + jsonReason + "\""), std::string::npos) << ReadFile(report);
    }
  }
}

// The memo at the highest bit rates the tabs offer: an encoder that takes
// none of them at 8 kHz mono (Vorbis; Opus above 256 kbit/s) gets the
// nearest it takes, and the run says which; the others take them as asked.
TEST(VconvConvert, VoiceMemoAtEveryOfferedBitRate) {
  const std::string memo = FixturePath(FixtureVoiceMemoWav);
  const struct {
    const char* Format;
    const char* Encoder;  // the one that moves the rate, nullptr when none does
    std::vector<int> MovedKbit;
  } cases[] = {{"MKV", "libvorbis", {192, 256, 320}}, {"MP4", nullptr, {}},
               {"WEBM", "libopus", {320}},            {"AVI", nullptr, {}},
               {"WMV", nullptr, {}},                  {"MP3", nullptr, {}}};
  for (const auto& c : cases) {
    for (const int kbit : {192, 256, 320}) {
      SCOPED_TRACE(StrFormat("%s %d", c.Format, kbit));
      const std::string out = ScratchFolder(StrFormat("-%s-%d", c.Format, kbit));
      const TRunResult run = RunProgram(
          VCONV_PROGRAM, {"convert", "--format", c.Format, "--audio-bitrate", std::to_string(kbit), "-o", out, memo}, out);
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_NE(run.Out.find(memo + ": completed"), std::string::npos) << run.Out << run.Err;
      const bool moved = std::find(c.MovedKbit.begin(), c.MovedKbit.end(), kbit) != c.MovedKbit.end();
      const std::string warning =
          c.Encoder ? StrFormat("%s takes no %d kbit/s at 8000 Hz on 1 channel(s); it uses ", c.Encoder, kbit) : "";
      EXPECT_EQ(moved, run.Err.find(c.Encoder ? warning : "takes no") != std::string::npos) << run.Err;
    }
  }
}

// A tiny file with two pictures an hour apart that claims a length of one
// second would have a DVD repeat its picture for the hour: the output ends
// at twice the length plus a minute, and the warning reaches the user on
// standard error and in the report.
TEST(VconvConvert, RunawayDiscOutputEndsWithAWarning) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureRunawayMkv);
  const std::string out = ScratchFolder("-out");
  const std::string report = ScratchFolder("-report") + "/report.json";
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, {"convert", "--format", "DVD", "--norm", "pal", "--report", report, "-o", out, input},
      ScratchFolder("-run"));
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, input + ": completed with 1 warning\n");
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(out)) outputs.push_back(entry.path());
  ASSERT_EQ(outputs.size(), 1u);
  const std::string warning = "Output stream #0:0 of " + outputs[0] +
                              " ran far past its input's length of 1.000 s; it was ended at 62.000 s.";
  EXPECT_NE(("\n" + run.Err).find("\nwarning: " + warning + "\n"), std::string::npos) << run.Err;
  EXPECT_NE(ReadFile(report).find("\"warnings\": [\"" + warning + "\"]"), std::string::npos) << ReadFile(report);
  TFFDecoder decoder;
  TFileStreamInfo info;
  ASSERT_TRUE(decoder.LoadFile(outputs[0]) && decoder.GetFileStreamInfo(info)) << decoder.LastErrMsg();
  EXPECT_NEAR(static_cast<double>(info.Duration) / 1e6, 62.0, 1.0);
}

// A file named relative to the working folder with a colon in its name,
// which the library would take for a protocol, converts.
TEST(VconvConvert, FileNameWithAColonConverts) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  ASSERT_TRUE(WriteFile(folder + "/10:30.avi", ReadFile(FixturePath(FixtureAvi))));
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "-o", "out", "10:30.avi"}, folder, folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "10:30.avi: completed\n") << run.Err;
  TFFDecoder decoder;
  EXPECT_TRUE(decoder.LoadFile(folder + "/out/10:30_(new).mkv")) << decoder.LastErrMsg();
}

// Ctrl+C stops the batch as the encoder's stop does: the running file's
// output is finished with its trailer, left under a name that says it is
// incomplete and reported stopped with that name, the files after it never
// start and are reported not converted. The status is the signal's.
TEST(VconvConvert, SignalStopsTheBatch) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  // A minute of video: only the signal ends its conversion within the
  // time-outs below.
  TVideoSpec video;
  video.Encoders = {"mpeg4"};
  video.Width = 160;
  video.Height = 120;
  video.FrameCount = 1500;
  video.Draw = MovingTestPattern();
  std::string error;
  const std::string first = in + "/first.avi";
  ASSERT_TRUE(WriteMediaFile(first, {"first.avi", "avi", {video}, {}, {}}, error)) << error;
  const std::string second = in + "/second.avi";
  const std::string third = in + "/third.avi";
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  ASSERT_EQ(link(first.c_str(), third.c_str()), 0);

  // A signal sent as the batch starts, while the libraries load or the
  // files are examined, is kept: no file completes, and the status is the
  // signal's, whether it came before the handler was in place or after.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = ScratchFolder(StrFormat("-early-out-%d", signal));
    const std::string folder = ScratchFolder(StrFormat("-early-run-%d", signal));
    TChildProcess child(VCONV_PROGRAM,
                        {"convert", "--jobs", "1", "--format", "AVI", "--size", "640x480", "-o", out, first, second,
                         third},
                        folder);
    ASSERT_GT(child.Pid(), 0);
    ASSERT_EQ(kill(child.Pid(), signal), 0);
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 128 + signal) << child.Err();
    EXPECT_EQ(child.Out().find(": completed"), std::string::npos) << child.Out();
    for (const auto& entry : std::filesystem::directory_iterator(out))
      EXPECT_NE(entry.path().filename().string().find("_(未完成)"), std::string::npos) << entry.path();
  }

  const std::string out = ScratchFolder("-out");
  const std::string folder = ScratchFolder("-run");
  const std::string report = folder + "/report.json";
  // Enlarged, so that encoding takes longer than writing the input did. One
  // file at a time: the automatic count depends on the machine's load.
  TChildProcess child(VCONV_PROGRAM,
                      {"convert", "--jobs", "1", "--format", "AVI", "--size", "640x480", "--report", report, "-o", out,
                       first, second, third},
                      folder);
  ASSERT_GT(child.Pid(), 0);
  ASSERT_TRUE(child.PollUntil([&] { return child.Err().find("first.avi: ") != std::string::npos; },
                              std::chrono::seconds(120)))
      << child.Err();
  ASSERT_FALSE(child.Ended()) << child.Err();
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  // Ctrl+C's own status, which tells a script's loop to stop as well.
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 130) << child.Err();
  const std::string partial = out + "/first_(new)_(未完成).avi";
  EXPECT_EQ(child.Out(),
            first + ": stopped: " + partial + "\n" + second + ": not converted\n" + third + ": not converted\n")
      << child.Err();
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(out)) outputs.push_back(entry.path().filename());
  EXPECT_EQ(outputs, std::vector<std::string>{"first_(new)_(未完成).avi"}) << "the files never started left nothing";

  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(partial)) << decoder.LastErrMsg();
  TFileStreamInfo info;
  ASSERT_TRUE(decoder.GetFileStreamInfo(info));
  EXPECT_GT(info.Duration, 0) << "the trailer gives the container its duration";
  EXPECT_LT(info.Duration, 60000000);
  EXPECT_EQ(child.Err().find("second.avi: "), std::string::npos) << "a later file started";

  // The report names the partial output, and no output for the files that
  // never started: their planned names were never written.
  const std::string json = ReadFile(report);
  EXPECT_NE(json.find("{\"input\": \"" + first + "\", \"output\": \"" + partial + "\", \"outcome\": \"stopped\""),
            std::string::npos)
      << json;
  for (const std::string& never : {second, third})
    EXPECT_NE(json.find("{\"input\": \"" + never + "\", \"output\": null, \"outcome\": \"not converted\""),
              std::string::npos)
        << json;
}

// Colour values really convert, with no player loaded in the process:
// the brightened output's first picture is brighter than the plain one's.
TEST(VconvConvert, BrightnessChangesTheConvertedPictures) {
  const std::string input = FixturePath(FixtureMp4);
  double meanLuma[2] = {-1, -1};
  const char* const brightness[2] = {"0", "40"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(brightness[i]);
    const std::string out = ScratchFolder(StrFormat("-out%d", i));
    const TRunResult run = RunProgram(
        VCONV_PROGRAM, {"convert", "--format", "AVI", "--brightness", brightness[i], "-o", out, input},
        ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_EQ(run.Out, input + ": completed\n") << run.Err;
    LoadSystemLibraries();
    meanLuma[i] = MeanLumaOfFirstPicture(out + "/testsrc_(new).avi");
  }
  ASSERT_GT(meanLuma[0], 0);
  // Brightness 40 adds about 100 to each sample below the ceiling.
  EXPECT_GT(meanLuma[1], meanLuma[0] + 30) << meanLuma[0] << " -> " << meanLuma[1];
}

// On a terminal each running file has a bar of its own: the block of bars
// is drawn again from its first line at every report and cleared below, so
// no report scrolls the screen; the summary lines go to standard output.
TEST(VconvConvert, TerminalShowsABarPerRunningFile) {
  LoadSystemLibraries();
  ASSERT_EQ(setenv("TERM", "xterm", 1), 0);
  TRawTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  const std::string out = ScratchFolder("-out");
  const std::string folder = ScratchFolder("-run");
  const std::string first = FixturePath(FixtureAvi);
  const std::string second = FixturePath(FixtureMp4);
  TChildProcess child(VCONV_PROGRAM, {"convert", "--format", "AVI", "--jobs", "2", "-o", out, first, second}, folder,
                      terminal.Slave());
  terminal.CloseSlave();
  const std::string text = terminal.ReadUntilClosed(std::chrono::seconds(120));
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0) << text;
  EXPECT_EQ(child.Out(), first + ": completed\n" + second + ": completed\n");

  // Each drawing: back up over the lines drawn before, one cleared line per
  // running file, then the rest of the screen cleared.
  const std::regex drawings(R"(((\x1b\[[12]A)?(\r\x1b\[K(\[[#.]{30}\] )?[^\r\n\x1b]* (testsrc\.avi|testsrc\.mp4)\n){0,2}\x1b\[J)+)");
  EXPECT_TRUE(std::regex_match(text, drawings)) << text;
  EXPECT_NE(text.find(" testsrc.avi\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" testsrc.mp4\n"), std::string::npos) << text;
}

// The encoder's threads follow the processors the command may use: run on
// one processor of the machine (as taskset -c 0 runs it), it asks for no
// more than one.
TEST(VconvConvert, ThreadsFollowTheCpuSet) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  // The first processor the test may use, which need not be processor 0.
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  const std::vector<std::string> args = {"convert", "--print-options", "--format", "MKV", "-o",
                                         ScratchFolder("-out"), FixturePath(FixtureMp4)};
  // The child inherits the CPU set of the thread that starts it.
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const TRunResult pinned = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(pinned.ExitCode, 0) << pinned.Err;
  EXPECT_NE(pinned.Out.find("-c:v libx264"), std::string::npos) << pinned.Out;
  EXPECT_EQ(pinned.Out.find("-threads"), std::string::npos) << pinned.Out;
  if (UsableProcessorCount() > 1) {
    const TRunResult free = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_NE(free.Out.find(StrFormat("-threads %d", UsableProcessorCount())), std::string::npos) << free.Out;
  }
}

// What reaches the terminal in the other forms of progress: plain lines
// where TERM says the cursor cannot move, nothing when asked to be quiet,
// and JSON objects a program can read, one per line.
TEST(VconvConvert, ProgressTakesTheFormAskedFor) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureAvi);
  const std::string number = "[0-9]+\\.[0-9]+";
  const struct {
    const char* Term;
    std::vector<std::string> Args;
    std::string Expected;  // a pattern for the whole text
  } cases[] = {
      {"dumb", {}, R"((testsrc\.avi: [^\x1b\n]*\n)+)"},
      {"xterm", {"--quiet"}, ""},
      {"xterm", {"--log-level", "quiet"}, ""},
      {"xterm", {"--progress", "json"},
       "(\\{\"file\": \"" + input + "\", \"percent\": ([0-9]+|null), \"seconds\": " + number +
           ", \"speed\": (" + number + "|null), \"eta\": (" + number + "|null)\\}\n)+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.Term + (c.Args.empty() ? "" : " " + c.Args[0]));
    ASSERT_EQ(setenv("TERM", c.Term, 1), 0);
    TRawTerminal terminal;
    ASSERT_TRUE(terminal.Opened());
    std::vector<std::string> args = {"convert", "--format", "AVI", "-o", ScratchFolder("-out"), input};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TChildProcess child(VCONV_PROGRAM, args, ScratchFolder("-run"), terminal.Slave());
    terminal.CloseSlave();
    const std::string text = terminal.ReadUntilClosed(std::chrono::seconds(120));
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0) << text;
    EXPECT_EQ(child.Out(), input + ": completed\n");
    EXPECT_TRUE(std::regex_match(text, std::regex(c.Expected))) << text;
  }
}

namespace {

struct TPrintedPlan {
  std::vector<std::string> Inputs;
  std::vector<std::string> Outputs;
};

// The input: and output: lines of --print-options, for names without line
// feeds.
TPrintedPlan PrintedPlan(const std::string& out) {
  TPrintedPlan plan;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("input: ", 0) == 0) plan.Inputs.push_back(line.substr(7));
    if (line.rfind("output: ", 0) == 0) plan.Outputs.push_back(line.substr(8));
  }
  return plan;
}

}  // namespace

// The names of a list come one per line (blank lines and the CR of a CR LF
// dropped) or NUL-separated, where a name may hold a line feed; from a file
// or from standard input, after the files of the command line.
TEST(VconvConvert, FromListReadsEveryName) {
  const std::string in = ScratchFolder("-in");
  const std::string video = CopyFixture(FixtureMp4, in + "/clip.mp4");
  const std::string avi = CopyFixture(FixtureAvi, in + "/clip.avi");
  const std::string tone = CopyFixture(FixtureWav, in + "/tone.wav");
  const std::string twoLines = CopyFixture(FixtureWav, in + "/two\nlines.wav");
  const std::string lineList = in + "/list.txt";
  ASSERT_TRUE(WriteFile(lineList, video + "\r\n\n" + avi + "\n"));
  const std::string nulList = in + "/list0";
  ASSERT_TRUE(WriteFile(nulList, video + '\0' + twoLines + '\0' + '\0' + avi));
  const struct {
    std::vector<std::string> Args;
    std::string Stdin;
    std::vector<std::string> Inputs;
  } cases[] = {
      {{"--from-list", lineList}, "", {video, avi}},
      {{"--from-list", "-"}, lineList, {video, avi}},
      {{"--from-list", lineList, tone}, "", {tone, video, avi}},
      {{"-0", "--from-list", nulList}, "", {video, twoLines, avi}},
      {{"--from-list=-", "-0"}, nulList, {video, twoLines, avi}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1] + (c.Stdin.empty() ? "" : " < " + c.Stdin));
    std::vector<std::string> args{"convert", "--print-options", "-o", ScratchFolder("-out")};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"), std::string(), c.Stdin);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    size_t at = 0;
    for (const std::string& input : c.Inputs) {
      const size_t found = run.Out.find("input: " + input + "\noutput: ", at);
      ASSERT_NE(found, std::string::npos) << input << " in order in\n" << run.Out;
      at = found + 1;
    }
    size_t printed = 0;
    for (size_t p = run.Out.find("input: "); p != std::string::npos; p = run.Out.find("input: ", p + 1)) ++printed;
    EXPECT_EQ(printed, c.Inputs.size()) << run.Out;
  }
  // Lists that cannot be read, or would be read without end, are refused
  // before any file is converted.
  const std::string large = in + "/large.txt";
  ASSERT_TRUE(WriteFile(large, ""));
  ASSERT_EQ(truncate(large.c_str(), (64 << 20) + 1), 0);
  const struct {
    std::string List;
    std::string Expected;
  } refused[] = {
      {in + "/nosuch.txt", "the list " + in + "/nosuch.txt cannot be read: No such file or directory"},
      {"/dev/zero", "the list /dev/zero is not a regular file"},
      {in, "the list " + in + " is not a regular file"},
      {large, "the list " + large + " is larger than the 64 MB a list may hold"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.List);
    const TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "-o", ScratchFolder("-out"), "--from-list", c.List},
                                      ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, "vconv convert: " + c.Expected + "\n");
  }
}

// Workers given the same list take shares that do not overlap, differ by
// one file at most and together hold every file, also when most files have
// one name in many folders (a camera's GOPR0001.MP4 on every card). Workers
// writing into one folder never pick the same output name.
TEST(VconvConvert, SlicesSplitAListEvenlyWithoutSharingAnOutputName) {
  const std::string in = ScratchFolder("-in");
  const std::string card = CopyFixture(FixtureMp4, in + "/GOPR0001.MP4");
  const struct {
    const char* Fixture;
    const char* Ending;
  } others[] = {{FixtureMp4, "mp4"}, {FixtureAvi, "avi"}, {FixtureWav, "wav"}, {FixturePng, "png"}};
  std::vector<std::string> files;
  for (int i = 1; i <= 40; ++i) {
    const std::string folder = StrFormat("%s/card%02d", in.c_str(), i);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(link(card.c_str(), (folder + "/GOPR0001.MP4").c_str()), 0);
    files.push_back(folder + "/GOPR0001.MP4");
    // Eight others among them, two of each kind.
    if (i % 5 == 0) {
      const int k = i / 5 - 1;
      const auto& other = others[k % 4];
      files.push_back(CopyFixture(other.Fixture, StrFormat("%s/other%d.%s", in.c_str(), k, other.Ending)));
    }
  }
  ASSERT_EQ(files.size(), 48u);
  const std::string list = in + "/list.txt";
  std::string text;
  for (const std::string& file : files) text += file + "\n";
  ASSERT_TRUE(WriteFile(list, text));
  const std::string out = ScratchFolder("-out");

  for (const int count : {1, 4, 5}) {
    std::vector<std::string> inputs;
    std::set<std::string> outputs;
    for (int index = 1; index <= count; ++index) {
      SCOPED_TRACE(StrFormat("%d/%d", index, count));
      const TRunResult run = RunProgram(
          VCONV_PROGRAM,
          {"convert", "--print-options", "--slice", StrFormat("%d/%d", index, count), "--from-list", list, "-o", out},
          ScratchFolder("-run"));
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      const TPrintedPlan plan = PrintedPlan(run.Out);
      const size_t even = files.size() / static_cast<size_t>(count);
      EXPECT_GE(plan.Inputs.size(), even);
      EXPECT_LE(plan.Inputs.size(), even + 1);
      inputs.insert(inputs.end(), plan.Inputs.begin(), plan.Inputs.end());
      for (const std::string& output : plan.Outputs) EXPECT_TRUE(outputs.insert(output).second) << output;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::string> all = files;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(inputs, all) << count << " slices";
    EXPECT_EQ(outputs.size(), files.size()) << count << " slices";
  }
}

// The report: one object per file in the batch's order, with the escapes a
// file name needs (quotes, backslashes, control characters, bytes that are
// not UTF-8). With --report - it is all standard output holds, and the
// per-file lines move to standard error.
TEST(VconvConvert, ReportDescribesEveryFile) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const std::string odd = CopyFixture(FixtureWav, in + "/odd \"q\" back\\slash\ttab \xff.wav");
  const std::string broken = in + "/broken.avi";
  ASSERT_TRUE(WriteFile(broken, std::string(4000, '\x5a')));
  const std::string out = ScratchFolder("-out");
  const std::string output = out + "/odd \"q\" back\\slash\ttab \xff_(new).mp3";
  const auto escapedPath = [](const std::string& folder, const char* ending) {
    return folder + "/odd \\\"q\\\" back\\\\slash\\ttab \\udcff" + ending;
  };
  const auto lengthOf = [](const std::string& path) {
    TFFDecoder decoder;
    TFileStreamInfo info;
    EXPECT_TRUE(decoder.LoadFile(path) && decoder.GetFileStreamInfo(info)) << path;
    return StrFormat("%.3f", static_cast<double>(info.Duration) / 1e6);
  };
  const std::string brokenReason = DecoderError(broken);
  ASSERT_EQ(brokenReason.find_first_of("\"\\\n\t"), std::string::npos) << brokenReason;
  const std::regex seconds("\"seconds\": [0-9]+\\.[0-9]{3}\\}");

  const std::string reportFile = ScratchFolder("-report") + "/report.json";
  for (const std::string& report : {std::string("-"), reportFile}) {
    SCOPED_TRACE(report);
    std::filesystem::remove(output);
    const TRunResult run = RunProgram(
        VCONV_PROGRAM, {"convert", "--format", "MP3", "--report", report, "-o", out, odd, broken}, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const std::string lines = odd + ": completed\n" + broken + ": skipped: " + brokenReason + "\n";
    const std::string json = report == "-" ? run.Out : ReadFile(reportFile);
    EXPECT_NE((report == "-" ? run.Err : run.Out).find(lines), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(output));
    const std::string expected =
        "[\n {\"input\": \"" + escapedPath(in, ".wav") + "\", \"output\": \"" + escapedPath(out, "_(new).mp3") +
        "\", \"outcome\": \"completed\", \"reason\": \"\", \"reason_code\": null, \"warnings\": [], "
        "\"input_duration\": " + lengthOf(odd) +
        ", \"output_duration\": " + lengthOf(output) +
        ", \"size\": " + std::to_string(std::filesystem::file_size(output)) +
        ", \"mtime_ns\": " + std::to_string(ModificationNs(output)) + ", \"seconds\": S},\n {\"input\": \"" +
        broken + "\", \"output\": null, \"outcome\": \"skipped\", \"reason\": \"" + brokenReason +
        "\", \"reason_code\": \"not-media\", \"warnings\": [], \"input_duration\": null, \"output_duration\": null, \"size\": null, "
        "\"mtime_ns\": null, \"seconds\": S}\n]\n";
    EXPECT_EQ(std::regex_replace(json, seconds, "\"seconds\": S}"), expected);
  }

  // A report that could not be written would leave hours of work without
  // their account: the batch does not start.
  std::filesystem::remove(output);
  const TRunResult unwritable = RunProgram(
      VCONV_PROGRAM, {"convert", "--report", in + "/no/such/folder/r.json", "-o", out, odd}, ScratchFolder("-run"));
  EXPECT_EQ(unwritable.ExitCode, 2);
  EXPECT_NE(unwritable.Err.find("vconv convert: the report " + in + "/no/such/folder/r.json cannot be written"),
            std::string::npos)
      << unwritable.Err;
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A re-run with --skip-done passes over the files the earlier report lists
// as completed whose outputs are as it found them, says how many, and keeps
// their entries; an output changed or removed since is converted again,
// as is a file that did not complete. A report not there yet skips nothing.
TEST(VconvConvert, SkipDonePassesOverCompletedFiles) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const std::vector<std::string> tones = {CopyFixture(FixtureWav, in + "/kept \xff.wav"),
                                          CopyFixture(FixtureWav, in + "/changed.wav"),
                                          CopyFixture(FixtureWav, in + "/removed.wav")};
  const std::string broken = in + "/broken.avi";
  ASSERT_TRUE(WriteFile(broken, std::string(4000, '\x5a')));
  const std::string out = ScratchFolder("-out");
  const std::string report = ScratchFolder("-report") + "/report.json";
  std::vector<std::string> args = {"convert", "--format", "MP3", "--skip-done", report, "--report", report, "-o", out};
  args.insert(args.end(), tones.begin(), tones.end());
  args.push_back(broken);

  const TRunResult first = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_EQ(first.ExitCode, 1) << first.Err;
  EXPECT_NE(first.Err.find("vconv convert: 0 of 4 files skipped: " + report), std::string::npos) << first.Err;
  const std::string firstReport = ReadFile(report);
  const std::string keptEntry = firstReport.substr(0, firstReport.find("},\n") + 1);
  ASSERT_NE(keptEntry.find("\"outcome\": \"completed\""), std::string::npos) << firstReport;

  ASSERT_TRUE(WriteFile(out + "/changed_(new).mp3", ReadFile(out + "/changed_(new).mp3") + "x"));
  ASSERT_TRUE(std::filesystem::remove(out + "/removed_(new).mp3"));
  const TRunResult again = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_EQ(again.ExitCode, 1) << again.Err;
  EXPECT_NE(again.Err.find("vconv convert: 1 of 4 files skipped: " + report), std::string::npos) << again.Err;
  EXPECT_EQ(again.Out.find(tones[0]), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find(tones[1] + ": completed\n" + tones[2] + ": completed\n" + broken + ": skipped: "),
            std::string::npos)
      << again.Out;
  // The changed output stays as it is: convert never replaces a file.
  EXPECT_TRUE(std::filesystem::exists(out + "/changed_(new_1).mp3"));
  EXPECT_TRUE(std::filesystem::exists(out + "/removed_(new).mp3"));
  const std::string json = ReadFile(report);
  EXPECT_EQ(json.find("[\n" + keptEntry.substr(2) + ",\n {\"input\": \"" + tones[1] + "\""), 0u) << json;
  EXPECT_NE(json.find("\"output\": \"" + out + "/changed_(new_1).mp3\""), std::string::npos) << json;

  // Nothing left to do but the file that never opens.
  const TRunResult third = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  EXPECT_EQ(third.ExitCode, 1) << third.Err;
  EXPECT_NE(third.Err.find("vconv convert: 3 of 4 files skipped"), std::string::npos) << third.Err;
  EXPECT_EQ(third.Out, broken + ": skipped: " + DecoderError(broken) + "\n");

  const std::string notReport = in + "/not.json";
  ASSERT_TRUE(WriteFile(notReport, "[{\"input\": 1"));
  const TRunResult refused =
      RunProgram(VCONV_PROGRAM, {"convert", "--skip-done", notReport, "-o", out, tones[0]}, ScratchFolder("-run"));
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_EQ(refused.Err.rfind("vconv convert: the report " + notReport + " cannot be read: it is no report", 0), 0u)
      << refused.Err;
}

// A report goes only where it replaces nothing of the batch's nor anything
// but a regular file: a folder, a FIFO, an input, the list, a planned
// output are refused before any work with the reason, and stay as they
// were; nothing is written into the outputs' folder.
TEST(VconvConvert, ReportTargetCheckedBeforeAnyWork) {
  LoadSystemLibraries();
  const std::string in = ScratchFolder("-in");
  const std::string tone = CopyFixture(FixtureWav, in + "/tone.wav");
  const std::string list = in + "/list.txt";
  ASSERT_TRUE(WriteFile(list, tone + "\n"));
  const std::string fifo = in + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = ScratchFolder("-out") + "/made";
  const std::string toneBytes = ReadFile(tone);
  const struct {
    std::string Report;
    std::vector<std::string> Extra;
    std::string Why;
  } cases[] = {
      {in, {}, "it is a folder"},
      {fifo, {}, "it is no regular file"},
      {"/dev/null", {}, "it is no regular file"},
      {tone, {}, "it is " + tone + ", which the batch reads or writes"},
      {in + "/../" + ExtractFileName(in) + "/tone.wav", {}, "it is " + tone + ", which the batch reads or writes"},
      {list, {"--from-list", list}, "it is " + list + ", which the batch reads or writes"},
      {out + "/tone_(new).mp3", {}, "it is " + out + "/tone_(new).mp3, which the batch reads or writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Report);
    std::vector<std::string> args = {"convert", "--format", "MP3", "--report", c.Report, "-o", out};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    if (c.Extra.empty()) args.push_back(tone);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("vconv convert: the report " + c.Report + " cannot be written: " + c.Why),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out));
    EXPECT_EQ(ReadFile(tone), toneBytes);
    EXPECT_EQ(ReadFile(list), tone + "\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  }

  // What --print-options plans, as JSON on standard output; the report
  // file is written once, by a file of its own renamed over it.
  const TRunResult planned =
      RunProgram(VCONV_PROGRAM, {"convert", "--print-options", "--format", "MP3", "--report", "-", "-o", out, tone,
                                 in + "/missing.wav"},
                 ScratchFolder("-run"));
  EXPECT_EQ(planned.ExitCode, 1) << planned.Err;
  EXPECT_EQ(planned.Out.rfind("[\n {\"input\": \"" + tone + "\", \"output\": \"" + out + "/tone_(new).mp3\", \"outcome\": "
                              "\"planned\", \"reason\": \"\", \"note\": \"\", \"input_options\": \"\", \"options\": \" ",
                              0),
            0u)
      << planned.Out;
  EXPECT_NE(planned.Out.find("},\n {\"input\": \"" + in + "/missing.wav\", \"output\": null, \"outcome\": \"skipped\""),
            std::string::npos)
      << planned.Out;
  EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out));
}

// The watermark lands in the bottom-right corner at a fifth of the width,
// its transparent part shows the video, and nothing else of the picture
// changes (lossless output, so "unchanged" is exact). A picture that cannot
// be read leaves every file unconverted with the reason.
TEST(VconvConvert, WaterMarkChangesOnlyTheBottomRightCorner) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureMp4);
  // With '%d' in the name a numbered sequence would be looked for, and no
  // "x0.png" to "x4.png" is there.
  const std::string markFolder = ScratchFolder("-mark");
  const std::string mark = markFolder + "/it's \"logo\", [1]:x%d.png";
  std::string error;
  // Written under a plain name: the picture writer expands '%d' too.
  ASSERT_TRUE(WriteHalfTransparentPng(markFolder + "/plain.png", 200, 100, error)) << error;
  std::filesystem::rename(markFolder + "/plain.png", mark);

  AVFramePtr pictures[2];
  const std::vector<std::string> extra[2] = {{}, {"--watermark", mark}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string out = ScratchFolder(StrFormat("-out%d", i));
    std::vector<std::string> args = {"convert", "--format", "MKV", "--video-quality", "0", "-o", out};
    args.insert(args.end(), extra[i].begin(), extra[i].end());
    args.push_back(input);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_EQ(run.Out, input + ": completed\n") << run.Err;
    pictures[i] = FirstPicture(out + "/testsrc_(new).mkv");
    ASSERT_TRUE(pictures[i]);
  }
  const AVFrame& plain = *pictures[0];
  const AVFrame& marked = *pictures[1];
  ASSERT_EQ(plain.width, 320);
  ASSERT_EQ(plain.height, 240);
  // 200x100 scaled to 64x32, about 6 pixels from the corner: x 250..314,
  // y 202..234; a pixel of slack for rounding and chroma alignment.
  int changedOutside = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x) {
      const bool nearMark = x >= 247 && x < 317 && y >= 199 && y < 237;
      if (!nearMark && Luma(plain, x, y) != Luma(marked, x, y)) ++changedOutside;
    }
  EXPECT_EQ(changedOutside, 0);
  int unchangedOpaque = 0;
  int changedTransparent = 0;
  for (int y = 206; y < 230; ++y) {
    for (int x = 286; x < 310; ++x) unchangedOpaque += Luma(marked, x, y) < 230;
    for (int x = 254; x < 278; ++x) changedTransparent += Luma(plain, x, y) != Luma(marked, x, y);
  }
  EXPECT_EQ(unchangedOpaque, 0) << "the opaque half is drawn white";
  EXPECT_EQ(changedTransparent, 0) << "the transparent half shows the video";

  const std::string missing = ScratchFolder("-missing") + "/WaterMark.png";
  const std::string out = ScratchFolder("-unmarked");
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "--watermark", missing, "-o", out, input}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find(input + ": skipped: 水印图片 " + missing + " 无法读取"), std::string::npos) << run.Out;
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "nothing is written without the picture";

  const TRunResult unnamed =
      RunProgram(VCONV_PROGRAM, {"convert", "--watermark", "", "-o", out, input}, ScratchFolder("-run"));
  EXPECT_EQ(unnamed.ExitCode, 2);
  EXPECT_NE(unnamed.Err.find("--watermark \"\" is not allowed"), std::string::npos) << unnamed.Err;
}
