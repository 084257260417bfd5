// Disc targets as users make discs of them: "vconv run" writes the file
// with the option text of the application's disc tabs, then the authoring
// tools build a DVD or (S)VCD image from it. They must take the file
// without errors and see the picture's shape, and the video must keep
// within the rate the disc's players read at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "LavApi.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// What the disc target promises its players, per disc.
struct TDisc {
  const char* Name;
  const char* Tool;  // "dvdauthor" or the vcdimager disc type
  const char* Expected;  // a line the tool prints for a good file
  int64_t MaxVideoRate;  // bits a second, the rate the stream's header declares
  int64_t BufferBits;    // the video buffer of the disc's players
  int64_t AudioRate;
  const char* PalSize;
  const char* NtscSize;
};

const TDisc Vcd{"vcd", "vcd2", "finished ok", 1150000, 327680, 224000, "352x288", "352x240"};
const TDisc Svcd{"svcd", "svcd", "finished ok", 2516000, 1835008, 224000, "480x576", "480x480"};
const TDisc Dvd{"dvd", "dvdauthor", "", 9000000, 1835008, 448000, "720x576", "720x480"};

struct TInput {
  const char* Label;
  std::vector<std::string> Words;  // vconv run's words before the output
  bool Sound = false;
  // Pictures of fine grain, which take the most bits at a given quality:
  // the encoder must make them as coarse as the disc's rate needs.
  bool Grainy = false;
};

struct TDiscCase {
  const TDisc* Disc;
  const char* Prefix;  // "", "pal-" or "ntsc-"
  TInput Input;
  bool Pal;            // the norm the file must be made for
  const char* Aspect;  // the shape dvdauthor must see
};

std::string CaseName(const TDiscCase& c) {
  std::string prefix = c.Prefix;
  if (!prefix.empty()) prefix.back() = '_';
  return prefix + c.Disc->Name + "_from_" + c.Input.Label;
}

// How the test runners name a case.
void PrintTo(const TDiscCase& c, std::ostream* os) { *os << CaseName(c); }

std::vector<TDiscCase> DiscCases() {
  const TInput h264At25{"h264_25fps", {FixturePath(FixtureMp4)}, true};
  const TInput vp8At30{"vp8_30fps", {FixturePath(FixtureWebmAt30)}, true};
  const TInput wide{"wide_25fps", {"--input-options", "-f lavfi", "testsrc=d=2:s=640x360:r=25"}};
  const TInput grainAt25{
      "grain_25fps", {"--input-options", "-f lavfi", "testsrc2=d=3:s=720x576:r=25,noise=alls=60:allf=t"}, false, true};
  const TInput grainAt30{
      "grain_30fps", {"--input-options", "-f lavfi", "testsrc2=d=3:s=720x480:r=30,noise=alls=60:allf=t"}, false, true};
  std::vector<TDiscCase> cases;
  for (const TDisc* disc : {&Vcd, &Svcd, &Dvd}) {
    // The tabs' default norm "自动": the input's rate decides.
    cases.push_back({disc, "", h264At25, true, "4:3"});
    cases.push_back({disc, "", vp8At30, false, "4:3"});
    // A chosen norm converts the rate.
    cases.push_back({disc, "ntsc-", h264At25, false, "4:3"});
    cases.push_back({disc, "pal-", vp8At30, true, "4:3"});
    cases.push_back({disc, "", grainAt25, true, "4:3"});
    cases.push_back({disc, "", grainAt30, false, "4:3"});
  }
  cases.push_back({&Dvd, "ntsc-", wide, false, "16:9"});
  cases.push_back({&Svcd, "pal-", wide, true, "16:9"});
  return cases;
}

// The file's streams as its players see them, and the video rate over the
// whole file: every video packet's bytes over the time from the first
// picture to the end of the last.
struct TDiscFile {
  int Width = 0;
  int Height = 0;
  AVRational FrameRate{0, 1};
  int64_t DeclaredVideoRate = 0;  // from the video's sequence header
  int64_t DeclaredBufferBits = 0;
  bool Sound = false;
  int64_t AudioRate = 0;
  double VideoRate = 0;
  double Seconds = 0;
};

