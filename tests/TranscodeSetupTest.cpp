#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "MediaWriter.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

class TranscodeSetupTest : public TEngineTest {};

// The header of a written output as a reader sees it; empty when it cannot
// be read.
AVFormatInputPtr ReadHeader(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (lav::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return AVFormatInputPtr();
  return AVFormatInputPtr(ic);
}

// The header a task that has not run yet wrote, read from the file it is
// writing (at release such a task removes that file).
AVFormatInputPtr WrittenHeader(TInputs& in) {
  const TOutputFile& file = in.OutFile(0);
  lav::avio_flush(file.format_ctx->pb);
  return ReadHeader(file.temp_file.Path());
}

std::string Q(AVRational q) { return StrFormat("%d/%d", q.num, q.den); }

// The lines logged after "Stream mapping:", up to the first line that does
// not start with two blanks.
std::vector<std::string> MappingLines(TLogCapture& log) {
  const std::vector<std::string> texts = log.Texts();
  auto it = std::find(texts.begin(), texts.end(), "Stream mapping:");
  std::vector<std::string> lines;
  if (it == texts.end()) return lines;
  for (++it; it != texts.end() && it->rfind("  ", 0) == 0; ++it) lines.push_back(*it);
  return lines;
}

bool Mapped(TLogCapture& log) {
  const std::vector<std::string> texts = log.Texts();
  return std::find(texts.begin(), texts.end(), "Stream mapping:") != texts.end();
}

// Position of the first line at the level with the text, or -1.
int LinePosition(TLogCapture& log, TLogLevel level, const std::string& text) {
  const std::vector<TCapturedLine> lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Level == level && lines[i].Text == text) return static_cast<int>(i);
  return -1;
}

// Sound of one codec in Matroska, for copies of codecs the fixtures lack.
std::string WriteSound(const std::string& path, const char* encoder) {
  TMediaFileSpec media;
  media.FileName = path;
  TAudioSpec audio;
  audio.Encoders = {encoder};
  audio.SampleRate = 48000;
  audio.SampleCount = 48000 / 4;
  audio.Fill = SineTone(440.0);
  media.Audio.push_back(audio);
  std::string error;
  EXPECT_TRUE(WriteMediaFile(path, media, error)) << error;
  return path;
}

// H.264 at the NTSC rate in Matroska.
std::string WriteNtscVideo(const std::string& path) {
  TMediaFileSpec media;
  media.FileName = path;
  TVideoSpec video;
  video.Encoders = {"libx264"};
  video.Width = 160;
  video.Height = 120;
  video.FrameRate = AVRational{30000, 1001};
  video.FrameCount = 15;
  video.Draw = MovingTestPattern();
  media.Video.push_back(video);
  std::string error;
  EXPECT_TRUE(WriteMediaFile(path, media, error)) << error;
  return path;
}

// The working folder for the scope.
class TWorkingFolder {
public:
  explicit TWorkingFolder(const std::string& folder) : FOld(fs::current_path()) { fs::current_path(folder); }
  ~TWorkingFolder() { fs::current_path(FOld); }

private:
  fs::path FOld;
};

}  // namespace

