// Several files into one: the output's name and form, and joined files
// decoded back with their seams checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFDecode.h"
#include "FFEncode.h"
#include "Jobs/TaskRecords.h"
#include "MakeFixtures.h"
#include "MediaProbe.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

TEST(JoinPlan, NamedAfterTheFirstFileAndNumberedWhenTaken) {
  TOutputSettings settings;
  settings.OutputFolder = "/out/";
  struct TCase {
    TOutputFormat Format;
    std::set<std::string> Taken;
    const char* Name;
  } const cases[] = {
      {ofMP4, {}, "/out/a_合并.mp4"},
      {ofMP4, {"/out/a_合并.mp4"}, "/out/a_合并_1.mp4"},
      {ofMKV, {"/out/a_合并.mkv", "/out/a_合并_1.mkv"}, "/out/a_合并_2.mkv"},
      {ofDVD, {}, "/out/a_合并_pal 制试_dvd.mpg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    settings.Format = c.Format;
    settings.TVNorm = 1;
    EXPECT_EQ(JoinedOutputFileName(settings, "/in/a.avi", [&](const std::string& n) { return c.Taken.count(n) != 0; }),
              c.Name);
  }
  // A name taken while the output was written: the series goes on.
  EXPECT_EQ(NextJoinedName("/out/a_合并.mp4"), "/out/a_合并_1.mp4");
  EXPECT_EQ(NextJoinedName("/out/a_合并_7_pal 制试_dvd.mpg"), "/out/a_合并_8_pal 制试_dvd.mpg");
}

TEST(JoinPlan, FormFromThePanelElseTheFirstFile) {
  TProbeResult first;
  first.VideoStreamIndex = 0;
  first.VideoWidth = 320;
  first.VideoHeight = 240;
  first.VideoFrameRate = AVRational{25, 1};
  struct TCase {
    TOutputFormat Format;
    int FrameSize;  // in FrameSizeItems
    int FrameRate;  // in FrameRateItems
    int Width, Height;
    AVRational Rate;
    const char* DiscAspect;
  } const cases[] = {
      {ofMP4, 0, 0, 320, 240, {25, 1}, ""},
      {ofMKV, 2, 4, 480, 272, {30, 1}, ""},
      // A disc keeps its own size and rate; the shape is the first file's.
      {ofDVD, 2, 4, 768, 576, {0, 1}, "4:3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Width);
    TOutputSettings settings;
    settings.Format = c.Format;
    settings.FrameSize = c.FrameSize;
    settings.FrameRate = c.FrameRate;
    const TJoinForm form = JoinFormFor(settings, first);
    EXPECT_EQ(form.Width, c.Width);
    EXPECT_EQ(form.Height, c.Height);
    EXPECT_EQ(av_cmp_q(form.FrameRate, c.Rate), 0);
    EXPECT_EQ(form.DiscAspect, c.DiscAspect);
  }
}

// What a joined file decodes to.
struct TDecoded {
  struct TPicture {
    double At;
    char Kind;  // 'P' pattern, 'W' wide clip (bars above and below), 'T' tall clip (bars at the sides)
    int WhiteRows, WhiteColumns;  // through the middle
    int Number;                   // of a numbered picture, else -1
  };
  std::vector<TPicture> Pictures;
  // The loudness of each 10 ms of the first channel, and how often its
  // sign changes then (a tone's pitch).
  std::vector<std::pair<double, double>> Loudness;
  std::vector<std::pair<double, int>> Crossings;
  int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
};

TDecoded::TPicture ClassifyPicture(const AVFrame& f, double at) {
  TDecoded::TPicture picture{at, 'P', 0, 0, FixtureNumberOfPicture(f)};
  for (int y = 0; y < f.height; ++y) picture.WhiteRows += Luma(f, f.width / 2, y) > 200;
  for (int x = 0; x < f.width; ++x) picture.WhiteColumns += Luma(f, x, f.height / 2) > 200;
  const bool blackTop = Luma(f, f.width / 2, 4) < 40;
  const bool blackSide = Luma(f, 4, f.height / 2) < 40;
  const bool whiteMiddle = Luma(f, f.width / 2, f.height / 2) > 200;
  if (whiteMiddle && blackTop && !blackSide) picture.Kind = 'W';
  if (whiteMiddle && blackSide && !blackTop) picture.Kind = 'T';
  return picture;
}

TDecoded DecodeJoined(const std::string& path) {
  TDecoded decoded;
  AVFormatInputPtr ic = OpenMedia(path);
  if (!ic) return decoded;
  std::vector<AVCodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
    decoders[i].reset(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
    if (!decoders[i] || lav::avcodec_parameters_to_context(decoders[i].get(), par) < 0 ||
        lav::avcodec_open2(decoders[i].get(), codec, nullptr) < 0) {
      ADD_FAILURE() << "no decoder for stream " << i;
      return decoded;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      decoded.Width = par->width;
      decoded.Height = par->height;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      decoded.SampleRate = par->sample_rate;
      decoded.Channels = par->ch_layout.nb_channels;
    }
  }
  AVFramePtr frame(lav::av_frame_alloc());
  const auto drain = [&](unsigned index) {
    AVCodecContext* dec = decoders[index].get();
    const AVRational tb = ic->streams[index]->time_base;
    while (lav::avcodec_receive_frame(dec, frame.get()) >= 0) {
      const double at = static_cast<double>(frame->best_effort_timestamp) * av_q2d(tb);
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        decoded.Pictures.push_back(ClassifyPicture(*frame, at));
      } else if (dec->codec_type == AVMEDIA_TYPE_AUDIO && frame->format == AV_SAMPLE_FMT_FLTP) {
        const int chunk = frame->sample_rate / 100;
        const float* samples = reinterpret_cast<const float*>(frame->data[0]);
        for (int start = 0; start + chunk <= frame->nb_samples; start += chunk) {
          double sum = 0;
          int crossings = 0;
          for (int i = start; i < start + chunk; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
            crossings += i > start && (samples[i - 1] < 0) != (samples[i] < 0);
          }
          const double chunkAt = at + static_cast<double>(start) / frame->sample_rate;
          decoded.Loudness.emplace_back(chunkAt, std::sqrt(sum / chunk));
          decoded.Crossings.emplace_back(chunkAt, crossings);
        }
      }
      lav::av_frame_unref(frame.get());
    }
  };
  AVPacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const unsigned index = static_cast<unsigned>(pkt->stream_index);
    if (lav::avcodec_send_packet(decoders[index].get(), pkt.get()) >= 0) drain(index);
    lav::av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (lav::avcodec_send_packet(decoders[i].get(), nullptr) >= 0) drain(i);
  std::sort(decoded.Pictures.begin(), decoded.Pictures.end(),
            [](const auto& a, const auto& b) { return a.At < b.At; });
  return decoded;
}

// The pictures follow one another a frame apart: no gap, no two at once.
void ExpectEvenPictures(const TDecoded& decoded, double frameS) {
  std::string times;
  for (size_t i = 0; i < decoded.Pictures.size(); ++i)
    times += StrFormat(" %.3f%c%d", decoded.Pictures[i].At, decoded.Pictures[i].Kind, decoded.Pictures[i].Number);
  SCOPED_TRACE(times);
  for (size_t i = 1; i < decoded.Pictures.size(); ++i) {
    const double step = decoded.Pictures[i].At - decoded.Pictures[i - 1].At;
    ASSERT_GT(step, 0.0) << "picture " << i;
    ASSERT_LE(step, frameS + 0.002) << "picture " << i << " of " << decoded.Pictures.size() << " at "
                                    << decoded.Pictures[i].At << ", the first at " << decoded.Pictures[0].At;
  }
}

// Time of the first picture of that kind, and of the first 10 ms at or
// after `from` whose loudness is on that side of the limit.
double FirstPicture(const TDecoded& decoded, char kind) {
  for (const auto& picture : decoded.Pictures)
    if (picture.Kind == kind) return picture.At;
  return NAN;
}
double FirstSound(const TDecoded& decoded, double from, bool loud) {
  for (const auto& [at, level] : decoded.Loudness)
    if (at >= from && (loud ? level > 0.15 : level < 0.05)) return at;
  return NAN;
}

TEST(JoinPlan, ThreeShapesRatesAndSoundsPlayStraightThrough) {
  LoadSystemLibraries();
  const std::string out = ScratchFolder();
  const std::string first = FixturePath(FixtureMp4);
  const TRunResult run = RunProgram(
      VCONV_PROGRAM,
      {"convert", "--join", "--format", "MP4", "--report", out + "/report.json", "-o", out, first,
       FixturePath(FixtureJoinWide), FixturePath(FixtureJoinTall)},
      out);
  ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
  for (const char* name : {FixtureMp4, FixtureJoinWide, FixtureJoinTall})
    EXPECT_NE(run.Out.find(std::string(name) + ": completed"), std::string::npos) << run.Out;
  const std::string joined = out + "/testsrc_合并.mp4";
  ASSERT_TRUE(std::filesystem::is_regular_file(joined));
  // The report has every joined file, in order, each with the one output.
  const std::string report = ReadFile(out + "/report.json");
  size_t at = 0;
  for (const char* name : {FixtureMp4, FixtureJoinWide, FixtureJoinTall}) {
    at = report.find("{\"input\": \"" + FixturePath(name) + "\", \"output\": \"" + joined +
                         "\", \"outcome\": \"completed\"",
                     at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << report;
  }

  const TDecoded decoded = DecodeJoined(joined);
  // The first file's form throughout.
  EXPECT_EQ(decoded.Width, FixtureWidth);
  EXPECT_EQ(decoded.Height, FixtureHeight);
  EXPECT_EQ(decoded.SampleRate, FixtureSampleRate);
  EXPECT_EQ(decoded.Channels, FixtureChannels);
  const double frameS = 1.0 / FixtureFrameRate;
  ASSERT_FALSE(decoded.Pictures.empty());
  ExpectEvenPictures(decoded, frameS);
  EXPECT_NEAR(decoded.Pictures.back().At + frameS - decoded.Pictures.front().At, 4.0, 2 * frameS);

  // In order, each clip for its length.
  std::string kinds;
  for (const auto& picture : decoded.Pictures)
    if (kinds.empty() || kinds.back() != picture.Kind) kinds += picture.Kind;
  EXPECT_EQ(kinds, "PWT");
  const double wideAt = FirstPicture(decoded, 'W');
  const double tallAt = FirstPicture(decoded, 'T');
  EXPECT_NEAR(wideAt, 2.0, 2 * frameS);
  // The wide clip's pictures run from 22 ms to 1.055 s of it.
  EXPECT_NEAR(tallAt - wideAt, 1.055, 2 * frameS);

  // Padded, not stretched: the white keeps each clip's shape.
  for (const auto& picture : decoded.Pictures) {
    if (picture.Kind == 'W') {
      ASSERT_NEAR(picture.WhiteRows, FixtureWidth * FixtureJoinWideHeight / FixtureJoinWideWidth, 4) << picture.At;
    } else if (picture.Kind == 'T') {
      ASSERT_NEAR(picture.WhiteColumns, FixtureHeight * FixtureJoinTallWidth / FixtureJoinTallHeight, 4) << picture.At;
    }
  }

  // The sound changes with the pictures: tone, silence, tone.
  EXPECT_NEAR(FirstSound(decoded, 0.5, false), wideAt, 0.040);
  EXPECT_NEAR(FirstSound(decoded, wideAt + 0.2, true), tallAt, 0.040);
}

// The numbers of the pictures, in order.
std::vector<int> Numbers(const TDecoded& decoded) {
  std::vector<int> numbers;
  for (const auto& picture : decoded.Pictures) numbers.push_back(picture.Number);
  return numbers;
}

std::vector<int> NumberRun(int from, int count) {
  std::vector<int> run;
  for (int i = 0; i < count; ++i) run.push_back(from + i);
  return run;
}

TProbeResult Probed(TFFEncoder& encoder, const std::string& input) {
  TProbeResult probe;
  EXPECT_TRUE(encoder.Decoder().LoadFile(input)) << encoder.Decoder().LastErrMsg();
  probe = ProbeFile(encoder.Decoder());
  encoder.Decoder().CloseFile();
  return probe;
}

// Runs the joined task as the window does; a failure says why.
void ConvertJoined(TFFEncoder& encoder, TJoinRecords& records) {
  const int task = encoder.AddTask(records.Inputs[0].FileName, &records.Inputs[0]);
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  for (size_t i = 1; i < records.Inputs.size(); ++i)
    ASSERT_EQ(encoder.AddInput(task, records.Inputs[i].FileName, &records.Inputs[i]), static_cast<int>(i))
        << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, records.Output.FileName, &records.Output), 0) << encoder.LastErrMsg();
  bool failed = true;
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex == task) failed = info.Failed || !info.Completed;
  };
  encoder.StartTask(0);
  ASSERT_FALSE(failed);
}

