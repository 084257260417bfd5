#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFmpegOpt/OutputTarget.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class InputFilesTest : public testing::Test {
protected:
  void SetUp() override { LoadSystemLibraries(); }
};

// The working folder of the test for the scope: dumped attachments land there.
class TWorkingFolder {
public:
  explicit TWorkingFolder(const std::string& folder) : FOld(fs::current_path()) { fs::current_path(folder); }
  ~TWorkingFolder() { fs::current_path(FOld); }

private:
  fs::path FOld;
};

// Runs an opening in a thread of its own, so that a broken time-out shows
// as a failed expectation instead of a test that never ends. The unblock
// action must make a hung opening end (a writer for a pipe, a stop).
class TBackgroundOpen {
public:
  TBackgroundOpen(TInputs& inputs, std::string file, std::function<void()> unblock)
      : FUnblock(std::move(unblock)), FStart(std::chrono::steady_clock::now()) {
    FThread = std::thread([this, &inputs, file] {
      FResult = inputs.Open(file);
      FElapsed = std::chrono::steady_clock::now() - FStart;
      FDone = true;
    });
  }
  ~TBackgroundOpen() { Wait(); }
  // Waits generously; true when the opening ended by itself.
  bool Wait() {
    if (!FThread.joinable()) return FEndedByItself;
    FEndedByItself = WaitFor([this] { return FDone.load(); }, 20s);
    if (!FEndedByItself) FUnblock();
    FThread.join();
    return FEndedByItself;
  }
  int Result() const { return FResult; }
  double Seconds() const { return std::chrono::duration<double>(FElapsed).count(); }

private:
  std::function<void()> FUnblock;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::duration FElapsed{};
  std::thread FThread;
  std::atomic<bool> FDone{false};
  bool FEndedByItself = false;
  int FResult = 0;
};

// A TCP listener on 127.0.0.1 that accepts connections and never sends a
// byte; it closes everything when stopped or after 20 s.
class TSilentServer {
public:
  TSilentServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&address), length), 0) << strerror(errno);
    EXPECT_EQ(::listen(FListener, 4), 0) << strerror(errno);
    EXPECT_EQ(::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TSilentServer() { Stop(); }

  std::string Url() const { return StrFormat("tcp://127.0.0.1:%d", FPort); }
  bool Accepted() const { return FAccepted > 0; }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListener >= 0) ::close(FListener);
    FListener = -1;
  }

private:
  void Serve() {
    std::vector<int> connections;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!FStop && std::chrono::steady_clock::now() < end) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          connections.push_back(fd);
          ++FAccepted;
        }
      }
    }
    for (int fd : connections) ::close(fd);
  }

  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
};

// Lets an opening stuck on a pipe go on: a writer comes and leaves.
void ReleasePipe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

double Seconds(int64_t microseconds) { return static_cast<double>(microseconds) / 1e6; }

}  // namespace

// Every stream of every file is one record, file after file; each file
// knows its slice, and each stream its file and its own library stream.
TEST_F(InputFilesTest, FilesAndStreamsAreNumberedInOpeningOrder) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureThreeStreamMkv)), 1) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.InputFiles().size(), 2u);
  ASSERT_EQ(inputs.Task.InputStreams().size(), 5u);

  EXPECT_EQ(inputs.File(0).first_stream, 0);
  EXPECT_EQ(inputs.File(0).stream_count, 2);
  EXPECT_EQ(inputs.File(1).first_stream, 2);
  EXPECT_EQ(inputs.File(1).stream_count, 3);
  AVFormatContext* second = inputs.File(1).format_ctx.get();
  EXPECT_EQ(inputs.Stream(4).file_index, 1);
  EXPECT_EQ(inputs.Stream(4).stream, second->streams[2]);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");

  // The relation check notices a stream that claims another file.
  inputs.Stream(3).file_index = 0;
  EXPECT_NE(TEngineTestAccess::CheckRecords(inputs.Task), "");
  inputs.Stream(3).file_index = 1;

  // A later file's failure leaves the earlier ones as they were.
  EXPECT_LT(inputs.Open(FixturePath("missing.mkv")), 0);
  EXPECT_EQ(inputs.Task.InputStreams().size(), 5u);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
}

