// The generated media read back through the libraries: what other tests
// assume about the fixtures holds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFLoad.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace {

// Returns the first stream of the given media type in stream order, or nullptr when the file has
// none; every caller asserts the result before using it.
const AVStream* StreamOfType(const AVFormatContext& input, AVMediaType type) {
  for (unsigned i = 0; i < input.nb_streams; ++i)
    if (input.streams[i]->codecpar->codec_type == type) return input.streams[i];
  return nullptr;
}

// Decodes every frame of the stream, in presentation order as the decoder
// gives it, and passes a copy of each on.
void DecodeStream(AVFormatContext& input, const AVStream& stream, const std::function<void(const AVFrame&)>& onFrame) {
  // A failed ASSERT in this void helper returns only from DecodeStream, and the test goes on with
  // whatever frames were already passed on.
  const AVCodec* codec = lav::avcodec_find_decoder(stream.codecpar->codec_id);
  ASSERT_NE(codec, nullptr);
  AVCodecContextPtr decoder(lav::avcodec_alloc_context3(codec));
  ASSERT_TRUE(decoder);
  ASSERT_GE(lav::avcodec_parameters_to_context(decoder.get(), stream.codecpar), 0);
  decoder->thread_count = 1;
  ASSERT_GE(lav::avcodec_open2(decoder.get(), codec, nullptr), 0);
  AVPacketPtr packet(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  // Pulls every frame the decoder has ready. EAGAIN means it wants another packet and EOF means it
  // is fully flushed. Each frame is unreferenced after the callback so the same AVFrame can be
  // refilled. An ASSERT here or in onFrame leaves only the lambda, not DecodeStream.
  auto drain = [&] {
    for (;;) {
      const int ret = lav::avcodec_receive_frame(decoder.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      ASSERT_GE(ret, 0);
      onFrame(*frame);
      lav::av_frame_unref(frame.get());
    }
  };
  int ret;
  // Packets of other streams are read and dropped. Every packet is unreferenced before the next
  // read reuses it.
  while ((ret = lav::av_read_frame(&input, packet.get())) >= 0) {
    if (packet->stream_index == stream.index) {
      ASSERT_GE(lav::avcodec_send_packet(decoder.get(), packet.get()), 0);
      drain();
    }
    lav::av_packet_unref(packet.get());
  }
  // Reading must stop at end of file; any other negative code counts as a failed read.
  EXPECT_EQ(ret, AVERROR_EOF);
  // A null packet puts the decoder into draining mode, so the final drain also returns the frames
  // it was still holding back.
  ASSERT_GE(lav::avcodec_send_packet(decoder.get(), nullptr), 0);
  drain();
}

// Converts a timestamp to seconds; for example, 50 in a time base of 1/25 gives 2.0.
double Seconds(int64_t value, AVRational timeBase) { return static_cast<double>(value) * av_q2d(timeBase); }

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MakeFixtures, FilesHoldTheDescribedStreams) {
  LoadSystemLibraries();
  struct TCase {
    const char* File;
    AVCodecID Video;
    AVCodecID Audio;
  };
  const TCase cases[] = {
      {FixtureAvi, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2},
      {FixtureUnicodeAvi, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP2},
      {FixtureMp4, AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
      {FixtureWav, AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE},
      {FixturePng, AV_CODEC_ID_PNG, AV_CODEC_ID_NONE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    AVFormatInputPtr input = OpenMedia(FixturePath(c.File));
    ASSERT_TRUE(input);
    // The stream count must equal the number of codecs that are not NONE, so the WAV and PNG
    // fixtures each hold exactly one stream.
    EXPECT_EQ(input->nb_streams, (c.Video != AV_CODEC_ID_NONE) + (c.Audio != AV_CODEC_ID_NONE));
    // PNG is a single still picture, so frame rate and duration are checked only for the
    // moving-video fixtures.
    const bool moving = c.Video != AV_CODEC_ID_NONE && c.Video != AV_CODEC_ID_PNG;
    if (c.Video != AV_CODEC_ID_NONE) {
      const AVStream* video = StreamOfType(*input, AVMEDIA_TYPE_VIDEO);
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->codecpar->codec_id, c.Video);
      EXPECT_EQ(video->codecpar->width, FixtureWidth);
      EXPECT_EQ(video->codecpar->height, FixtureHeight);
      if (moving) {
        EXPECT_EQ(av_q2d(video->avg_frame_rate), FixtureFrameRate);
        EXPECT_NEAR(Seconds(video->duration, video->time_base), 2.0, 0.05);
      }
    }
    if (c.Audio != AV_CODEC_ID_NONE) {
      const AVStream* audio = StreamOfType(*input, AVMEDIA_TYPE_AUDIO);
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->codecpar->codec_id, c.Audio);
      EXPECT_EQ(audio->codecpar->sample_rate, FixtureSampleRate);
      EXPECT_EQ(audio->codecpar->ch_layout.nb_channels, FixtureChannels);
      EXPECT_NEAR(Seconds(audio->duration, audio->time_base), 2.0, 0.1);
    }
  }
  // The Unicode-named AVI must be byte-identical to the plain one; only its name differs.
  EXPECT_EQ(FileBytes(FixturePath(FixtureUnicodeAvi)), FileBytes(FixturePath(FixtureAvi)));
}

// Every picture arrives, in order, with the bar where the pattern put it.
TEST(MakeFixtures, VideoShowsTheMovingBarInEveryPicture) {
  LoadSystemLibraries();
  for (const char* file : {FixtureAvi, FixtureMp4}) {
    SCOPED_TRACE(file);
    AVFormatInputPtr input = OpenMedia(FixturePath(file));
    ASSERT_TRUE(input);
    const AVStream* video = StreamOfType(*input, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    int count = 0;
    // AV_NOPTS_VALUE marks "no picture yet", so the first picture skips the increasing-timestamp
    // check.
    int64_t lastPts = AV_NOPTS_VALUE;
    DecodeStream(*input, *video, [&](const AVFrame& frame) {
      ASSERT_EQ(frame.format, AV_PIX_FMT_YUV420P);
      const int64_t pts = frame.best_effort_timestamp;
      if (lastPts != AV_NOPTS_VALUE) {
        EXPECT_GT(pts, lastPts);
      }
      lastPts = pts;
      // Turns the timestamp into a picture number counted from the stream start. For example, at
      // 25 fps a picture 0.4 s after start_time gives 10, which must equal count, so no picture
      // may be dropped, repeated or reordered.
      const int index = static_cast<int>(std::lround(Seconds(pts, video->time_base) * FixtureFrameRate)) -
                        static_cast<int>(std::lround(Seconds(video->start_time, video->time_base) * FixtureFrameRate));
      EXPECT_EQ(index, count);
      // The middle row, where the gradient stays darker than the white bar and
      // the square never meets either probe.
      const int barX = (count * 8) % FixtureWidth + 4;
      const int y = FixtureHeight / 2;
      // The probe sits 4 pixels into the bar, which moves 8 pixels per picture and wraps at the
      // width. The second probe is half a width further along: with a width of 320, picture 3
      // probes x 28 and 188.
      const uint8_t onBar = frame.data[0][y * frame.linesize[0] + barX];
      const uint8_t besideBar = frame.data[0][y * frame.linesize[0] + (barX + FixtureWidth / 2) % FixtureWidth];
      EXPECT_GT(onBar, 200) << "picture " << count;
      EXPECT_LT(besideBar, 200) << "picture " << count;
      ++count;
    });
    EXPECT_EQ(count, FixtureFrameCount);
  }
}

// PCM keeps the generated samples exactly: the tone, its length and both channels.
TEST(MakeFixtures, WavHoldsTheExactTone) {
  LoadSystemLibraries();
  AVFormatInputPtr input = OpenMedia(FixturePath(FixtureWav));
  ASSERT_TRUE(input);
  const AVStream* audio = StreamOfType(*input, AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(audio, nullptr);
  int64_t position = 0;
  int mismatches = 0;
  DecodeStream(*input, *audio, [&](const AVFrame& frame) {
    ASSERT_EQ(frame.format, AV_SAMPLE_FMT_S16);
    // S16 is interleaved, so frame i holds its two channel samples at 2i and 2i+1.
    const auto* samples = reinterpret_cast<const int16_t*>(frame.data[0]);
    for (int i = 0; i < frame.nb_samples; ++i, ++position) {
      // Position counts samples across frames, so the phase continues from one frame to the next.
      // The expected value is a half-scale sine, which is 0 at position 0.
      const double phase = 2.0 * M_PI * FixtureToneHz * static_cast<double>(position) / FixtureSampleRate;
      const long expected = std::lround(0.5 * std::sin(phase) * 32767.0);
      // Each bool adds 0 or 1, so a position where either channel differs counts once.
      mismatches += samples[2 * i] != expected || samples[2 * i + 1] != expected;
    }
  });
  EXPECT_EQ(position, FixtureSampleCount);
  EXPECT_EQ(mismatches, 0);
}