TEST(JoinPlan, EachInputKeepsItsOwnPiece) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureNumberedMp4);
  TFFEncoder encoder;
  ASSERT_TRUE(encoder.LoadAVLib(""));
  const TProbeResult probe = Probed(encoder, input);
  // Neither piece starts on a key picture.
  std::vector<TJoinInput> inputs = {{probe, {}}, {probe, {}}, {probe, {}}};
  inputs[0].Options.Cut = {1320000, 2520000};
  inputs[1].Options.Cut = {200000, 1000000};
  inputs[2].Options.Cut = {3600000, -1};

  TOutputSettings settings;
  settings.OutputFolder = ScratchFolder();
  ASSERT_EQ(JoinProblem(settings, inputs), "");
  TJoinRecords records = BuildJoinRecords(settings, inputs);
  EXPECT_EQ(records.LengthUs, 1200000 + 800000 + 400000);
  ASSERT_NO_FATAL_FAILURE(ConvertJoined(encoder, records));

  const TDecoded decoded = DecodeJoined(records.Output.FileName);
  std::vector<int> expected = NumberRun(33, 30);
  for (const std::vector<int>& more : {NumberRun(5, 20), NumberRun(90, 10)}) expected.insert(expected.end(), more.begin(), more.end());
  // One picture more or less at a seam.
  const std::vector<int> numbers = Numbers(decoded);
  std::vector<int> distinct;
  std::unique_copy(numbers.begin(), numbers.end(), std::back_inserter(distinct));
  EXPECT_EQ(distinct, expected);
  EXPECT_NEAR(static_cast<double>(numbers.size()), static_cast<double>(expected.size()), 2.0);
  ExpectEvenPictures(decoded, 1.0 / FixtureFrameRate);
}

