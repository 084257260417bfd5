// A piece of a file: its times as typed, the ranges that make no piece, and
// a piece converted (or copied) by "vconv convert --start --end" and decoded
// back.
#include "Jobs/CutRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "MakeFixtures.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

TEST(CutRange, TimeTexts) {
  struct TCase {
    const char* Text;
    int64_t Us;  // -1: no time
  } const cases[] = {
      {"83.5", 83500000},        {"0", 0},
      {"1:23.5", 83500000},      {"00:01:23.500", 83500000},
      {"1:00:00", 3600000000LL}, {"2:03:04.005", 7384005000LL},
      {".25", 250000},           {"", -1},
      {"-1", -1},                {"1:60", -1},
      {"1.5:00", -1},            {"1:2:3:4", -1},
      {"12,5", -1},              {"1e3", -1},
      {"abc", -1},               {":", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<int64_t> us = ParseTimeText(c.Text);
    if (c.Us < 0)
      EXPECT_FALSE(us.has_value()) << *us;
    else
      EXPECT_EQ(us.value_or(-1), c.Us);
  }
  EXPECT_EQ(FormatTimeText(7384005000LL), "02:03:04.005");
  EXPECT_EQ(FormatTimeText(999600), "00:00:01.000");
  EXPECT_EQ(ParseTimeText(FormatTimeText(83456000)), 83456000);
}

TEST(CutRange, RangesThatMakeNoPiece) {
  const int64_t file = 10000000;  // 10 s at 25 pictures a second
  const AVRational rate{25, 1};
  struct TCase {
    TCutRange Range;
    bool Fits;
  } const cases[] = {
      {{0, -1}, true},
      {{2000000, 5000000}, true},
      {{9960000, -1}, true},         // the last picture
      {{5000000, 4000000}, false},   // end before start
      {{5000000, 5000000}, false},   // no length
      {{10000000, -1}, false},       // start at the end
      {{12000000, 13000000}, false}, // past the end
      {{2000000, 11000000}, false},  // end past the end
      {{2000000, 2030000}, false},   // shorter than a picture
      {{9990000, -1}, false},        // to the end, but shorter than a picture
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Range.StartUs) + ".." + std::to_string(c.Range.EndUs));
    EXPECT_EQ(CutRangeProblem(c.Range, file, rate).empty(), c.Fits) << CutRangeProblem(c.Range, file, rate);
  }
  // A file of unknown length is only checked against itself.
  EXPECT_EQ(CutRangeProblem({30000000, -1}, 0, rate), "");
  EXPECT_NE(CutRangeProblem({3000000, 2000000}, 0, AVRational{0, 1}), "");
}

// What a file's decoded streams show.
struct TDecodedFile {
  std::vector<int> Numbers;        // the number each picture shows, in order
  double FirstPictureS = NAN;      // time of the first picture
  double VideoS = 0;               // first picture to the end of the last
  double SoundS = 0;               // samples decoded over the rate
};

TDecodedFile DecodeFile(const std::string& path) {
  TDecodedFile decoded;
  AVFormatInputPtr ic = OpenMedia(path);
  if (!ic) return decoded;
  struct TStreamDecoder {
    AVCodecContextPtr Context;
    AVStream* Stream = nullptr;
  };
  std::vector<TStreamDecoder> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContextPtr context(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
    if (!context || lav::avcodec_parameters_to_context(context.get(), st->codecpar) < 0 ||
        lav::avcodec_open2(context.get(), codec, nullptr) < 0) {
      ADD_FAILURE() << "no decoder for stream " << i << " of " << path;
      return decoded;
    }
    decoders[i] = {std::move(context), st};
  }
  AVFramePtr frame(lav::av_frame_alloc());
  double lastPictureEnd = 0;
  const auto drain = [&](TStreamDecoder& d) {
    while (lav::avcodec_receive_frame(d.Context.get(), frame.get()) >= 0) {
      const double at = frame->best_effort_timestamp == AV_NOPTS_VALUE
                            ? NAN
                            : frame->best_effort_timestamp * av_q2d(d.Stream->time_base);
      if (d.Context->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (decoded.Numbers.empty()) decoded.FirstPictureS = at;
        decoded.Numbers.push_back(FixtureNumberOfPicture(*frame));
        // The pieces keep the input's rate.
        lastPictureEnd = at + 1.0 / FixtureFrameRate;
      } else if (d.Context->codec_type == AVMEDIA_TYPE_AUDIO) {
        decoded.SoundS += static_cast<double>(frame->nb_samples) / frame->sample_rate;
      }
      lav::av_frame_unref(frame.get());
    }
  };
  AVPacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    TStreamDecoder& d = decoders[static_cast<size_t>(pkt->stream_index)];
    if (lav::avcodec_send_packet(d.Context.get(), pkt.get()) >= 0) drain(d);
    lav::av_packet_unref(pkt.get());
  }
  for (TStreamDecoder& d : decoders)
    if (lav::avcodec_send_packet(d.Context.get(), nullptr) >= 0) drain(d);
  decoded.VideoS = lastPictureEnd - decoded.FirstPictureS;
  return decoded;
}