// An input device has no file behind it; its streams are records all the
// same. (One source per input: the device of this library generation loses
// a frame when a graph with several outputs is closed after probing.)
TEST_F(InputFilesTest, DeviceInputsOpenWithoutAFile) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open("testsrc=d=2:s=320x240:r=25", " -f lavfi"), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open("sine=f=440:d=2", " -f lavfi"), 1) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.InputStreams().size(), 2u);
  EXPECT_EQ(inputs.Stream(0).stream->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(inputs.Stream(0).dec_ctx->width, 320);
  EXPECT_EQ(inputs.Stream(1).stream->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_NE(inputs.Stream(1).decoder, nullptr);
  EXPECT_FALSE(inputs.File(0).fifo);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
}

// The decoder context is the task's own, made from the probed parameters:
// nothing is demuxed or decoded until an output asks for the stream.
TEST_F(InputFilesTest, StreamsGetTheirDecoderAndDecoderContext) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.InputStreams().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TInputStream& ist = inputs.Stream(i);
    const AVCodecParameters* par = ist.stream->codecpar;
    ASSERT_NE(ist.decoder, nullptr);
    EXPECT_EQ(ist.decoder->id, par->codec_id);
    ASSERT_TRUE(ist.dec_ctx);
    EXPECT_EQ(ist.dec_ctx->codec_id, par->codec_id);
    EXPECT_EQ(ist.dec_ctx->codec_type, par->codec_type);
    EXPECT_EQ(av_cmp_q(ist.dec_ctx->pkt_timebase, ist.stream->time_base), 0);
    EXPECT_EQ(ist.discard, 1);
    EXPECT_EQ(ist.stream->discard, AVDISCARD_ALL);
    EXPECT_EQ(ist.filter_in_rescale_delta_last, AV_NOPTS_VALUE);
    EXPECT_EQ(ist.reinit_filters, -1);
    EXPECT_EQ(ist.ts_scale, 1.0);
  }
  const TInputStream& video = inputs.Stream(0);
  EXPECT_EQ(video.stream->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(video.dec_ctx->width, FixtureWidth);
  EXPECT_EQ(video.dec_ctx->height, FixtureHeight);
  EXPECT_EQ(video.resample_width, FixtureWidth);
  EXPECT_EQ(video.resample_height, FixtureHeight);
  EXPECT_EQ(video.resample_pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video.top_field_first, -1);
  EXPECT_EQ(video.framerate.num, 0);
  const TInputStream& audio = inputs.Stream(1);
  EXPECT_EQ(audio.stream->codecpar->codec_id, AV_CODEC_ID_MP2);
  EXPECT_EQ(audio.dec_ctx->sample_rate, FixtureSampleRate);
  EXPECT_EQ(audio.resample_sample_rate, FixtureSampleRate);
  EXPECT_EQ(audio.resample_channels, FixtureChannels);
  EXPECT_EQ(audio.resample_ch_layout.get().nb_channels, FixtureChannels);
  EXPECT_EQ(audio.resample_sample_fmt, audio.stream->codecpar->format);

  EXPECT_EQ(inputs.File(0).ts_offset, 0);
  EXPECT_EQ(inputs.File(0).rate_emu, 0);
  EXPECT_NEAR(Seconds(inputs.Task.MaxInputDuration()), 2.0, 0.1);
}

// Per-stream input options land on the streams their specifiers pick.
TEST_F(InputFilesTest, PerStreamOptionsReachTheirStreams) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), " -re -r:v 10 -top 1 -itsscale:a 2 -reinit_filter:v 0"), 0)
      << inputs.Task.LastError();
  const TInputStream& video = inputs.Stream(0);
  const TInputStream& audio = inputs.Stream(1);
  EXPECT_EQ(inputs.File(0).rate_emu, 1);
  EXPECT_EQ(video.framerate.num, 10);
  EXPECT_EQ(video.framerate.den, 1);
  EXPECT_EQ(video.top_field_first, 1);
  EXPECT_EQ(video.ts_scale, 1.0);
  EXPECT_EQ(video.reinit_filters, 0);
  EXPECT_EQ(audio.framerate.num, 0) << "the frame rate is a video matter";
  EXPECT_EQ(audio.ts_scale, 2.0);
  EXPECT_EQ(audio.reinit_filters, -1);
}

// A bad frame rate is found after the file's streams were added: the task
// keeps neither the streams nor the file, and the earlier file stays whole.
TEST_F(InputFilesTest, FailureWhileAddingStreamsTakesThemBack) {
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureWav)), 0) << inputs.Task.LastError();
  EXPECT_EQ(inputs.Raised(FixturePath(FixtureAvi), " -r abc"), "Error parsing framerate abc.");
  EXPECT_TRUE(log.Contains(llFatal, "Error parsing framerate abc.")) << log.Text();
  EXPECT_EQ(inputs.Task.InputFiles().size(), 1u);
  EXPECT_EQ(inputs.Task.InputStreams().size(), 1u);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
  // The task goes on with its next file.
  EXPECT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << inputs.Task.LastError();
  EXPECT_EQ(inputs.File(1).first_stream, 1);
}