// Each file of a join gives the sound track chosen for it: the first its
// English tone (440 Hz), the second its Chinese one (880 Hz).
TEST(JoinPlan, EachInputKeepsItsOwnSoundTrack) {
  LoadSystemLibraries();
  TFFEncoder encoder;
  ASSERT_TRUE(encoder.LoadAVLib(""));
  const TProbeResult probe = Probed(encoder, FixturePath(FixtureTwoLanguageMkv));
  std::vector<TJoinInput> inputs = {{probe, {}}, {probe, {}}};
  inputs[0].Options.SoundTrack = 1;
  inputs[1].Options.SoundTrack = 2;
  TOutputSettings settings;
  settings.Format = ofMP4;
  settings.OutputFolder = ScratchFolder();
  ASSERT_EQ(JoinProblem(settings, inputs), "");
  TJoinRecords records = BuildJoinRecords(settings, inputs);
  ASSERT_NO_FATAL_FAILURE(ConvertJoined(encoder, records));

  const TDecoded decoded = DecodeJoined(records.Output.FileName);
  EXPECT_EQ(decoded.Channels, 2) << "the first file's track sets the form";
  const auto crossingsPer10Ms = [&](double from, double to) {
    double sum = 0;
    int chunks = 0;
    for (const auto& [at, crossings] : decoded.Crossings)
      if (at >= from && at < to) {
        sum += crossings;
        ++chunks;
      }
    return chunks ? sum / chunks : NAN;
  };
  // A tone of f Hz changes sign 2f times a second.
  EXPECT_NEAR(crossingsPer10Ms(0.2, 0.8), 8.8, 1.5);
  EXPECT_NEAR(crossingsPer10Ms(1.2, 1.8), 17.6, 1.5);
}