TEST(CutRange, ConvertedPieceStartsAtItsPictureAndLastsItsLength) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureNumberedMp4);
  // Neither end on a key picture: the pictures before the start must be
  // decoded and dropped, not shown.
  struct TCase {
    const char* Format;
    const char* Start;
    const char* End;
    int FirstPicture;
    int Pictures;
    bool Copy = false;
  } const cases[] = {
      {"MKV", "1.32", "00:00:02.520", 33, 30},
      {"MP4", "0:00:02.2", "3.08", 55, 22},
      {"AVI", "0", "0.6", 0, 15},
      // A copy begins at the key picture at or before the start (one every
      // 25 pictures) and ends at the end.
      {"MKV", "1.32", "2.52", 25, 38, true},
      {"MP4", "2.2", "3.08", 50, 27, true},
      {"AVI", "1", "1.6", 25, 15, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + (c.Copy ? " copied" : ""));
    const std::string out = ScratchFolder(c.Format);
    std::vector<std::string> args = {"convert", "--format", c.Format, "--start", c.Start, "--end", c.End, "-o",
                                     out, input};
    if (c.Copy) args.insert(args.begin() + 1, "--copy");
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    std::vector<std::string> outputs;
    for (const auto& entry : std::filesystem::directory_iterator(out))
      if (entry.path().filename().string().find("numbered") == 0) outputs.push_back(entry.path());
    ASSERT_EQ(outputs.size(), 1u);
    const TDecodedFile decoded = DecodeFile(outputs[0]);
    ASSERT_FALSE(decoded.Numbers.empty());
    EXPECT_EQ(decoded.Numbers.front(), c.FirstPicture);
    EXPECT_NEAR(decoded.FirstPictureS, 0.0, 1.0 / FixtureFrameRate);
    EXPECT_NEAR(static_cast<double>(decoded.Numbers.size()), c.Pictures, 1.0);
    for (size_t i = 1; i < decoded.Numbers.size(); ++i) ASSERT_EQ(decoded.Numbers[i], decoded.Numbers[i - 1] + 1) << i;
    const double length = static_cast<double>(c.Pictures) / FixtureFrameRate;
    // One picture more or less, with room for timestamps in milliseconds.
    EXPECT_NEAR(decoded.VideoS, length, 1.0 / FixtureFrameRate + 0.002);
    EXPECT_NEAR(decoded.SoundS, length, 0.040 + 1024.0 / FixtureSampleRate);
  }
}

TEST(CutRange, ConvertRefusesARangeThatMakesNoPiece) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureNumberedMp4);
  const std::string out = ScratchFolder();
  // Start past the 4-s file: skipped with the reason, nothing written.
  TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "--start", "5", "-o", out, input}, out);
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_NE(run.Out.find(input + ": skipped: 开始时间在文件结束"), std::string::npos) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(out + "/numbered_(new).mkv"));
  // The range against itself, and a time that is none: usage errors.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--start", "3", "--end", "2"}, {"--end", "1:75"}}) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", out, input});
    run = RunProgram(VCONV_PROGRAM, all, out);
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
  }
}

}  // namespace