// A raw input carries no parameters: the forced demuxer takes them from
// the options, the channel count only where the demuxer declares it.
TEST_F(InputFilesTest, RawInputsTakeTheirParametersFromTheOptions) {
  struct TCase {
    const char* File;
    const char* Text;
    int Channels;
    int SampleRate;
    double Seconds;
  };
  const TCase cases[] = {
      {FixtureRawPcm, " -f s16le -ar 22050 -ac 2", 2, 22050, 1.0},
      // Taken for mono, the bytes of one second last two.
      {FixtureRawPcm, " -f s16le -ar 22050", 1, 22050, 2.0},
      // A container that states its own channels: "-ac" is not handed to it.
      {FixtureMonoWav, " -ac 2", 1, FixtureSampleRate, 1.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(c.File), c.Text), 0) << inputs.Task.LastError();
    const TInputStream& ist = inputs.Stream(0);
    EXPECT_EQ(ist.stream->codecpar->ch_layout.nb_channels, c.Channels);
    EXPECT_EQ(ist.dec_ctx->ch_layout.nb_channels, c.Channels);
    EXPECT_EQ(ist.stream->codecpar->sample_rate, c.SampleRate);
    EXPECT_NEAR(Seconds(inputs.File(0).format_ctx->duration), c.Seconds, 0.05);
    EXPECT_EQ(lav::av_dict_count(TEngineTestAccess::Options(inputs.Task).FileGroup().FormatOptions.get()), 0)
        << "the demuxer took every option given to it";
  }
}

// A format option no demuxer takes fails a strict opening; a lenient one
// opens the file and only logs the reason.
TEST_F(InputFilesTest, FormatOptionsTheDemuxerLeavesAreReported) {
  {
    TInputs strict;
    EXPECT_EQ(strict.Raised(FixturePath(FixtureWav), " -ar 22050"), "Option sample_rate not found.");
    EXPECT_TRUE(strict.Task.InputFiles().empty());
    EXPECT_TRUE(strict.Task.InputStreams().empty());
  }
  TLogCapture log;
  TInputs lenient(false);
  ASSERT_EQ(lenient.Open(FixturePath(FixtureWav), " -ar 22050"), 0);
  EXPECT_EQ(lenient.Task.LastError(), "");
  EXPECT_TRUE(log.Contains(llWarning, "Option sample_rate not found.")) << log.Text();
  EXPECT_EQ(lenient.Stream(0).stream->codecpar->sample_rate, FixtureSampleRate);
}

TEST_F(InputFilesTest, DecodersForcedByName) {
  TLogCapture log;
  {
    // For a whole media type: the container's probe uses it too.
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), " -c:a mp2float"), 0) << inputs.Task.LastError();
    AVFormatContext* ic = inputs.File(0).format_ctx.get();
    EXPECT_EQ(ic->audio_codec_id, AV_CODEC_ID_MP2);
    ASSERT_NE(ic->audio_codec, nullptr);
    EXPECT_STREQ(ic->audio_codec->name, "mp2float");
    EXPECT_EQ(ic->video_codec_id, AV_CODEC_ID_NONE);
    EXPECT_EQ(ic->video_codec, nullptr);
    ASSERT_NE(inputs.Stream(1).decoder, nullptr);
    EXPECT_STREQ(inputs.Stream(1).decoder->name, "mp2float");
    EXPECT_EQ(inputs.Stream(1).dec_ctx->codec, inputs.Stream(1).decoder) << "made for the forced decoder";
    EXPECT_STREQ(inputs.Stream(0).decoder->name, "mpeg4");
  }
  {
    // For one stream by index: only that stream's codec changes.
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureThreeStreamMkv), " -c:a:1 mp2float"), 0) << inputs.Task.LastError();
    EXPECT_STREQ(inputs.Stream(1).decoder->name, "mp2");
    EXPECT_STREQ(inputs.Stream(2).decoder->name, "mp2float");
    EXPECT_EQ(inputs.File(0).format_ctx->audio_codec, nullptr) << "\"a:1\" is no whole media type";
  }
  struct TCase {
    const char* Text;
    const char* Raised;
  };
  const TCase failures[] = {
      {" -c:v nosuch", "Unknown decoder \"nosuch\""},
      {" -c:v mp2", "Invalid decoder type \"mp2\""},
      {" -c:a:0 nosuch", "Unknown decoder \"nosuch\""},
      {" -c copy", "Unknown decoder \"copy\""},
  };
  for (const TCase& c : failures) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    EXPECT_EQ(inputs.Raised(FixturePath(FixtureAvi), c.Text), c.Raised);
    EXPECT_TRUE(inputs.Task.InputFiles().empty());
    EXPECT_TRUE(inputs.Task.InputStreams().empty());
  }
}