// The rate and buffer an MPEG-1/2 sequence header declares (in units of
// 400 bits a second and 16 Kibit).
void ReadSequenceHeader(const uint8_t* data, int size, TDiscFile& facts) {
  for (int i = 0; i + 12 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    const uint8_t* p = data + i + 4;
    facts.DeclaredVideoRate = int64_t{400} * ((p[4] << 10) | (p[5] << 2) | (p[6] >> 6));
    facts.DeclaredBufferBits = int64_t{16384} * (((p[6] & 0x1f) << 5) | (p[7] >> 3));
    return;
  }
}

void ReadDiscFile(const std::string& path, TDiscFile& facts) {
  AVFormatInputPtr input = OpenMedia(path);
  ASSERT_TRUE(input);
  int video = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
      video = static_cast<int>(i);
      facts.Width = par->width;
      facts.Height = par->height;
      facts.FrameRate = input->streams[i]->avg_frame_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      facts.Sound = true;
      facts.AudioRate = par->bit_rate;
    }
  }
  ASSERT_GE(video, 0) << path;
  const AVStream* st = input->streams[video];
  AVPacketPtr pkt(lav::av_packet_alloc());
  ASSERT_TRUE(pkt);
  int64_t bytes = 0;
  int64_t first = AV_NOPTS_VALUE;
  int64_t end = AV_NOPTS_VALUE;
  while (lav::av_read_frame(input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      if (bytes == 0) ReadSequenceHeader(pkt->data, pkt->size, facts);
      bytes += pkt->size;
      if (pkt->pts != AV_NOPTS_VALUE) {
        first = first == AV_NOPTS_VALUE ? pkt->pts : std::min(first, pkt->pts);
        // A picture lasts one frame of the stream's rate when the packet
        // does not say.
        const int64_t duration =
            pkt->duration > 0 ? pkt->duration : lav::av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
        end = end == AV_NOPTS_VALUE ? pkt->pts + duration : std::max(end, pkt->pts + duration);
      }
    }
    lav::av_packet_unref(pkt.get());
  }
  ASSERT_NE(first, AV_NOPTS_VALUE) << path;
  const double seconds = static_cast<double>(end - first) * av_q2d(st->time_base);
  ASSERT_GT(seconds, 1.0) << path;
  facts.Seconds = seconds;
  facts.VideoRate = static_cast<double>(bytes) * 8 / seconds;
}

// dvdauthor reads its norm from the environment when the stream leaves it
// open; the norm here is the target's.
TRunResult AuthorDvd(const std::string& norm, const std::string& file, const std::string& disc,
                     const std::string& folder) {
  const std::string env = "VIDEO_FORMAT=" + norm;
  const TRunResult title = RunProgram("/usr/bin/env", {env, "dvdauthor", "-o", disc, "-t", file}, folder);
  if (title.ExitCode != 0) return title;
  TRunResult toc = RunProgram("/usr/bin/env", {env, "dvdauthor", "-o", disc, "-T"}, folder);
  toc.Err = title.Err + toc.Err;
  return toc;
}

class DiscAuthoring : public testing::TestWithParam<TDiscCase> {};

}  // namespace