// Encoded streams get the size, format, rate and layout the graph delivers,
// their encoders and the decoders they need are open and listed, the
// mapping names both codecs, and the file starts with a header a reader
// takes. Releasing the task empties both lists.
TEST_F(TranscodeSetupTest, EncodersTakeTheGraphsParametersAndTheHeaderIsWritten) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_GE(in.Open(FixturePath(FixtureWav)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.avi"), " -map 0:v -map 1:a -c:v mpeg4 -b:v 400k -c:a mp2"), 0)
      << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();

  const AVCodecContext* video = in.OutStream(0).enc_ctx.get();
  EXPECT_TRUE(lav::avcodec_is_open(const_cast<AVCodecContext*>(video)));
  EXPECT_EQ(StrFormat("%dx%d %s %s %lld", video->width, video->height, lav::av_get_pix_fmt_name(video->pix_fmt),
                      Q(video->time_base).c_str(), static_cast<long long>(video->bit_rate)),
            "320x240 yuv420p 1/25 400000");
  const AVCodecContext* audio = in.OutStream(1).enc_ctx.get();
  EXPECT_EQ(StrFormat("%d %d %s %d", audio->sample_rate, audio->ch_layout.nb_channels, Q(audio->time_base).c_str(),
                      audio->frame_size),
            "44100 2 1/44100 1152");
  EXPECT_EQ(in.OutStream(0).stream->codecpar->codec_id, AV_CODEC_ID_MPEG4) << "the muxer sees the encoder's parameters";
  EXPECT_EQ(in.OutStream(0).released, 1);

  EXPECT_EQ(in.Task.OpenCodecs().Encoders().Items(), (std::vector<TOutputStream*>{&in.OutStream(1), &in.OutStream(0)}));
  // The input's own sound is neither used nor decoded.
  EXPECT_EQ(in.Task.OpenCodecs().Decoders().Items(), (std::vector<TInputStream*>{&in.Stream(2), &in.Stream(0)}));
  EXPECT_EQ(in.Stream(1).next_pts, AV_NOPTS_VALUE) << "every input stream starts its prediction afresh";
  EXPECT_EQ(in.Stream(1).is_start, 1);

  EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 -> #0:0 (mpeg4 -> mpeg4) (Video)",
                                                         "  Stream #1:0 -> #0:1 (pcm_s16le -> mp2) (Audio)"}))
      << log.Text();
  EXPECT_FALSE(log.Contains(llInfo, "SDP:")) << "a file is no RTP output";

  AVFormatInputPtr written = WrittenHeader(in);
  in.Task.ReleaseAll();
  EXPECT_EQ(in.Task.OpenCodecs().Encoders().Count(), 0u);
  EXPECT_EQ(in.Task.OpenCodecs().Decoders().Count(), 0u);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->nb_streams, 2u);
  const AVStream* st = written->streams[0];
  EXPECT_EQ(StrFormat("%s %dx%d %s", lav::avcodec_get_name(st->codecpar->codec_id), st->codecpar->width,
                      st->codecpar->height, Q(st->time_base).c_str()),
            "mpeg4 320x240 1/25");
  EXPECT_EQ(written->streams[1]->codecpar->codec_id, AV_CODEC_ID_MP2);
}

// The time base a copied stream asks the muxer for, and the ticks per
// picture behind it: AVI counts fields for sources whose codec does
// ("copytb" -1), or when told (0: from the codec, 2: from the frame rate);
// containers of exact times keep the source's; an output rate decides.
TEST_F(TranscodeSetupTest, CopiedStreamsTimeBases) {
  struct TCase {
    const char* Input;
    const char* Output;
    const char* Text;
    const char* TimeBase;
    int Ticks;
  };
  const TCase cases[] = {
      {FixtureAvi, "out.avi", " -map 0:v -c:v copy", "1/25", 1},
      {FixtureAvi, "out.avi", " -map 0:v -c:v copy -copytb 0", "1/50", 2},
      {FixtureAvi, "out.avi", " -map 0:v -c:v copy -copytb 2", "1/50", 2},
      {FixtureMp4, "out.avi", " -map 0:v -c:v copy", "1/50", 2},
      {FixtureMp4, "out.asf", " -map 0:v -c:v copy", "1/25", 1},
      {FixtureMp4, "out.mp4", " -map 0:v -c:v copy -copytb 0", "source", 1},
      {FixtureMp4, "out.mkv", " -map 0:v -c:v copy -copytb 0", "source", 1},
      {FixtureAvi, "out.avi", " -map 0:v -c:v copy -r 10", "1/10", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%s -> %s:%s", c.Input, c.Output, c.Text));
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(c.Input)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out(c.Output), std::string(c.Text) + " -y"), 0) << in.Task.LastError();
    TLogCapture log;
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
    const AVCodecContext* enc = in.OutStream(0).enc_ctx.get();
    const std::string expected = std::string(c.TimeBase) == "source" ? Q(in.Stream(0).stream->time_base) : c.TimeBase;
    EXPECT_EQ(Q(enc->time_base), expected);
    EXPECT_EQ(enc->ticks_per_frame, c.Ticks);
    EXPECT_TRUE(in.Task.OpenCodecs().Encoders().Items().empty());
    EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 -> #0:0 (copy) (Video)"}));
  }
}

