// Rewrapping instead of re-encoding: the copied packets are the input's, a
// stream the container cannot hold is encoded and the log says so, the key
// picture a copied piece begins at, and which files can be joined by copying.
#include "Jobs/StreamCopy.h"
#include "Jobs/TaskRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "Jobs/FileOptions.h"
#include "MakeFixtures.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// A packet as the file holds it: its payload and its presentation time.
struct TReadPacket {
  std::string Payload;
  double Seconds = 0;
  double DurationSeconds = 0;
};

// Each stream's packets in file order, keyed by codec so that the output's
// stream order does not matter.
std::map<AVCodecID, std::vector<TReadPacket>> ReadPackets(const std::string& path) {
  std::map<AVCodecID, std::vector<TReadPacket>> packets;
  AVFormatInputPtr ic = OpenMedia(path);
  if (!ic) {
    ADD_FAILURE() << "cannot open " << path;
    return packets;
  }
  AVPacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVStream* st = ic->streams[pkt->stream_index];
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    packets[st->codecpar->codec_id].push_back({std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size)),
                                               static_cast<double>(pts) * av_q2d(st->time_base),
                                               static_cast<double>(pkt->duration) * av_q2d(st->time_base)});
    lav::av_packet_unref(pkt.get());
  }
  return packets;
}

// The only output of a `vconv convert` into the folder, known by the tag
// of its name.
std::string OnlyOutput(const std::string& folder, const std::string& tag = "_(new)") {
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(tag) != std::string::npos) outputs.push_back(entry.path());
  EXPECT_EQ(outputs.size(), 1u) << folder;
  return outputs.empty() ? std::string() : outputs.front();
}

TProbeResult Probe(TFFDecoder& decoder, const char* fixture) {
  EXPECT_TRUE(decoder.LoadFile(FixturePath(fixture))) << decoder.LastErrMsg();
  return ProbeFile(decoder);
}

TEST(StreamCopy, CopiedPacketsAreTheInputs) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureMp4);
  const auto expected = ReadPackets(input);
  ASSERT_EQ(expected.size(), 2u);
  for (const char* format : {"MKV", "AVI", "MP4"}) {
    SCOPED_TRACE(format);
    const std::string out = ScratchFolder(format);
    const TRunResult run = RunProgram(VCONV_PROGRAM, {"convert", "--copy", "--format", format, "-o", out, input}, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    // Nothing is encoded, so nothing is said about encoding.
    EXPECT_EQ(run.Err.find("重新编码"), std::string::npos) << run.Err;
    const auto copied = ReadPackets(OnlyOutput(out));
    for (const auto& [codec, packets] : expected) {
      SCOPED_TRACE(lav::avcodec_get_name(codec));
      ASSERT_EQ(copied.count(codec), 1u);
      const std::vector<TReadPacket>& got = copied.at(codec);
      ASSERT_EQ(got.size(), packets.size());
      for (size_t i = 0; i < packets.size(); ++i) ASSERT_TRUE(got[i].Payload == packets[i].Payload) << "packet " << i;
    }
  }
}

// Alone or joined by copy, a stream the container cannot hold is encoded
// and the log says which and why.
TEST(StreamCopy, StreamTheContainerCannotHoldIsEncodedAndLogged) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureWav);
  struct TCase {
    std::vector<std::string> Args;
    const char* Tag;
    double Seconds;
  } const cases[] = {{{input}, "_(new)", 2.0}, {{"--join", input, input}, "_合并", 4.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    const std::string out = ScratchFolder(std::to_string(&c - cases));
    std::vector<std::string> args = {"convert", "--copy", "--format", "MP4", "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    EXPECT_NE(run.Err.find("tone.wav：第 0 路音频（pcm_s16le）不能直接复制：MP4 容器不能保存 pcm_s16le 编码，改用 aac "
                           "重新编码。"),
              std::string::npos)
        << run.Err;
    AVFormatInputPtr ic = OpenMedia(OnlyOutput(out, c.Tag));
    ASSERT_TRUE(ic);
    ASSERT_EQ(ic->nb_streams, 1u);
    EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_AAC);
    EXPECT_NEAR(static_cast<double>(ic->duration) / AV_TIME_BASE, c.Seconds, 0.1);
  }
}