TEST(JoinPlan, FilesThatCannotBeJoinedAreRefusedInTheUsersWords) {
  TProbeResult video;
  video.FileName = "/in/a.mp4";
  video.VideoStreamIndex = 0;
  TProbeResult sound;
  sound.FileName = "/in/b.wav";
  TOutputSettings settings;
  EXPECT_EQ(JoinProblem(settings, {{video, {}}, {sound, {}}}), "无法合并：a.mp4 有画面而 b.wav 没有");
  EXPECT_EQ(JoinProblem(settings, {{video, {}}, {video, {}}}), "");
  // What has no place in one set of streams; a file's own text subtitles
  // and one sound track of its own do.
  TProbeResult tracks = video;
  tracks.SubtitleTracks = {{1, "dvd_subtitle", "", true}, {2, "subrip", "chi", false}};
  tracks.SoundTracks = {{3, "eng", "aac", 2, true}, {4, "chi", "aac", 1, false}};
  const auto with = [](TSubtitleMode mode, int subtitleTrack, int soundTrack) {
    TFileOptions options;
    options.Subtitles.Mode = mode;
    options.Subtitles.Track = subtitleTrack;
    options.SoundTrack = soundTrack;
    return options;
  };
  const struct {
    TFileOptions Options;
    const char* Problem;
  } cases[] = {
      {with(sbKeep, -1, SoundTrackDefault), "a.mp4: 合并时不能保留字幕轨，请把这个文件的字幕改为“无字幕”或“烧录到画面”。"},
      {with(sbBurn, 0, SoundTrackDefault), "a.mp4: 合并时只能烧录文字字幕：请为这个文件选文字字幕轨或字幕文件，或改为“无字幕”。"},
      {with(sbNone, -1, SoundTrackAll), "a.mp4: 合并时每个文件只能保留一个音轨，请为这个文件选一个音轨。"},
      {with(sbBurn, 1, 2), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Problem);
    EXPECT_EQ(JoinProblem(settings, {{video, {}}, {tracks, c.Options}}), c.Problem);
  }
  settings.Format = ofMP3;
  EXPECT_EQ(JoinProblem(settings, {{video, {}}, {sound, {}}}), "");
  // One pass cannot keep to a size; a copy has no rate to keep.
  settings.Format = ofMKV;
  settings.VideoRateMode = vrmTargetSize;
  EXPECT_EQ(JoinProblem(settings, {{video, {}}, {video, {}}}),
            "合并成一个文件时不能按“大小”转换：请改用“码率”或“质量”，或者不合并、逐个文件按大小转换。");
  settings.CopyStreams = true;
  EXPECT_EQ(JoinProblem(settings, {{video, {}}, {video, {}}}), "");
}

}  // namespace