// What the muxer made of the hint: the NTSC field rate becomes the AVI
// stream's time base.
TEST_F(TranscodeSetupTest, AviCopyOfFieldRateKeepsTheHalvedTimeBase) {
  const std::string source = WriteNtscVideo(Out("ntsc.mkv"));
  TInputs in;
  ASSERT_GE(in.Open(source), 0) << in.Task.LastError();
  ASSERT_EQ(in.Stream(0).stream->r_frame_rate.num, 30000);
  ASSERT_EQ(in.OpenOutput(Out("out.avi"), " -c:v copy -copytb 2"), 0) << in.Task.LastError();
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
  AVFormatInputPtr written = WrittenHeader(in);
  in.Task.ReleaseAll();
  ASSERT_TRUE(written);
  EXPECT_EQ(Q(written->streams[0]->time_base), "1001/60000");
}

// The copy takes the codec, size, format and aspect of the source; a tag
// the output names stays, a source tag the container gives another meaning
// is dropped (so the container's own is written), and sound codecs whose
// demuxed block alignment means nothing for a copy get none.
TEST_F(TranscodeSetupTest, CopiedParameters) {
  {
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("tag.avi"), " -map 0:v -c:v copy -tag:v XVID"), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("out.mp4"), " -c copy"), 1) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    const AVCodecParameters* tagged = in.OutStream(0).stream->codecpar;
    EXPECT_EQ(tagged->codec_tag, MKTAG('X', 'V', 'I', 'D'));
    EXPECT_EQ(StrFormat("%dx%d %s", tagged->width, tagged->height, lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(tagged->format))),
              "320x240 yuv420p");
    EXPECT_EQ(Q(in.OutStream(0).stream->avg_frame_rate), Q(in.Stream(0).stream->avg_frame_rate));
    EXPECT_EQ(in.OutStream(1).stream->codecpar->codec_tag, MKTAG('m', 'p', '4', 'v'));
  }

  struct TCase {
    const char* Encoder;
    int DemuxedAlign;
    int CopiedAlign;
  };
  const TCase cases[] = {
      {"libmp3lame", 1152, 0}, {"libmp3lame", 1, 0}, {"libmp3lame", 417, 417}, {"ac3", 1536, 0}, {"mp2", 1152, 1152},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%s %d", c.Encoder, c.DemuxedAlign));
    const std::string source = WriteSound(Out(StrFormat("%s.mkv", c.Encoder)), c.Encoder);
    TInputs in;
    ASSERT_GE(in.Open(source), 0) << in.Task.LastError();
    in.Stream(0).stream->codecpar->block_align = c.DemuxedAlign;
    ASSERT_EQ(in.OpenOutput(Out("copy.mkv"), " -c:a copy -y"), 0) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    EXPECT_EQ(in.OutStream(0).stream->codecpar->block_align, c.CopiedAlign);
  }
}