// Shared with the output side: names of codecs, then of codec descriptors.
TEST_F(InputFilesTest, FindCodecByNameOrDescriptor) {
  struct TCase {
    const char* Name;
    AVMediaType Type;
    bool Encoder;
    const char* Found;   // name of the codec found, or nullptr
    const char* Raised;  // text raised, or nullptr
    const char* Logged;  // verbose line, or nullptr
  };
  const TCase cases[] = {
      {"mpeg4", AVMEDIA_TYPE_VIDEO, false, "mpeg4", nullptr, nullptr},
      {"msmpeg4v3", AVMEDIA_TYPE_VIDEO, false, "msmpeg4", nullptr,
       "Matched decoder \"msmpeg4\" for codec \"msmpeg4v3\"."},
      {"h264", AVMEDIA_TYPE_VIDEO, true, "libx264", nullptr, "Matched encoder \"libx264\" for codec \"h264\"."},
      {"mp2", AVMEDIA_TYPE_AUDIO, true, "mp2", nullptr, nullptr},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, nullptr, "Invalid encoder type \"mp2\"", nullptr},
      {"nosuch", AVMEDIA_TYPE_AUDIO, true, nullptr, "Unknown encoder \"nosuch\"", nullptr},
      {"nosuch", AVMEDIA_TYPE_AUDIO, false, nullptr, "Unknown decoder \"nosuch\"", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    TEngineTask task;
    try {
      const AVCodec* codec = task.FindCodec(c.Name, c.Type, c.Encoder);
      ASSERT_NE(c.Found, nullptr) << "expected to raise " << c.Raised;
      EXPECT_STREQ(codec->name, c.Found);
      EXPECT_EQ(lav::av_codec_is_encoder(codec) != 0, c.Encoder);
    } catch (const FFmpegException& e) {
      ASSERT_NE(c.Raised, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Raised);
    }
    if (c.Logged) {
      EXPECT_EQ(log.Count(llVerbose, c.Logged), 1) << log.Text();
    }
  }
}

// A tag is a number when all of its text is one, else up to four
// characters; a short text leaves the missing bytes 0.
TEST_F(InputFilesTest, CodecTagsFromTextOrNumber) {
  struct TCase {
    const char* Text;
    uint32_t Tag;
  };
  const uint32_t dx50 = MKTAG('D', 'X', '5', '0');
  const TCase cases[] = {
      {" -tag:v DX50", dx50},
      {" -tag:v 0x30355844", dx50},
      {" -tag:v 808802372", dx50},
      {" -tag:v 06015254104", dx50},
      {" -vtag DX50", dx50},
      {" -tag:v XV", MKTAG('X', 'V', 0, 0)},
      {" -tag:v D", MKTAG('D', 0, 0, 0)},
      {" -tag:v 12ab", MKTAG('1', '2', 'a', 'b')},
      {" -tag:v \"\"", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), c.Text), 0) << inputs.Task.LastError();
    EXPECT_EQ(inputs.Stream(0).stream->codecpar->codec_tag, c.Tag);
    EXPECT_EQ(inputs.Stream(0).dec_ctx->codec_tag, c.Tag);
    EXPECT_NE(inputs.Stream(1).stream->codecpar->codec_tag, c.Tag) << "only the video stream is tagged";
  }
}