namespace {

// What vconv convert --join says before it converts, and when it cannot.
TEST(JoinPlan, ConvertJoinPlansOneOutputOrSaysWhyNot) {
  LoadSystemLibraries();
  const std::string out = ScratchFolder();
  const std::string first = FixturePath(FixtureMp4);
  const std::string second = FixturePath(FixtureJoinWide);
  TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "--join", "--print-options", "-o", out, first, second}, out);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("input: " + first + "\ninput: " + second + "\noutput: " + out + "/testsrc_合并.mkv\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find(" -vsync 1 -r 25"), std::string::npos) << run.Out;

  // Burning: only the file with subtitles of its own draws them; keeping
  // tracks is refused.
  const std::string withText = FixturePath(FixtureTextSubtitleMkv);
  run = RunProgram(VCONV_PROGRAM, {"convert", "--join", "--subtitles", "burn", "--print-options", "-o", out, first, withText},
                   out);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("picture filters: " + withText + ": subtitles=filename="), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("picture filters: " + first), std::string::npos) << run.Out;
  run = RunProgram(VCONV_PROGRAM, {"convert", "--join", "--subtitles", "keep", "--print-options", "-o", out, first, withText},
                   out);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Out.find("skipped: testsrc.mp4: 合并时不能保留字幕轨"), std::string::npos) << run.Out;

  // A file that does not open: nothing is joined, each file says why.
  const std::string missing = out + "/missing.mp4";
  run = RunProgram(VCONV_PROGRAM, {"convert", "--join", "-o", out, first, missing}, out);
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  for (const std::string& file : {first, missing})
    EXPECT_NE(run.Out.find(file + ": skipped: " + missing + ": "), std::string::npos) << run.Out;
  EXPECT_FALSE(std::filesystem::exists(out + "/testsrc_合并.mkv"));
}

}  // namespace