// A copy cannot go through what needs decoded frames: the set-up fails at
// once with the reason, before any mapping or header.
TEST_F(TranscodeSetupTest, CopiesRefuseWhatNeedsDecodedFrames) {
  struct TCase {
    const char* Text;
    std::function<void(TEngineTask&)> Arrange;
    const char* Reason;
  };
  const TCase cases[] = {
      {" -map 0:a -c:a copy -vol 512", [](TEngineTask&) {},
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {" -map 0:a -c:a copy",
       [](TEngineTask& t) {
         t.SetAudioOutputHookLink([](TCustomFFmpeg*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int64_t) {});
       },
       "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
      {" -map 0:v -c:v copy",
       [](TEngineTask& t) { t.SetVideoInputHookLink([](TCustomFFmpeg*, TBitmap*, bool&, bool&, int64_t, int32_t) {}); },
       "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {" -map 0:v -c:v copy",
       [](TEngineTask& t) {
         t.SetFrameOutputHookLink([](TCustomFFmpeg*, TPicture*, int64_t, int32_t, int32_t, int32_t, int32_t) {});
       },
       "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
      {" -map 0:v -c:v copy", [](TEngineTask& t) { t.SetDisplayFlags(1); },
       "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reason);
    const std::string output = Out("out.mkv");
    {
      TInputs in;
      ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
      ASSERT_EQ(in.OpenOutput(output, c.Text), 0) << in.Task.LastError();
      c.Arrange(in.Task);
      TLogCapture log;
      const TSetupResult setup = in.Task.PrepareStreams();
      EXPECT_EQ(setup.Code, AVERROR(EINVAL));
      EXPECT_EQ(setup.Reason, c.Reason);
      EXPECT_FALSE(Mapped(log));
      in.Task.ReleaseAll();
    }
    EXPECT_FALSE(fs::exists(output)) << "no header was written, so the empty output is gone";
  }
}

// The frame rate of an encoder: the one asked for, the graph's, the
// source's, 25 when nobody knows one; an encoder of fixed rates gets the
// nearest it has unless the rate is forced.
TEST_F(TranscodeSetupTest, EncoderFrameRates) {
  struct TCase {
    const char* Text;
    bool RateUnknown;  // the demuxer guessed no rate
    const char* TimeBase;
  };
  const TCase cases[] = {
      {" -map 0:v -c:v mpeg4", false, "1/25"},
      {" -map 0:v -c:v mpeg4 -r 10", false, "1/10"},
      {" -map 0:v -c:v mpeg2video -r 7", false, "1001/7500"},
      {" -map 0:v -c:v mpeg4", true, "1/25"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%s%s", c.Text, c.RateUnknown ? " (no rate)" : ""));
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    if (c.RateUnknown) in.Stream(0).stream->r_frame_rate = in.Stream(0).stream->avg_frame_rate = AVRational{0, 0};
    ASSERT_EQ(in.OpenOutput(Out("out.mkv"), std::string(c.Text) + " -y"), 0) << in.Task.LastError();
    TLogCapture log;
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
    EXPECT_EQ(Q(in.OutStream(0).enc_ctx->time_base), c.TimeBase);
  }
}

// Threads as the options say, but the JPEG encoder always on one; it opens
// at the normal compliance, with a full-range format.
TEST_F(TranscodeSetupTest, EncoderThreads) {
  struct TCase {
    const char* Text;
    int Threads;
  };
  const TCase cases[] = {{" -map 0:v -c:v mjpeg -threads 4", 1}, {" -map 0:v -c:v mpeg4 -threads 3", 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("out.avi"), std::string(c.Text) + " -y"), 0) << in.Task.LastError();
    TLogCapture log;
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
    EXPECT_EQ(in.OutStream(0).enc_ctx->thread_count, c.Threads);
  }
}

// Failures of encoders, decoders and headers are logged after the mapping
// (at error level) and leave LastError to the run, which builds its text
// from the code.
TEST_F(TranscodeSetupTest, FailuresAfterTheMapping) {
  struct TCase {
    const char* Output;
    const char* Text;
    std::function<void(TInputs&)> Arrange;
    const char* Reason;
    int Code;  // 0: the library's own code
  };
  const std::string headerFailure =
      "Could not write header for output file #0 (incorrect codec parameters ?): " + ErrorText(AVERROR(EINVAL));
  const TCase cases[] = {
      {"out.mpg", " -map 0:v -c:v mpeg2video -force_fps -r 7", [](TInputs&) {},
       "Error while opening encoder for output stream #0:0 (Video) - maybe incorrect parameters such as bit_rate, "
       "rate, width or height. Please check error log message(reported by FFLogger) to find out more detail "
       "information.",
       0},
      {"out.mkv", " -map 0:v -c:v mpeg4",
       [](TInputs& in) {
         in.OutStream(0).encoder = nullptr;
         in.OutStream(0).enc_ctx->codec_id = AV_CODEC_ID_VP6;
       },
       "Encoder (codec vp6) not found for output stream #0:0", AVERROR(EINVAL)},
      {"out.mkv", " -map 0:v -c:v mpeg4", [](TInputs& in) { in.Stream(0).decoder = nullptr; },
       "Decoder (codec mpeg4) not found for input stream #0:0", AVERROR(EINVAL)},
      {"out.mp4", " -map 0:a -c:a pcm_s16le", [](TInputs&) {},
       headerFailure.c_str(), AVERROR(EINVAL)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reason);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out(c.Output), std::string(c.Text) + " -y"), 0) << in.Task.LastError();
    c.Arrange(in);
    TLogCapture log;
    const TSetupResult setup = in.Task.PrepareStreams();
    if (c.Code)
      EXPECT_EQ(setup.Code, c.Code);
    else
      EXPECT_LT(setup.Code, 0);
    EXPECT_EQ(setup.Reason, c.Reason);
    EXPECT_EQ(in.Task.LastError(), "");
    const int mapping = LinePosition(log, llInfo, "Stream mapping:");
    const int reason = LinePosition(log, llError, c.Reason);
    EXPECT_GE(mapping, 0) << log.Text();
    EXPECT_GT(reason, mapping) << log.Text();
    in.Task.ReleaseAll();
    EXPECT_EQ(in.Task.OpenCodecs().Encoders().Count() + in.Task.OpenCodecs().Decoders().Count(), 0u);
  }
}

// A lenient task goes on past an encoder option nothing took: its reason is
// a warning, never the reason of a later failure of the run.
TEST_F(TranscodeSetupTest, SkippedOptionIsNotTheRunsFailure) {
  TInputs in(false);
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mp4"), " -map 0:a -c:a pcm_s16le -y"), 0) << in.Task.LastError();
  ASSERT_GE(SetDictEntry(in.OutStream(0).encoder_opts, "nosuchkey", "1"), 0);
  TLogCapture log;
  try {
    in.Task.Transcode();
    ADD_FAILURE() << "the container takes no such sound, so its header cannot be written";
  } catch (const FFmpegException& e) {
    // The cause the muxer logged comes first, then the set-up's code.
    const std::string reason = e.what();
    EXPECT_NE(reason.find("Could not write header"), std::string::npos) << reason;
    EXPECT_NE(reason.find("transcode_init() error: "), std::string::npos) << reason;
    EXPECT_EQ(reason.find("nosuchkey"), std::string::npos) << reason;
    EXPECT_EQ(in.Task.LastError(), reason);
  }
  EXPECT_TRUE(log.Contains(llWarning, "Option nosuchkey not found.")) << log.Text();
}

// Two-pass statistics: the engine's own file for the first pass, the
// previous pass's file for the second, and only the name for an encoder
// that keeps its statistics itself (which writes them once it is closed).
TEST_F(TranscodeSetupTest, TwoPassStatistics) {
  const std::string prefix = Out("p");
  {
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("one.avi"), " -map 0:v -c:v mpeg4 -pass 1 -passlogfile " + prefix), 0)
        << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    EXPECT_TRUE(in.OutStream(0).logfile);
    EXPECT_TRUE(fs::exists(prefix + "-0.log"));
  }
  // A missing file, and an empty one, which the encoder's rate control
  // would read past the end of.
  ASSERT_TRUE(WriteFile(Out("empty-0.log"), ""));
  for (const char* missing : {"missing", "empty"}) {
    SCOPED_TRACE(missing);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("two.avi"), " -map 0:v -c:v mpeg4 -pass 2 -passlogfile " + Out(missing)), 0)
        << in.Task.LastError();
    TLogCapture log;
    const TSetupResult setup = in.Task.PrepareStreams();
    EXPECT_EQ(setup.Code, -1);
    const std::string reason = "Error reading log file \"" + Out(missing) + "-0.log\" for pass-2 encoding";
    EXPECT_EQ(setup.Reason, reason);
    EXPECT_TRUE(log.Contains(llFatal, reason));
    EXPECT_FALSE(Mapped(log));
  }
  {
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    const std::string nowhere = Out("no/such/folder/p");
    ASSERT_EQ(in.OpenOutput(Out("one.avi"), " -map 0:v -c:v mpeg4 -pass 1 -y -passlogfile " + nowhere), 0)
        << in.Task.LastError();
    TLogCapture log;
    const TSetupResult setup = in.Task.PrepareStreams();
    EXPECT_EQ(setup.Code, -1);
    const std::string reason = "Cannot write log file " + nowhere + "-0.log for pass-1 encoding";
    EXPECT_EQ(setup.Reason, reason);
    EXPECT_TRUE(log.Contains(llFatal, reason));
  }
  {
    TWorkingFolder here(FFolder);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("x264.mkv"), " -map 0:v -c:v libx264 -pass 1"), 0) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    EXPECT_FALSE(in.OutStream(0).logfile) << "the encoder writes its statistics itself";
    // Under a temporary name until it has seen the whole pass.
    EXPECT_TRUE(fs::exists(Out("ffencoder2pass-0.log.temp")));
  }
}