// The start position counts from the container's own start; the offset
// then moves the timestamps back to 0, unless they are copied as they are.
TEST_F(InputFilesTest, StartPositionAndTimestampOffset) {
  TInputs probe;
  ASSERT_EQ(probe.Open(FixturePath(FixtureTransportStream)), 0) << probe.Task.LastError();
  const int64_t start = probe.File(0).format_ctx->start_time;
  ASSERT_GT(start, 0) << "the fixture's timestamps must not start at 0";
  const int64_t duration = probe.File(0).format_ctx->duration;
  EXPECT_EQ(probe.File(0).ts_offset, -start);
  EXPECT_EQ(probe.Task.MaxInputDuration(), duration);

  struct TCase {
    const char* Text;
    int64_t Offset;
    int64_t Position;  // first video packet at or after, microseconds; -1: not checked
  };
  const TCase cases[] = {
      {" -ss 0.5", -(500000 + start), start + 400000},
      {" -ss 0.5 -copyts", 0, start + 400000},
      {" -itsoffset 2", 2000000 - start, -1},
      {" -itsoffset 2 -copyts", 2000000, -1},
      {" -ss 0.5 -itsoffset 2", 2000000 - (500000 + start), start + 400000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTransportStream), c.Text), 0) << inputs.Task.LastError();
    const TInputFile& file = inputs.File(0);
    EXPECT_EQ(file.ts_offset, c.Offset);
    if (c.Position < 0) continue;
    EXPECT_EQ(inputs.Task.MaxInputDuration(), duration - 500000);
    // The file was positioned: the first picture read is the key frame
    // before 0.5 s (the fixture has one every 12 pictures), not the first.
    AVFormatContext* ic = file.format_ctx.get();
    const int video = inputs.Stream(0).stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    ic->streams[video]->discard = AVDISCARD_DEFAULT;
    AVPacketPtr packet(lav::av_packet_alloc());
    int64_t pts = AV_NOPTS_VALUE;
    while (pts == AV_NOPTS_VALUE && lav::av_read_frame(ic, packet.get()) >= 0) {
      if (packet->stream_index == video) pts = lav::av_rescale_q(packet->pts, ic->streams[video]->time_base, AV_TIME_BASE_Q);
      lav::av_packet_unref(packet.get());
    }
    EXPECT_GE(pts, c.Position);
  }
}

// A pipe cannot be positioned: the opening goes on from where the pipe is,
// with the offset of the position asked for.
TEST_F(InputFilesTest, SeekFailureOnlyWarns) {
  const std::string path = MakePipe(ScratchFolder(), "tone.fifo");
  TPipeWriter writer(path, ReadFile(FixturePath(FixtureWav)));
  ASSERT_TRUE(writer.Opened());
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(path, " -ss 1"), 0) << inputs.Task.LastError();
  EXPECT_TRUE(log.Contains(llWarning, path + ": could not seek to position 1.000")) << log.Text();
  EXPECT_EQ(inputs.File(0).ts_offset, -1000000);
  EXPECT_TRUE(inputs.File(0).fifo);
}

// A count without a layout gets the default layout of the count, if there
// is one, and a warning; the decoder context gets it as well.
TEST_F(InputFilesTest, MissingChannelLayoutsAreGuessed) {
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureMonoWav)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureMonoWav)), 1) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureNineChannelWav)), 2) << inputs.Task.LastError();

  EXPECT_EQ(log.Count(llWarning, "Guessed Channel Layout for  Input Stream #0.0 : mono"), 1) << log.Text();
  EXPECT_EQ(log.Count(llWarning, "Guessed Channel Layout for  Input Stream #1.0 : mono"), 1) << log.Text();
  EXPECT_EQ(log.Count(llWarning, "Guessed Channel Layout"), 2) << "nine channels have no default layout";
  TChannelLayout mono;
  lav::av_channel_layout_default(mono.ptr(), 1);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TInputStream& ist = inputs.Stream(i);
    EXPECT_EQ(lav::av_channel_layout_compare(&ist.stream->codecpar->ch_layout, &mono.get()), 0);
    EXPECT_EQ(lav::av_channel_layout_compare(&ist.dec_ctx->ch_layout, &mono.get()), 0);
    EXPECT_EQ(lav::av_channel_layout_compare(&ist.resample_ch_layout.get(), &mono.get()), 0);
  }
  const TInputStream& nine = inputs.Stream(2);
  EXPECT_EQ(nine.stream->codecpar->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
  EXPECT_EQ(nine.stream->codecpar->ch_layout.nb_channels, 9);
  EXPECT_EQ(nine.resample_channels, 9);
  EXPECT_EQ(nine.dec_ctx->ch_layout.nb_channels, 9);
}