TEST(StreamCopy, RoutesAndOptionText) {
  LoadSystemLibraries();
  TFFDecoder decoder;
  struct TCase {
    const char* Fixture;
    TOutputFormat Format;
    const char* Options;
  } const cases[] = {
      {FixtureMp4, ofMKV, " -map 0:0 -map 0:1 -c:0 copy -c:1 copy -sn -dn"},
      {FixtureMp4, ofMP4, " -map 0:0 -map 0:1 -c:0 copy -c:1 copy -movflags +faststart -sn -dn"},
      // PCM sound is foreign to MP4: the tab's encoder at the sound bit rate.
      {FixtureWav, ofMP4, " -map 0:0 -c:0 aac -b:0 64k -movflags +faststart -sn -dn"},
      // Listed by MP4, refused by its writer.
      {FixtureFlacMkv, ofMP4, " -map 0:0 -c:0 aac -b:0 64k -movflags +faststart -sn -dn"},
      {FixtureFlacMkv, ofMKV, " -map 0:0 -c:0 copy -sn -dn"},
      // Every sound stream, not only the first.
      {FixtureThreeStreamMkv, ofAVI, " -map 0:0 -map 0:1 -map 0:2 -c:0 copy -c:1 copy -c:2 copy -g 250 -sn -dn"},
      // The cover picture is no video to copy.
      {FixtureCoverMkv, ofMKV, " -map 0:0 -c:0 copy -sn -dn"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fixture) + " " + OutputFormatNames[c.Format]);
    const TProbeResult probe = Probe(decoder, c.Fixture);
    TOutputSettings settings;
    settings.Format = c.Format;
    settings.CopyStreams = true;
    // Settings that need encoding do not reach a copy.
    settings.FrameSize = 2;
    settings.Brightness = 30;
    EXPECT_EQ(BuildOutputOptions(settings, probe, [](const std::string&) { return false; }).Options, c.Options);
  }
  // A tab that does not offer it encodes as ever.
  TOutputSettings webm;
  webm.Format = ofWEBM;
  webm.CopyStreams = true;
  EXPECT_FALSE(CopiesStreams(webm));
  EXPECT_NE(BuildOutputOptions(webm, Probe(decoder, FixtureMp4)).Options.find("libvpx-vp9"), std::string::npos);
}

TEST(StreamCopy, SubtitlesKeptOrBurnedAreRefusedWithACopy) {
  LoadSystemLibraries();
  TFFDecoder decoder;
  const TProbeResult probe = Probe(decoder, FixtureSubtitleMkv);
  TOutputSettings settings;
  settings.CopyStreams = true;
  for (const TSubtitleMode mode : {sbKeep, sbBurn}) {
    SCOPED_TRACE(mode);
    TFileOptions options;
    options.Subtitles.Mode = mode;
    EXPECT_EQ(FileOptionsProblem(settings, options, probe).rfind("直接复制时不能保留或烧录字幕", 0), 0u);
  }
  EXPECT_EQ(FileOptionsProblem(settings, TFileOptions(), probe), "");
}

TEST(StreamCopy, CopyIsRefusedOnATabThatDoesNotOfferIt) {
  const std::string out = ScratchFolder();
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "--copy", "--format", "WEBM", "-o", out, FixturePath(FixtureMp4)}, out);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("--copy does not apply to WEBM (only to MKV, MP4 and AVI"), std::string::npos) << run.Err;
}

TEST(StreamCopy, KeyPictureAtOrBeforeTheStart) {
  LoadSystemLibraries();
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureNumberedMp4))) << decoder.LastErrMsg();
  // A key picture every second.
  struct TCase {
    int64_t StartUs;
    int64_t KeyUs;
  } const cases[] = {{0, 0}, {500000, 0}, {1000000, 1000000}, {1320000, 1000000}, {3960000, 3000000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.StartUs);
    const std::optional<int64_t> key = KeyPictureAtOrBefore(decoder, c.StartUs);
    ASSERT_TRUE(key);
    EXPECT_NEAR(static_cast<double>(*key), static_cast<double>(c.KeyUs), 1000.0);
  }
  // Sound alone: every packet is a start.
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureWav)));
  EXPECT_EQ(KeyPictureAtOrBefore(decoder, 700000), 700000);
}

TEST(StreamCopy, JoinByCopyNeedsTheSameCodecsAndParameters) {
  LoadSystemLibraries();
  TFFDecoder decoder;
  const TProbeResult mp4 = Probe(decoder, FixtureMp4);
  const TProbeResult again = Probe(decoder, FixtureMp4);
  const TProbeResult otherRate = Probe(decoder, FixtureMp4At30);
  const TProbeResult avi = Probe(decoder, FixtureAvi);
  EXPECT_TRUE(CanJoinByCopy({mp4, again, mp4}));
  EXPECT_TRUE(CanJoinByCopy({mp4}));
  EXPECT_FALSE(CanJoinByCopy({mp4, otherRate}));
  EXPECT_FALSE(CanJoinByCopy({mp4, avi}));
  EXPECT_EQ(CopyJoinProblem({mp4, avi}), "testsrc.avi 与 testsrc.mp4 的编码或参数不同，这些文件必须重新编码才能合并。");
}

}  // namespace