// Forced key frames in the encoder's time base.
TEST_F(TranscodeSetupTest, ForcedKeyFrames) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4 -force_key_frames 0.5,1,00:00:01.5"), 0)
      << in.Task.LastError();
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
  TOutputStream& ost = in.OutStream(0);
  EXPECT_EQ(ost.forced_kf_pts, (std::vector<int64_t>{13, 25, 38}));

  AVCodecContextPtr millis(lav::avcodec_alloc_context3(nullptr));
  millis->time_base = AVRational{1, 1000};
  in.Task.ParseForcedKeyFrames("2", ost, millis.get());
  EXPECT_EQ(ost.forced_kf_pts, (std::vector<int64_t>{2000}));
  for (const char* text : {"1,x", "1,", ""}) {
    SCOPED_TRACE(text);
    const std::string piece = std::string(text).substr(std::string(text).find(',') == std::string::npos
                                                           ? 0
                                                           : std::string(text).find(',') + 1);
    try {
      in.Task.ParseForcedKeyFrames(text, ost, millis.get());
      ADD_FAILURE() << "not raised";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid duration specification for \"force_key_frames\": \"" + piece + "\"");
    }
  }
}

// Bitstream filters see the stream's final parameters and give the muxer
// theirs; one that cannot take the stream is left out with an error, or
// fails the set-up when errors are to stop the run.
TEST_F(TranscodeSetupTest, BitstreamFiltersBeforeTheHeader) {
  {
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureMp4)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("out.ts"), " -map 0:v -c:v copy -bsf:v h264_mp4toannexb"), 0) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    const TOutputStream& ost = in.OutStream(0);
    ASSERT_EQ(ost.bitstream_filters.size(), 1u);
    EXPECT_TRUE(ost.bitstream_filters[0].ctx);
    const AVCodecParameters* par = ost.stream->codecpar;
    ASSERT_GE(par->extradata_size, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(par->extradata), 4), std::string("\0\0\0\1", 4));
  }
  for (const bool exitOnError : {false, true}) {
    SCOPED_TRACE(exitOnError ? "-xerror" : "");
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("out.ts"), std::string(" -map 0:v -c:v copy -bsf:v h264_mp4toannexb -y") +
                                               (exitOnError ? " -xerror" : "")),
              0)
        << in.Task.LastError();
    TLogCapture log;
    const std::string prefix = "Failed to open bitstream filter h264_mp4toannexb for stream 0 with codec copy: ";
    if (exitOnError) {
      EXPECT_THROW(in.Task.PrepareStreams(), FFmpegException);
      EXPECT_EQ(in.Task.LastError().rfind(prefix, 0), 0u) << in.Task.LastError();
    } else {
      EXPECT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
      EXPECT_TRUE(in.OutStream(0).bitstream_filters.empty());
      EXPECT_TRUE(log.Contains(llError, prefix)) << log.Text();
    }
  }
}