TEST_F(InputFilesTest, AttachmentsAreDumpedUnderTheirTagWithoutOverwriting) {
  TWorkingFolder here(ScratchFolder());
  const std::string bytes = FixtureAttachmentBytes();
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv), " -dump_attachment:t \"\""), 0)
        << inputs.Task.LastError();
    EXPECT_EQ(ReadFile(FixtureAttachmentName), bytes);
  }
  {
    // Without -y an existing file is left alone, and the opening goes on.
    WriteFile(FixtureAttachmentName, "mine");
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv), " -dump_attachment:t \"\""), 0);
    EXPECT_EQ(ReadFile(FixtureAttachmentName), "mine");
    EXPECT_EQ(inputs.Task.LastError(), "") << "a dump left out is no failure of the opening";
    EXPECT_TRUE(log.Contains(llWarning, "File \"f.bin\" already exists. Ignore.")) << log.Text();
    EXPECT_EQ(inputs.Task.InputFiles().size(), 1u);
  }
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv), " -y -dump_attachment:t \"\""), 0);
    EXPECT_EQ(ReadFile(FixtureAttachmentName), bytes);
  }
  {
    // A name given by the user is taken as it is.
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv), " -dump_attachment:t:0 \"my copy.bin\""), 0);
    EXPECT_EQ(ReadFile("my copy.bin"), bytes);
  }
  {
    // Streams without data to dump are skipped with a warning.
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv), " -dump_attachment:a audio.bin"), 0);
    EXPECT_TRUE(log.Contains(llWarning, "No extradata to dump in stream #0:0.")) << log.Text();
    EXPECT_FALSE(fs::exists("audio.bin"));
  }
}