TEST_P(DiscAuthoring, TheDiscFileKeepsItsNormAndRatesAndTheAuthoringToolTakesIt) {
  LoadSystemLibraries();
  const TDiscCase& c = GetParam();
  const TDisc& disc = *c.Disc;
  const std::string name = CaseName(c);
  const std::string folder = ScratchFolder("-" + name);
  const std::string file = folder + "/" + name + ".mpg";

  // The disc tabs put the bit-rate boxes' values before the target, whose
  // own rates must win.
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), c.Input.Words.begin(), c.Input.Words.end());
  args.insert(args.end(), {file, "-b:a", "64k", "-b:v", "800k", "-target", c.Prefix + std::string(disc.Name), "-sn"});
  const TRunResult made = RunProgram(VCONV_PROGRAM, args, folder);
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  TDiscFile facts;
  ASSERT_NO_FATAL_FAILURE(ReadDiscFile(file, facts));
  EXPECT_EQ(StrFormat("%dx%d", facts.Width, facts.Height), c.Pal ? disc.PalSize : disc.NtscSize);
  EXPECT_EQ(av_cmp_q(facts.FrameRate, c.Pal ? AVRational{25, 1} : AVRational{30000, 1001}), 0)
      << facts.FrameRate.num << "/" << facts.FrameRate.den;
  EXPECT_EQ(facts.DeclaredVideoRate, disc.MaxVideoRate);
  EXPECT_EQ(facts.DeclaredBufferBits, disc.BufferBits);
  ASSERT_EQ(facts.Sound, c.Input.Sound);
  if (facts.Sound) {
    EXPECT_EQ(facts.AudioRate, disc.AudioRate);
  }
  if (!c.Input.Grainy) {
    EXPECT_LE(facts.VideoRate, static_cast<double>(disc.MaxVideoRate));
  } else {
    // A player's buffer fills at the maximum rate and holds no more than
    // its size: over the file, the video can exceed the maximum rate by no
    // more than one buffer, which a clip this short still shows (the
    // first pictures come from a filled buffer).
    EXPECT_LE(facts.VideoRate * facts.Seconds,
              static_cast<double>(disc.MaxVideoRate) * facts.Seconds + static_cast<double>(disc.BufferBits))
        << facts.VideoRate << " bit/s over " << facts.Seconds << " s";
  }
  std::printf("%s: video %.0f bit/s over %.3f s, at most %lld\n", name.c_str(), facts.VideoRate, facts.Seconds,
              static_cast<long long>(disc.MaxVideoRate));

  TRunResult authored;
  if (std::string(disc.Tool) == "dvdauthor") {
    authored = AuthorDvd(c.Pal ? "PAL" : "NTSC", file, folder + "/disc", folder);
    EXPECT_TRUE(fs::is_regular_file(folder + "/disc/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_GT(fs::file_size(folder + "/disc/VIDEO_TS/VTS_01_1.VOB"), 0u);
  } else {
    authored = RunProgram("/usr/bin/vcdimager",
                          {"-t", disc.Tool, "-c", folder + "/disc.cue", "-b", folder + "/disc.bin", file}, folder);
    EXPECT_GT(fs::file_size(folder + "/disc.bin"), 0u);
  }
  const std::string said = authored.Out + authored.Err;
  EXPECT_EQ(authored.ExitCode, 0) << said;
  EXPECT_NE(said.find(disc.Expected), std::string::npos) << said;
  if (std::string(disc.Tool) == "dvdauthor") {
    EXPECT_NE(said.find(StrFormat("Aspect ratio: %s", c.Aspect)), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
  EXPECT_EQ(said.find("aspect ratio was not autodetected"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscAuthoring, testing::ValuesIn(DiscCases()),
                         [](const testing::TestParamInfo<TDiscCase>& info) { return CaseName(info.param); });

// Clips of three shapes, rates and sound layouts joined on the DVD tab: one
// file in the disc's form from start to end, which the authoring tool takes
// as it takes a file of one clip.
TEST(DiscAuthoringJoin, ThreeClipsBecomeOneDvdFileTheAuthoringToolTakes) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const TRunResult made = RunProgram(VCONV_PROGRAM,
                                     {"convert", "--join", "--format", "DVD", "-o", folder, FixturePath(FixtureMp4),
                                      FixturePath(FixtureJoinWide), FixturePath(FixtureJoinTall)},
                                     folder);
  ASSERT_EQ(made.ExitCode, 0) << made.Err << made.Out;
  const std::string file = folder + "/testsrc_合并_pal 制试_dvd.mpg";
  TDiscFile facts;
  ASSERT_NO_FATAL_FAILURE(ReadDiscFile(file, facts));
  EXPECT_EQ(StrFormat("%dx%d", facts.Width, facts.Height), Dvd.PalSize);
  EXPECT_EQ(av_cmp_q(facts.FrameRate, AVRational{25, 1}), 0);
  EXPECT_TRUE(facts.Sound);
  EXPECT_NEAR(facts.Seconds, 4.0, 0.1);

  const TRunResult authored = AuthorDvd("PAL", file, folder + "/disc", folder);
  const std::string said = authored.Out + authored.Err;
  EXPECT_EQ(authored.ExitCode, 0) << said;
  EXPECT_TRUE(fs::is_regular_file(folder + "/disc/VIDEO_TS/VIDEO_TS.IFO"));
  EXPECT_NE(said.find("Aspect ratio: 4:3"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
  // The seams keep the sound's times rising.
  EXPECT_EQ(said.find("moves backwards"), std::string::npos) << said;
}