// A joined output opens the first segment's encoders once, decodes every
// segment's sources, and writes one header; the mapping numbers its file 0.
TEST_F(TranscodeSetupTest, JoinedOutputOpensTheFirstSegment) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("joined.avi"), " -c:v mpeg4 -c:a mp2", true), 0) << in.Task.LastError();
  ASSERT_EQ(in.Task.JoinStreamCount(), 2);
  ASSERT_EQ(in.Task.OutputStreams().size(), 4u);
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  EXPECT_EQ(in.Task.OpenCodecs().Encoders().Count(), 2u);
  EXPECT_EQ(in.Task.OpenCodecs().Decoders().Count(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(in.OutStream(i).encoding_needed, 1) << i;
  EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 -> #0:0 (mpeg4 -> mpeg4) (Video)",
                                                         "  Stream #0:1 -> #0:1 (mp2 -> mp2) (Audio)",
                                                         "  Stream #1:0 -> #0:0 (mpeg4 -> mpeg4) (Video)",
                                                         "  Stream #1:1 -> #0:1 (mp2 -> mp2) (Audio)"}))
      << log.Text();
  AVFormatInputPtr written = WrittenHeader(in);
  in.Task.ReleaseAll();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->nb_streams, 2u);
}

// Only RTP outputs together make a session description.
TEST_F(TranscodeSetupTest, RtpOutputsLogTheSessionDescription) {
  // Ports of this process, so that parallel runs do not share them.
  const int port = 20000 + 4 * (getpid() % 2000);
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(StrFormat("rtp://127.0.0.1:%d", port), " -f rtp -map 0:v -c:v mpeg4"), 0)
      << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(StrFormat("rtp://127.0.0.1:%d", port + 2), " -f rtp -map 0:a -c:a mp2"), 1)
      << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  const std::vector<std::string> texts = log.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("SDP:\r\nv=0", 0), 0u) << texts.back();
  EXPECT_NE(texts.back().find(StrFormat("m=video %d RTP", port)), std::string::npos) << texts.back();
  EXPECT_NE(texts.back().find(StrFormat("m=audio %d RTP", port + 2)), std::string::npos) << texts.back();
  // The muxer lets go of its packet buffer only at the trailer.
  for (const auto& file : in.Task.OutputFiles()) EXPECT_GE(lav::av_write_trailer(file->format_ctx.get()), 0);
}