namespace {

// The input's packets of the codec whose times fall in [from, to).
std::vector<TReadPacket> PacketsBetween(const std::vector<TReadPacket>& packets, double from, double to) {
  std::vector<TReadPacket> kept;
  for (const TReadPacket& packet : packets)
    if (packet.Seconds >= from - 0.001 && packet.Seconds < to - 0.001) kept.push_back(packet);
  return kept;
}

// Where in the input the output's run of sound packets from `first` on
// begins: the payloads must follow the input's one after the other.
void ExpectRunOfInput(const std::vector<TReadPacket>& input, const std::vector<TReadPacket>& output, size_t first,
                      size_t count) {
  auto start = std::find_if(input.begin(), input.end(),
                            [&](const TReadPacket& packet) { return packet.Payload == output[first].Payload; });
  ASSERT_NE(start, input.end()) << "sound packet " << first << " is none of the input's";
  for (size_t i = 0; i < count && start + i != input.end(); ++i)
    ASSERT_TRUE(output[first + i].Payload == start[i].Payload) << "sound packet " << first + i;
}

}  // namespace

// The split files of one camera: three pieces of one H.264 file (a key
// picture a second, the pieces from 1.6 s, so each begins at the key
// picture at 1 s), joined without re-encoding. Every picture is the input's
// packet as it was, the pieces follow one another, and the pictures' times
// run on one frame apart across both seams.
TEST(StreamCopy, JoinByCopyKeepsThePacketsAndRunsOnAtTheSeams) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureNumberedMp4);
  const auto source = ReadPackets(input);
  for (const char* format : {"MP4", "MKV"}) {
    SCOPED_TRACE(format);
    const std::string out = ScratchFolder(format);
    const TRunResult run = RunProgram(VCONV_PROGRAM,
                                      {"convert", "--join", "--copy", "--format", format, "--start", "1.6", "--end",
                                       "2.6", "-o", out, input, input, input},
                                      out);
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    EXPECT_EQ(run.Err.find("重新编码"), std::string::npos) << run.Err;
    const auto joined = ReadPackets(OnlyOutput(out, "_合并"));

    const std::vector<TReadPacket> piece = PacketsBetween(source.at(AV_CODEC_ID_H264), 1.0, 2.6);
    ASSERT_EQ(piece.size(), 40u);
    const std::vector<TReadPacket>& pictures = joined.at(AV_CODEC_ID_H264);
    ASSERT_EQ(pictures.size(), 3 * piece.size());
    const double frame = 1.0 / FixtureFrameRate;
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(pictures[i].Payload == piece[i % piece.size()].Payload);
      ASSERT_NEAR(pictures[i].Seconds, pictures.front().Seconds + static_cast<double>(i) * frame, 0.002);
    }
    EXPECT_NEAR(pictures.front().Seconds, 0.0, 0.03);

    // The sound of each piece is the input's, and starts with its pictures.
    const std::vector<TReadPacket>& sound = joined.at(AV_CODEC_ID_AAC);
    for (int seam = 0; seam < 3; ++seam) {
      SCOPED_TRACE(seam);
      const double at = pictures.front().Seconds + seam * 40 * frame;
      const auto first = std::find_if(sound.begin(), sound.end(),
                                      [&](const TReadPacket& packet) { return packet.Seconds + 0.001 >= at; });
      ASSERT_NE(first, sound.end());
      EXPECT_LT(first->Seconds - at, 0.04);
      ExpectRunOfInput(source.at(AV_CODEC_ID_AAC), sound, static_cast<size_t>(first - sound.begin()), 40);
    }
  }
}

// Files whose codecs or parameters differ cannot be joined packet by packet:
// the line says so, and the files are re-encoded into one output of one
// rate that holds them both.
TEST(StreamCopy, JoinOfDifferentFilesIsReencodedAndSaysSo) {
  LoadSystemLibraries();
  const std::string out = ScratchFolder();
  const TRunResult run = RunProgram(VCONV_PROGRAM,
                                    {"convert", "--join", "--copy", "--format", "MKV", "-o", out,
                                     FixturePath(FixtureMp4), FixturePath(FixtureMp4At30)},
                                    out);
  ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
  EXPECT_NE(run.Err.find("直接复制：testsrc_30.mp4 与 testsrc.mp4 的编码或参数不同，这些文件必须重新编码才能合并。"),
            std::string::npos)
      << run.Err;
  const auto joined = ReadPackets(OnlyOutput(out, "_合并"));
  const auto first = ReadPackets(FixturePath(FixtureMp4));
  // Two seconds of each at the first file's 25 a second, made anew.
  const std::vector<TReadPacket>& pictures = joined.at(AV_CODEC_ID_H264);
  EXPECT_NEAR(static_cast<double>(pictures.size()), 2.0 * FixtureFrameCount, 2.0);
  EXPECT_FALSE(pictures.front().Payload == first.at(AV_CODEC_ID_H264).front().Payload);
}