// The media file chooses the tag, so only its last component counts: a tag
// can never name a place outside the working folder.
TEST_F(InputFilesTest, AttachmentTagsCannotLeaveTheFolder) {
  const std::string folder = ScratchFolder();
  fs::create_directories(folder + "/work");
  TWorkingFolder here(folder + "/work");
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureEvilAttachmentMkv), " -dump_attachment:t \"\""), 0)
        << inputs.Task.LastError();
    EXPECT_EQ(ReadFile("evil.bin"), FixtureAttachmentBytes());
    EXPECT_FALSE(fs::exists(folder + "/evil.bin"));
  }

  struct TCase {
    const char* Tag;  // nullptr: no tag
    const char* Written;  // nullptr: raised
  };
  const TCase cases[] = {
      {"sub/dir/c.bin", "c.bin"}, {"..\\win.bin", "win.bin"}, {"/etc/abs.bin", "abs.bin"},
      {"..", nullptr},           {".", nullptr},              {"dir/", nullptr},
      {"", nullptr},             {nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag ? c.Tag : "(none)");
    TEngineTask task;
    AVFormatContextPtr ic(lav::avformat_alloc_context());
    AVStream* st = lav::avformat_new_stream(ic.get(), nullptr);
    ASSERT_NE(st, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->extradata = static_cast<uint8_t*>(lav::av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    st->codecpar->extradata_size = 4;
    if (c.Tag) {
      ASSERT_GE(lav::av_dict_set(&st->metadata, "filename", c.Tag, 0), 0);
    }
    if (c.Written) {
      task.DumpAttachment(st, "");
      EXPECT_TRUE(fs::exists(c.Written));
    } else {
      try {
        task.DumpAttachment(st, "");
        ADD_FAILURE() << "no error raised";
      } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "No filename specified and no \"filename\" tag in stream #-1:0.");
      }
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "nothing but the working folder itself";
}

TEST_F(InputFilesTest, OverwriteRule) {
  const std::string folder = ScratchFolder();
  const std::string existing = folder + "/a:b.bin";
  WriteFile(existing, "x");
  struct TCase {
    std::string Name;
    const char* Options;
    bool Allowed;
  };
  const TCase cases[] = {
      {existing, "", false},
      // Only "scheme:" before any "/" makes a URL; a colon in a path does not.
      {"file:" + existing, "", false},
      {folder + "/missing.bin", "", true},
      {existing, " -y", true},
      {existing, " -y -n", false},
      {"http://127.0.0.1:1/x.bin", "", true},
      {"rtp://127.0.0.1:5004", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + c.Options);
    TInputs inputs;
    TOptContext ctx;
    inputs.Task.PrepareOptContext(ctx);
    ASSERT_GE(inputs.Task.ParseOptions(ctx, c.Options, "output file", ""), 0);
    inputs.Task.ReleaseOptContext(ctx);
    TLogCapture log;
    EXPECT_EQ(inputs.Task.AssertFileOverwrite(c.Name), c.Allowed);
    EXPECT_EQ(log.Contains(llWarning, "File \"" + c.Name + "\" already exists. Ignore."), !c.Allowed) << log.Text();
  }
  EXPECT_TRUE(IsUrlName("udp://host:1"));
  EXPECT_TRUE(IsUrlName("a:b.bin")) << "the library reads it as protocol \"a\" too";
  EXPECT_FALSE(IsUrlName("./a:b.bin"));
  EXPECT_FALSE(IsUrlName("FILE:x"));
  EXPECT_FALSE(IsUrlName("1a:x"));
}

// Openings that end without a file: the reason is LastError, logged at
// fatal level, and the task keeps no record.
TEST_F(InputFilesTest, FailedOpenings) {
  const std::string missing = ScratchFolder() + "/视频 测试/a b.mkv";
  struct TCase {
    std::string File;
    const char* Text;
    int Code;
    std::string Error;
  };
  const TCase cases[] = {
      {FixturePath(FixtureAvi), " -f nosuchfmt", AVERROR(EINVAL), "Unknown input format: \"nosuchfmt\""},
      {missing, "", AVERROR(ENOENT), missing + ": No such file or directory"},
      {FixturePath(FixtureAvi), " -f wav", AVERROR_INVALIDDATA,
       FixturePath(FixtureAvi) + ": Invalid data found when processing input"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + c.Text);
    TLogCapture log;
    TInputs inputs;
    EXPECT_EQ(inputs.Open(c.File, c.Text), c.Code);
    EXPECT_EQ(inputs.Task.LastError(), c.Error);
    EXPECT_TRUE(log.Contains(llFatal, c.Error)) << log.Text();
    EXPECT_TRUE(inputs.Task.InputFiles().empty());
    EXPECT_TRUE(inputs.Task.InputStreams().empty());
    EXPECT_EQ(inputs.Task.ReadStartTime(), TCustomFFmpegOpt::NotArmed);
  }
  // A text the parser refuses: its code and reason, nothing opened.
  TInputs inputs;
  EXPECT_LT(inputs.Open(FixturePath(FixtureAvi), " -nosuchoption"), 0);
  EXPECT_TRUE(inputs.Task.InputFiles().empty());
  // A file name beyond ASCII opens as it is.
  EXPECT_EQ(inputs.Open(FixturePath(FixtureUnicodeAvi)), 0) << inputs.Task.LastError();
}

// A picture larger than the program decodes ends the opening with that
// reason: declared by the container (refused before the probe) or read by
// the decoder during the probe.
TEST_F(InputFilesTest, OversizedPicturesEndTheOpening) {
  const struct {
    const char* Fixture;
    const char* Size;
  } cases[] = {{FixtureHugeScreenGif, "16000x16000"}, {FixtureHugerScreenGif, "30000x30000"}, {FixtureHugePng, "16000x16000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    const std::string path = FixturePath(c.Fixture);
    TLogCapture log;
    TInputs inputs;
    EXPECT_EQ(inputs.Open(path), AVERROR(EINVAL));
    const std::string reason =
        path + ": the picture size " + c.Size + " is more than the 100 megapixels this program decodes";
    EXPECT_EQ(inputs.Task.LastError(), reason);
    EXPECT_TRUE(log.Contains(llFatal, reason)) << log.Text();
    EXPECT_TRUE(inputs.Task.InputFiles().empty());
  }
}

// The event comes after the opening and before the probe, with the task
// and the container the task then keeps; what it raises ends the opening.
TEST_F(InputFilesTest, BeforeFindStreamInfoEvent) {
  TInputs inputs;
  AVFormatContext* seen = nullptr;
  int64_t bitRateSeen = -1;
  inputs.Task.SetOnBeforeFindStreamInfo([&](TCustomFFmpegOpt* sender, AVFormatContext* ic) {
    EXPECT_EQ(sender, &inputs.Task);
    seen = ic;
    bitRateSeen = ic->bit_rate;
  });
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  EXPECT_EQ(seen, inputs.File(0).format_ctx.get());
  EXPECT_EQ(bitRateSeen, 0) << "the probe had not run yet";

  inputs.Task.SetOnBeforeFindStreamInfo([](TCustomFFmpegOpt*, AVFormatContext*) { throw EFFError("handler"); });
  EXPECT_THROW(inputs.Open(FixturePath(FixtureAvi)), EFFError);
  EXPECT_EQ(inputs.Task.InputFiles().size(), 1u);
  EXPECT_EQ(inputs.Task.InputStreams().size(), 2u);
}

// A stop requested before the probe ends it through the interrupt callback,
// and the opening fails, even where the header alone told every parameter.
TEST_F(InputFilesTest, StopDuringProbeFailsTheOpening) {
  TLogCapture log;
  TInputs inputs;
  const std::string path = FixturePath(FixtureAvi);
  inputs.Task.SetOnBeforeFindStreamInfo(
      [&](TCustomFFmpegOpt*, AVFormatContext*) { TEngineTestAccess::Deadline(inputs.Task).Abort(); });
  EXPECT_EQ(inputs.Open(path), AVERROR_EXIT) << log.Text();
  EXPECT_EQ(inputs.Task.LastError(), path + ": could not find codec parameters");
  EXPECT_TRUE(log.Contains(llInfo, "reading/writing broken")) << log.Text();
  EXPECT_TRUE(inputs.Task.InputFiles().empty());
}

// A pipe nobody writes: the read time-out ends the opening.
TEST_F(InputFilesTest, PipeWithoutWriterTimesOut) {
  const std::string path = MakePipe(ScratchFolder(), "silent.fifo");
  TLogCapture log;
  TInputs inputs;
  inputs.Task.SetReadTimeout(1000);
  TBackgroundOpen open(inputs, path, [&] { ReleasePipe(path); });
  ASSERT_TRUE(open.Wait()) << "the opening did not end";
  EXPECT_EQ(open.Result(), AVERROR_EXIT);
  EXPECT_LT(open.Seconds(), 3.0);
  EXPECT_EQ(inputs.Task.LastError(), path + ": Immediate exit requested");
  EXPECT_TRUE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
  EXPECT_TRUE(inputs.Task.InputFiles().empty());
}

// A server that accepts and never sends: the same time-out over TCP; a
// stop from another thread ends even an opening without time-out.
TEST_F(InputFilesTest, SilentServerTimesOutOrStops) {
  {
    TSilentServer server;
    TLogCapture log;
    TInputs inputs;
    inputs.Task.SetReadTimeout(1000);
    TBackgroundOpen open(inputs, server.Url(), [&] { server.Stop(); });
    ASSERT_TRUE(open.Wait()) << "the opening did not end";
    EXPECT_TRUE(server.Accepted());
    EXPECT_LT(open.Result(), 0);
    EXPECT_GE(open.Seconds(), 0.9);
    EXPECT_LT(open.Seconds(), 5.0);
    EXPECT_TRUE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
    EXPECT_TRUE(inputs.Task.InputFiles().empty());
  }
  {
    TSilentServer server;
    TLogCapture log;
    TInputs inputs;
    inputs.Task.SetReadTimeout(0);
    TBackgroundOpen open(inputs, server.Url(), [&] { server.Stop(); });
    ASSERT_TRUE(WaitFor([&] { return server.Accepted(); }));
    TEngineTestAccess::Deadline(inputs.Task).Abort();
    ASSERT_TRUE(open.Wait()) << "the opening did not end";
    EXPECT_LT(open.Result(), 0);
    EXPECT_TRUE(log.Contains(llInfo, "reading/writing broken")) << log.Text();
    EXPECT_FALSE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
  }
}

// Start time 0 cancels the operation under way at the next callback.
TEST_F(InputFilesTest, ZeroStartTimeCancelsTheOpening) {
  const std::string path = MakePipe(ScratchFolder(), "cancelled.fifo");
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Task.ReadTimeout(), 30000);
  TBackgroundOpen open(inputs, path, [&] { ReleasePipe(path); });
  ASSERT_TRUE(WaitFor([&] { return inputs.Task.ReadStartTime() != TCustomFFmpegOpt::NotArmed; }));
  TEngineTestAccess::Deadline(inputs.Task).SetReadStartTime(0);
  ASSERT_TRUE(open.Wait()) << "the opening did not end";
  EXPECT_EQ(open.Result(), AVERROR_EXIT);
  EXPECT_TRUE(log.Contains(llInfo, "connecting/reading canceled")) << log.Text();
  EXPECT_FALSE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
}

// Opened, failed and timed-out inputs give back their descriptors with the
// task.
TEST_F(InputFilesTest, TasksGiveBackTheirDescriptors) {
  const std::string path = MakePipe(ScratchFolder(), "fd.fifo");
  auto cycle = [&] {
    TInputs inputs;
    EXPECT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0);
    EXPECT_EQ(inputs.Open(FixturePath(FixtureAttachmentMkv)), 1);
    // Only the pipe, which no one writes, is meant to time out: real files
    // keep the normal limit, which a loaded machine needs.
    inputs.Task.SetReadTimeout(100);
    EXPECT_LT(inputs.Open(path), 0);
    EXPECT_THROW(inputs.Open(FixturePath(FixtureAvi), " -r abc"), FFmpegException);
  };
  cycle();  // the libraries' one-time set-up opens what it keeps
  const int before = OpenDescriptors();
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ(OpenDescriptors(), before);
}