// An output without streams is refused before anything is opened.
TEST_F(TranscodeSetupTest, OutputWithoutStreams) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("empty.mkv"), " -vn -an"), 0) << in.Task.LastError();
  ASSERT_EQ(in.Task.OutputStreams().size(), 0u);
  TLogCapture log;
  const TSetupResult setup = in.Task.PrepareStreams();
  EXPECT_EQ(setup.Code, AVERROR(EINVAL));
  EXPECT_EQ(setup.Reason, "Output file #0 does not contain any stream");
  EXPECT_TRUE(log.Contains(llError, "Output file #0 does not contain any stream"));
  EXPECT_EQ(in.Task.OpenCodecs().Decoders().Count(), 0u);
}

// The registries list each stream once, the latest first, and keep their
// lists whole while one thread adds and another removes.
TEST(CodecRegistry, ListsEachStreamOnceUnderOneLock) {
  TInputStream a, b, c;
  TCodecRegistry<TInputStream> registry;
  registry.Add(&a);
  registry.Add(&b);
  registry.Add(&a);
  registry.Add(&c);
  EXPECT_EQ(registry.Items(), (std::vector<TInputStream*>{&c, &b, &a}));
  EXPECT_TRUE(registry.Remove(&b));
  EXPECT_FALSE(registry.Remove(&b));
  EXPECT_TRUE(registry.Contains(&a));
  EXPECT_EQ(registry.TakeAll(), (std::vector<TInputStream*>{&c, &a}));
  EXPECT_EQ(registry.Count(), 0u);

  std::vector<TInputStream> streams(2000);
  std::atomic<size_t> added{0};
  std::thread adder([&] {
    for (TInputStream& s : streams) {
      registry.Add(&s);
      ++added;
    }
  });
  size_t removed = 0;
  while (removed < streams.size())
    if (removed < added.load() && registry.Remove(&streams[removed])) ++removed;
  adder.join();
  EXPECT_EQ(registry.Count(), 0u);
}

// Streams feeding and fed by complex graphs are named by their graph pads,
// with the graph's number once there are several graphs.
TEST_F(TranscodeSetupTest, MappingOfOneComplexGraph) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mkv"), " -filter_complex \"[0:v]scale=160:120[small]\" -map [small] -c:v mpeg4"), 0)
      << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  const TFilterGraph& graph = *in.Task.FilterGraphs()[0];
  EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 (mpeg4) -> " + graph.inputs[0]->name,
                                                         "  " + graph.outputs[0]->name + " -> Stream #0:0 (mpeg4)"}))
      << log.Text();
}

TEST_F(TranscodeSetupTest, MappingOfComplexGraphs) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mkv"),
                          " -filter_complex \"[0:v]scale=160:120[small]\" -filter_complex \"[0:a]volume=2[loud]\""
                          " -map [small] -map [loud] -c:v mpeg4 -c:a mp2"),
            0)
      << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  EXPECT_EQ(in.OutStream(0).enc_ctx->width, 160);
  EXPECT_EQ(in.OutStream(0).source_index, -1);
  // The pads' names are the graph builder's.
  const std::string scaleIn = in.Task.FilterGraphs()[0]->inputs[0]->name;
  const std::string scaleOut = in.Task.FilterGraphs()[0]->outputs[0]->name;
  const std::string volumeIn = in.Task.FilterGraphs()[1]->inputs[0]->name;
  const std::string volumeOut = in.Task.FilterGraphs()[1]->outputs[0]->name;
  EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 (mpeg4) -> " + scaleIn + " (graph 0)",
                                                         "  Stream #0:1 (mp2) -> " + volumeIn + " (graph 1)",
                                                         "  " + scaleOut + " (graph 0) -> Stream #0:0 (mpeg4)",
                                                         "  " + volumeOut + " (graph 1) -> Stream #0:1 (mp2)"}))
      << log.Text();
}

// Hard errors of the set-up: a stream's graph that cannot be built, and an
// encoder the library marks experimental without options that allow it.
TEST_F(TranscodeSetupTest, HardErrorsRaise) {
  struct TCase {
    const char* Output;
    const char* Text;
    const char* Raised;
  };
  const TCase cases[] = {
      {"out.mkv", " -map 0:v -c:v mpeg4 -vf nosuchfilter", "Error opening filters!"},
      {"out.ogg", " -map 0:a -c:a vorbis", "abort codec experimental"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out(c.Output), c.Text), 0) << in.Task.LastError();
    try {
      in.Task.PrepareStreams();
      ADD_FAILURE() << "not raised";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), c.Raised);
      EXPECT_EQ(in.Task.LastError(), c.Raised);
    }
    EXPECT_EQ(in.Task.OpenCodecs().Encoders().Count(), 0u);
  }
}

// A subtitle encoder gets the styles its source's decoder makes when it is
// opened, so that decoder is open before the encoder.
TEST_F(TranscodeSetupTest, SubtitleEncoderTakesTheDecodersHeader) {
  const std::string source = Out("in.srt");
  ASSERT_TRUE(WriteFile(source, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n"));
  TInputs in;
  ASSERT_GE(in.Open(source), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mkv"), " -c:s ass"), 0) << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  const AVCodecContext* enc = in.OutStream(0).enc_ctx.get();
  ASSERT_TRUE(enc->subtitle_header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(enc->subtitle_header)).rfind("[Script Info]", 0), 0u);
  EXPECT_EQ(Q(enc->time_base), "1/1000");
  EXPECT_TRUE(in.Task.OpenCodecs().Decoders().Contains(&in.Stream(0)));
  EXPECT_EQ(in.Task.OpenCodecs().Decoders().Count(), 1u) << "opened once";
  EXPECT_EQ(MappingLines(log), (std::vector<std::string>{"  Stream #0:0 -> #0:0 (srt -> ass) (Subtitle)"}));
}

// Programs whose streams no output uses are not read.
TEST_F(TranscodeSetupTest, UnusedProgramsAreDiscarded) {
  struct TCase {
    const char* Text;
    AVDiscard Discard;
  };
  const TCase cases[] = {{" -map 0:v -c:v mpeg4", AVDISCARD_DEFAULT}, {" -map 1:v -c:v mpeg4", AVDISCARD_ALL}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureTransportStream)), 0) << in.Task.LastError();
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(Out("out.mkv"), std::string(c.Text) + " -y"), 0) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    const AVFormatContext* ts = in.File(0).format_ctx.get();
    ASSERT_GE(ts->nb_programs, 1u);
    EXPECT_EQ(ts->programs[0]->discard, c.Discard);
  }
}

// The encoder's buffer size and maximum rate reach the muxer, which sizes
// the players' buffer and its own rate from them instead of assuming.
TEST_F(TranscodeSetupTest, EncodedStreamsTellTheMuxerTheirBufferAndMaximumRate) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_EQ(in.OpenOutput(Out("out.mpg"), " -b:a 64k -b:v 800k -target pal-svcd -sn"), 0) << in.Task.LastError();
  TLogCapture log;
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "") << log.Text();
  const AVStream* st = in.OutStream(0).stream;
  const AVCPBProperties* cpb = nullptr;
  for (int i = 0; i < st->nb_side_data; ++i)
    if (st->side_data[i].type == AV_PKT_DATA_CPB_PROPERTIES)
      cpb = reinterpret_cast<const AVCPBProperties*>(st->side_data[i].data);
  ASSERT_NE(cpb, nullptr);
  EXPECT_EQ(cpb->max_bitrate, 2516000);
  EXPECT_EQ(cpb->buffer_size, 1835008);
  EXPECT_FALSE(log.Contains(llWarning, "VBV buffer size not set, using default size of 230KB")) << log.Text();
}
