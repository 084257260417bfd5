#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "EngineTestTask.h"
#include "FFDecode.h"
#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/OutputTarget.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "MediaWriter.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct TProgressEvent {
  int32_t InputIndex;
  int32_t FrameNumber;
  int32_t FPS;
  float Quality;
  int64_t OutputSize;
  int64_t OutputTime;
  int64_t TotalTime;
};

// What a finished task told its component.
struct TRunReport {
  bool Started = false;
  int Notices = 0;
  bool Completed = false;
  bool Failed = false;
  std::string ErrorMessage;
  std::string Warnings;
  std::vector<TProgressEvent> Progress;
};

// Opens the input and the output with their texts (the output with the
// host's hooks) and links the task to the report; false when an opening
// failed.
bool PrepareConversion(TInputs& task, TRunReport& report, const std::vector<std::string>& inputs,
                       const std::string& output, const std::string& text,
                       const std::function<void(TEngineTask&)>& adjust, bool join,
                       const std::string& inputText = "", const TOutputHooks& hooks = {}) {
  for (const std::string& input : inputs) {
    EXPECT_GE(task.Open(input, inputText), 0) << task.Task.LastError();
  }
  try {
    EXPECT_GE(task.OpenOutput(output, text, join, "", hooks), 0) << task.Task.LastError();
  } catch (const FFmpegException& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
  task.Task.SetProgressLink([&report](TCustomFFmpeg*, int32_t inputIndex, int32_t frameNumber, int32_t fps,
                                      float quality, float, int64_t size, int64_t time, int64_t total) {
    report.Progress.push_back({inputIndex, frameNumber, fps, quality, size, time, total});
  });
  task.Task.SetTerminateLink([&report](TCustomFFmpeg* ATask) {
    report.Completed = ATask->Completed();
    report.Failed = ATask->Failed();
    report.ErrorMessage = ATask->FailMessage();
    ++report.Notices;
    report.Warnings = ATask->Warnings();
  });
  if (adjust) adjust(task.Task);
  return true;
}

// Runs the conversion in this thread and collects the progress and the
// terminate notice.
TRunReport Convert(const std::vector<std::string>& inputs, const std::string& output, const std::string& text,
                   const std::function<void(TEngineTask&)>& adjust = nullptr, bool join = false,
                   const std::string& inputText = "") {
  TRunReport report;
  TInputs task;
  if (PrepareConversion(task, report, inputs, output, text, adjust, join, inputText))
    report.Started = task.Task.RunInCallingThread();
  return report;
}

// The same in a worker, for runs that used to wait for ever: a run that
// has not ended within the generous limit fails the test and is stopped.
TRunReport ConvertWithinLimit(const std::string& input, const std::string& output, const std::string& text,
                              const std::function<void(TEngineTask&)>& adjust = nullptr) {
  TRunReport report;
  TInputs task;
  if (!PrepareConversion(task, report, {input}, output, text, adjust, false)) return report;
  TConvertThread* thread = task.Task.Start(true, tpNormal);
  report.Started = thread != nullptr;
  if (!thread) return report;
  thread->Resume();
  if (!WaitFor([thread] { return thread->Ended(); }, std::chrono::minutes(2))) {
    ADD_FAILURE() << "the run did not end by itself";
    task.Task.Stop(true);
  }
  return report;
}

// A written file as another reader sees it: every stream decoded to its
// end.
struct TStreamFacts {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Width = 0;
  int Height = 0;
  int SampleRate = 0;
  int Packets = 0;
  int Frames = 0;
  int64_t Samples = 0;
  bool DtsRising = true;
  bool FirstKey = false;
  int64_t LastPtsUs = 0;
};

std::vector<TStreamFacts> Probe(const std::string& path) {
  std::vector<TStreamFacts> facts;
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return facts;
  AVFormatInputPtr ic(raw);
  if (lav::avformat_find_stream_info(ic.get(), nullptr) < 0) return facts;
  std::vector<AVCodecContextPtr> decoders;
  std::vector<int64_t> lastDts(ic->nb_streams, AV_NOPTS_VALUE);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    TStreamFacts f;
    f.Type = par->codec_type;
    f.Codec = lav::avcodec_get_name(par->codec_id);
    f.Width = par->width;
    f.Height = par->height;
    f.SampleRate = par->sample_rate;
    facts.push_back(f);
    const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
    AVCodecContextPtr dec(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
    if (dec && (lav::avcodec_parameters_to_context(dec.get(), par) < 0 ||
                lav::avcodec_open2(dec.get(), codec, nullptr) < 0))
      dec.reset();
    decoders.push_back(std::move(dec));
  }
  AVPacketPtr pkt(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  auto receive = [&](size_t s) {
    while (lav::avcodec_receive_frame(decoders[s].get(), frame.get()) >= 0) {
      ++facts[s].Frames;
      facts[s].Samples += frame->nb_samples;
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const size_t s = static_cast<size_t>(pkt->stream_index);
    TStreamFacts& f = facts[s];
    if (f.Packets == 0) f.FirstKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    ++f.Packets;
    if (pkt->dts != AV_NOPTS_VALUE) {
      if (lastDts[s] != AV_NOPTS_VALUE && pkt->dts <= lastDts[s]) f.DtsRising = false;
      lastDts[s] = pkt->dts;
    }
    if (pkt->pts != AV_NOPTS_VALUE)
      f.LastPtsUs = std::max(f.LastPtsUs, lav::av_rescale_q(pkt->pts, ic->streams[s]->time_base, AV_TIME_BASE_Q));
    if (decoders[s] && lav::avcodec_send_packet(decoders[s].get(), pkt.get()) >= 0) receive(s);
    lav::av_packet_unref(pkt.get());
  }
  for (size_t s = 0; s < decoders.size(); ++s)
    if (decoders[s] && lav::avcodec_send_packet(decoders[s].get(), nullptr) >= 0) receive(s);
  return facts;
}

const TStreamFacts* StreamOf(const std::vector<TStreamFacts>& facts, AVMediaType type) {
  for (const TStreamFacts& f : facts)
    if (f.Type == type) return &f;
  return nullptr;
}

// The final report line (the one with "Lsize=") and the line after it.
std::pair<std::string, std::string> FinalLines(TLogCapture& log) {
  const std::vector<std::string> texts = log.Texts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].find("Lsize=") != std::string::npos)
      return {texts[i], i + 1 < texts.size() ? texts[i + 1] : std::string()};
  return {};
}

class EngineRunTest : public TEngineTest {};

}  // namespace

// Encoded conversions of the two-second fixture decode completely in another
// reader with the codecs, sizes and lengths the option text asked for, and
// the run ends completed with a last progress event for the whole run.
TEST_F(EngineRunTest, EncodedConversionsDecodeCompletely) {
  struct TCase {
    const char* Output;
    const char* Text;
    const char* VideoCodec;
    const char* AudioCodec;
    int Width;
    int Height;
  };
  const TCase cases[] = {
      {"out.mkv", " -c:v mpeg4 -c:a mp2", "mpeg4", "mp2", FixtureWidth, FixtureHeight},
      {"profile.mkv", " -b:a 64k -b:v 800k -c:v libx264 -threads 2 -sn", "h264", "vorbis", FixtureWidth,
       FixtureHeight},
      {"small.avi", " -c:v mpeg4 -c:a mp2 -s 160x120", "mpeg4", "mp2", 160, 120},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    const std::string output = Out(c.Output);
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, c.Text);
    EXPECT_TRUE(report.Started);
    EXPECT_EQ(report.Notices, 1);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    EXPECT_FALSE(report.Failed) << report.ErrorMessage;
    EXPECT_FALSE(log.Contains(llError, "Error while decoding stream")) << log.Text();

    const std::vector<TStreamFacts> facts = Probe(output);
    ASSERT_EQ(facts.size(), 2u);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    const TStreamFacts* audio = StreamOf(facts, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->Codec, c.VideoCodec);
    EXPECT_EQ(video->Width, c.Width);
    EXPECT_EQ(video->Height, c.Height);
    EXPECT_EQ(video->Frames, FixtureFrameCount) << "nothing lost at the decoder's or the encoder's drain";
    EXPECT_TRUE(video->DtsRising);
    EXPECT_EQ(audio->Codec, c.AudioCodec);
    EXPECT_NEAR(static_cast<double>(audio->Samples) / audio->SampleRate, 2.0, 0.1);
    EXPECT_TRUE(audio->DtsRising);

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(output)) << decoder.LastErrMsg();
    TFileStreamInfo info;
    ASSERT_TRUE(decoder.GetFileStreamInfo(info));
    EXPECT_NEAR(static_cast<double>(info.Duration) / AV_TIME_BASE, 2.0, 0.15);

    ASSERT_FALSE(report.Progress.empty());
    const TProgressEvent& lastEvent = report.Progress.back();
    EXPECT_EQ(lastEvent.InputIndex, -1);
    EXPECT_EQ(lastEvent.FrameNumber, FixtureFrameCount);
    EXPECT_GT(lastEvent.OutputSize, 0);
    EXPECT_NEAR(static_cast<double>(lastEvent.OutputTime), 2000000.0, 100000.0);
    EXPECT_EQ(std::count_if(report.Progress.begin(), report.Progress.end(),
                            [](const TProgressEvent& e) { return e.InputIndex == -1; }),
              1);

    const auto [finalLine, overheadLine] = FinalLines(log);
    EXPECT_TRUE(std::regex_search(finalLine, std::regex("^frame=   50 fps=.* q=.* Lsize= *\\d+kB time=00:00:0[12]\\.\\d{3} bitrate=")))
        << finalLine;
    EXPECT_NE(overheadLine.find("muxing overhead"), std::string::npos) << overheadLine;
  }
}

// Copied streams keep every packet and their times; the first packet is a
// key frame and decoding times rise.
TEST_F(EngineRunTest, StreamCopyKeepsThePackets) {
  const std::vector<TStreamFacts> source = Probe(FixturePath(FixtureMp4));
  const TStreamFacts* sourceVideo = StreamOf(source, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(sourceVideo);
  struct TCase {
    const char* Output;
    const char* Text;
  };
  const TCase cases[] = {{"copy.mkv", " -c copy"}, {"copy.mp4", " -c copy"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    TLogCapture log;
    const std::string output = Out(c.Output);
    const TRunReport report = Convert({FixturePath(FixtureMp4)}, output, c.Text);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    const std::vector<TStreamFacts> facts = Probe(output);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->Packets, sourceVideo->Packets);
    EXPECT_EQ(video->Frames, sourceVideo->Frames);
    EXPECT_TRUE(video->FirstKey);
    EXPECT_TRUE(video->DtsRising);
  }
}

// Constant-rate output fitted to another rate duplicates or drops frames;
// every filtered frame is accounted for: output = input + dup - drop.
TEST_F(EngineRunTest, ConstantRateDuplicatesAndDrops) {
  struct TCase {
    const char* Text;
    int Expected;
    const char* Word;
  };
  const TCase cases[] = {
      {" -an -c:v mpeg4 -r 50 -vsync 1", 100, " dup="},
      // Constant rate lets the output run up to two frames ahead of the
      // input before it drops, so the shorter output ends a little late.
      {" -an -c:v mpeg4 -r 10 -vsync 1", 22, " drop="},
      {" -an -c:v mpeg4 -frames:v 10", 10, "frame=   10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    const std::string output = Out("rate.avi");
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, c.Text);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    const std::vector<TStreamFacts> facts = Probe(output);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_NEAR(video->Packets, c.Expected, 2);
    const std::string finalLine = FinalLines(log).first;
    EXPECT_NE(finalLine.find(c.Word), std::string::npos) << finalLine;
    std::smatch m;
    int dup = 0;
    int drop = 0;
    if (std::regex_search(finalLine, m, std::regex(" dup=(\\d+) drop=(\\d+)"))) {
      dup = std::stoi(m[1]);
      drop = std::stoi(m[2]);
    }
    if (std::string(c.Word) != "frame=   10") {
      EXPECT_EQ(video->Packets, FixtureFrameCount + dup - drop);
    } else {
      EXPECT_EQ(video->Packets, 10);
    }
  }
}

// A set-up failure without its own reason says so with the code; the run
// ends failed and the notice comes once.
TEST_F(EngineRunTest, TerminateNotices) {
  {
    TLogCapture log;
    TInputs task;
    int notices = 0;
    task.Task.SetTerminateLink([&notices](TCustomFFmpeg*) { ++notices; });
    ASSERT_GE(task.Open(FixturePath(FixtureAvi)), 0);
    EXPECT_FALSE(task.Task.RunInCallingThread());
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(task.Task.Failed());
    EXPECT_FALSE(task.Task.Completed());
    EXPECT_EQ(task.Task.FailMessage(), "At least one output file must be specified");
    EXPECT_TRUE(log.Contains(llQuiet, "At least one output file must be specified"));
    EXPECT_FALSE(task.Task.RunInCallingThread()) << "a terminated task cannot start again";
    EXPECT_EQ(notices, 1);
  }
  {
    // A stop asked for during the run still leaves a file with its trailer.
    const std::string output = Out("stopped.mkv");
    TLogCapture log;
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, " -c:v mpeg4 -c:a mp2",
                                      [](TEngineTask& task) {
                                        task.SetProgressInterval(0);
                                        task.SetProgressLink([](TCustomFFmpeg* t, int32_t, int32_t frame, int32_t,
                                                                float, float, int64_t, int64_t, int64_t) {
                                          if (frame >= 10) static_cast<TEngineTask*>(t)->Abort();
                                        });
                                      });
    EXPECT_FALSE(report.Completed);
    EXPECT_FALSE(report.Failed) << report.ErrorMessage;
    EXPECT_EQ(report.Notices, 1);
    const std::vector<TStreamFacts> facts = Probe(output);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video) << "the stopped output is readable";
    EXPECT_GE(video->Frames, 10);
    EXPECT_LT(video->Frames, FixtureFrameCount);
  }
}

// A stop that comes before the first picture reached the video's encoder
// (the first 1.5 s of pictures are cut, the sound runs from the start)
// leaves an output with sound and not one picture: it is removed, hidden
// file and all, and the run names no output left. The stop is counted in
// progress notices, which come at every step, so it lands at the same
// place of the file on any machine; their frame number is -1 while no
// picture was encoded.
TEST_F(EngineRunTest, AStopBeforeTheFirstPictureKeepsNothing) {
  const std::string output = Out("no_picture.mkv");
  std::vector<std::string> left{"no end notice"};
  bool completed = true, failed = true;
  int notices = 0;
  int framesAtStop = -1;
  const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, " -c:v mpeg4 -c:a mp2 -vf trim=start=1.5",
                                    [&](TEngineTask& task) {
                                      task.SetProgressInterval(0);
                                      task.SetProgressLink([&](TCustomFFmpeg* t, int32_t, int32_t frame, int32_t, float,
                                                               float, int64_t, int64_t, int64_t) {
                                        if (++notices != 30) return;
                                        framesAtStop = frame;
                                        static_cast<TEngineTask*>(t)->Abort();
                                      });
                                      task.SetTerminateLink([&](TCustomFFmpeg* t) {
                                        left = t->OutputsLeft();
                                        completed = t->Completed();
                                        failed = t->Failed();
                                      });
                                    });
  ASSERT_TRUE(report.Started);
  ASSERT_EQ(framesAtStop, -1) << "the stop came after the first picture";
  EXPECT_FALSE(completed);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(left.empty());
  for (const auto& entry : std::filesystem::directory_iterator(FFolder))
    EXPECT_EQ(entry.path().string().find("no_picture"), std::string::npos) << entry.path();
}

// An output that got no packet is no conversion: the run fails, says why,
// and leaves no file, whatever kept the packets away.
TEST_F(EngineRunTest, NothingEncodedIsAFailureAndLeavesNoFile) {
  // A picture whose compressed data is damaged: it opens, but never decodes.
  std::string picture = ReadFile(FixturePath(FixturePng));
  const size_t data = picture.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  for (const size_t offset : {8, 9, 10, 11, 12, 20, 30})
    if (data + offset < picture.size()) picture[data + offset] = static_cast<char>(~picture[data + offset]);
  const std::string damaged = Out("damaged.png");
  ASSERT_TRUE(WriteFile(damaged, picture));

  const struct {
    const char* Name;
    std::string Input;
    std::string InputText;
    std::string Text;
  } cases[] = {
      {"start past the end", FixturePath(FixtureAvi), "", " -ss 10 -c:v mpeg4 -c:a mp2"},
      {"no time", FixturePath(FixtureAvi), "", " -t 0 -c:v mpeg4 -c:a mp2"},
      {"no size", FixturePath(FixtureAvi), "", " -fs 0 -c:v mpeg4 -c:a mp2"},
      {"no frames", FixturePath(FixtureAvi), "", " -frames:v -1 -c:v mpeg4 -c:a mp2"},
      // Decoded in one thread, so that the error comes with the packet and
      // not only when the decoder is drained.
      {"picture that does not decode", damaged, " -threads 1", " -c:v mpeg4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    const std::string output = Out(StrFormat("empty%d.mkv", static_cast<int>(&c - cases)));
    const TRunReport report = Convert({c.Input}, output, c.Text, nullptr, false, c.InputText);
    EXPECT_FALSE(report.Completed);
    EXPECT_TRUE(report.Failed);
    EXPECT_EQ(report.ErrorMessage, "Output file is empty, nothing was encoded");
    EXPECT_TRUE(log.Contains(
        llWarning, "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)"))
        << log.Text();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 1) << "only the damaged input";
  }
}

// A disc that fills while the trailer is written: the run fails with the
// reason, and nothing truncated is left under the real name.
TEST_F(EngineRunTest, TrailerThatCannotBeWrittenIsAFailure) {
  const std::string text = " -c:v mpeg4 -c:a mp2";
  const TRunReport whole = Convert({FixturePath(FixtureAvi)}, Out("whole.mkv"), text);
  ASSERT_TRUE(whole.Completed) << whole.ErrorMessage;
  const uintmax_t size = fs::file_size(Out("whole.mkv"));
  TRunReport cut;
  {
    TFileSizeLimit limit(static_cast<rlim_t>(size - 1));
    cut = Convert({FixturePath(FixtureAvi)}, Out("cut.mkv"), text);
  }
  EXPECT_FALSE(cut.Completed);
  EXPECT_TRUE(cut.Failed);
  EXPECT_NE(cut.ErrorMessage.find(std::strerror(EFBIG)), std::string::npos) << cut.ErrorMessage;
  EXPECT_FALSE(fs::exists(Out("cut.mkv")));
  EXPECT_FALSE(fs::exists(Out(".cut.mkv.part")));
}

// The output's folder removed while converting: the file was written into
// nothing, and the run says so instead of "completed".
TEST_F(EngineRunTest, OutputFolderRemovedWhileConvertingIsAFailure) {
  const std::string folder = Out("gone");
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string output = folder + "/out.mkv";
  const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, " -c:v mpeg4 -c:a mp2", [&](TEngineTask& task) {
    task.SetProgressInterval(0);
    task.SetProgressLink([&folder](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
      if (fs::exists(folder)) fs::remove_all(folder);
    });
  });
  EXPECT_FALSE(report.Completed);
  EXPECT_TRUE(report.Failed);
  EXPECT_EQ(report.ErrorMessage, ErrorText(output, AVERROR(ENOENT)));
}

// A mapped stream that got nothing while the other got its packets is
// named in a warning the outcome carries; the run still completes.
TEST_F(EngineRunTest, StreamWithoutPacketsIsNamedInAWarning) {
  const std::string output = Out("silent.mkv");
  const TRunReport report =
      Convert({FixturePath(FixtureAvi)}, output, " -map 0:v -map 0:a -c:v mpeg4 -c:a mp2 -af atrim=start=100");
  EXPECT_TRUE(report.Completed) << report.ErrorMessage;
  EXPECT_EQ(report.Warnings, "Output stream #0:1 (audio) of " + output + " received no packets.");

  const TRunReport both = Convert({FixturePath(FixtureAvi)}, Out("both.mkv"), " -map 0:v -map 0:a -c:v mpeg4 -c:a mp2");
  EXPECT_TRUE(both.Completed) << both.ErrorMessage;
  EXPECT_EQ(both.Warnings, "");
}

// An output far shorter than its input (a file damaged after its first
// pictures, content cut away) completes with a warning that names both
// lengths; a length the options chose, or the usual rounding, warns of
// nothing.
TEST_F(EngineRunTest, OutputMuchShorterThanAskedIsNamedInAWarning) {
  // The header still promises two seconds; a fifth of the file is left.
  const std::string whole = ReadFile(FixturePath(FixtureWebm));
  const std::string damaged = Out("cut_short.webm");
  ASSERT_TRUE(WriteFile(damaged, std::string_view(whole).substr(0, whole.size() / 5)));

  const std::string text = " -c:v mpeg4 -c:a mp2";
  const struct {
    const char* Name;
    std::string Input;
    std::string Text;
    bool Warned;
  } cases[] = {
      {"damaged after its first pictures", damaged, text, true},
      {"content cut away by filters", FixturePath(FixtureAvi), text + " -vf trim=end=0.4 -af atrim=end=0.4", true},
      {"whole", FixturePath(FixtureAvi), text, false},
      {"a cut range is what was asked", FixturePath(FixtureAvi), text + " -t 0.5", false},
      {"a longer cut range than the input", FixturePath(FixtureAvi), text + " -t 10", false},
      {"a frame count is what was asked", FixturePath(FixtureAvi), " -an -c:v mpeg4 -frames:v 5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Out(StrFormat("short%d.mkv", static_cast<int>(&c - cases)));
    const TRunReport report = Convert({c.Input}, output, c.Text);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    if (!c.Warned) {
      EXPECT_EQ(report.Warnings, "");
      continue;
    }
    const std::regex warning("Output file #0 \\(" + std::regex_replace(output, std::regex("[().]"), "\\$&") +
                             "\\) is shorter than its input: converted 00:00:00\\.(\\d\\d) of 00:00:02\\.0\\d\\.");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report.Warnings, m, warning)) << report.Warnings;
    EXPECT_LT(std::stoi(m[1]), 80) << report.Warnings;
  }
}

// Pictures of pure noise cannot be made to fit a low maximum rate even at
// the coarsest quantiser: the output completes, and a warning says by how
// much it exceeds the rate its players read at. Pictures that fit say
// nothing.
TEST_F(EngineRunTest, VideoAboveItsMaximumRateIsNamedInAWarning) {
  const std::string text = " -c:v mpeg2video -b:v 100k -maxrate 100k -bufsize 200k";
  const struct {
    const char* Name;
    const char* Source;
    bool Warned;
  } cases[] = {
      {"noise", "nullsrc=s=176x144:r=25:d=2,geq=lum='random(1)*255':cb=128:cr=128", true},
      {"test pattern", "testsrc=s=176x144:r=25:d=2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = Out(StrFormat("rate%d.mkv", static_cast<int>(&c - cases)));
    const TRunReport report = Convert({c.Source}, output, text, nullptr, false, " -f lavfi");
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    if (!c.Warned) {
      EXPECT_EQ(report.Warnings, "");
      continue;
    }
    const std::regex warning("Output stream #0:0 \\(video\\) of .*rate0\\.mkv averages (\\d+) kbit/s, above its "
                             "maximum of 100 kbit/s: some players may stutter\\.");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report.Warnings, m, warning)) << report.Warnings;
    EXPECT_GT(std::stoi(m[1]), 200) << report.Warnings;
  }
}

// The progress output ends with its end block.
TEST_F(EngineRunTest, ProgressFile) {
  {
    const std::string progress = Out("p.txt");
    const TRunReport report =
        Convert({FixturePath(FixtureAvi)}, Out("progress.mkv"), " -c:v mpeg4 -c:a mp2 -progress file:" + progress,
                [](TEngineTask& task) { task.SetProgressInterval(0); });
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    const std::string text = ReadFile(progress);
    EXPECT_NE(text.find("frame="), std::string::npos);
    EXPECT_NE(text.find("out_time_ms="), std::string::npos);
    EXPECT_NE(text.find("total_size="), std::string::npos);
    EXPECT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), "progress=end\n");
  }
}

// Sound alone reports no picture figures.
TEST_F(EngineRunTest, AudioOnlyProgress) {
  TLogCapture log;
  const TRunReport report = Convert({FixturePath(FixtureWav)}, Out("tone.mp2"), " -c:a mp2",
                                    [](TEngineTask& task) { task.SetProgressInterval(0); });
  EXPECT_TRUE(report.Completed) << report.ErrorMessage;
  ASSERT_FALSE(report.Progress.empty());
  for (const TProgressEvent& e : report.Progress) {
    EXPECT_EQ(e.FrameNumber, -1);
    EXPECT_EQ(e.FPS, -1);
    EXPECT_EQ(e.Quality, -1.0f);
  }
  EXPECT_GT(report.Progress.back().OutputSize, 0);
  const std::vector<TStreamFacts> facts = Probe(Out("tone.mp2"));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_TRUE(facts[0].DtsRising);
  // The written sizes and the overhead give the file's size.
  std::string overheadLine;
  for (const std::string& text : log.Texts())
    if (text.find("muxing overhead") != std::string::npos) overheadLine = text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(overheadLine, m, std::regex("audio:(\\d+)kB .*muxing overhead (-?[\\d.]+)%")))
      << overheadLine;
  const double audioKb = std::stod(m[1]);
  const double overhead = std::stod(m[2]);
  EXPECT_NEAR(audioKb * (1 + overhead / 100) * 1024, static_cast<double>(fs::file_size(Out("tone.mp2"))), 1024.0);
}

// Frame-level facts of a few option texts, each on the matching fixture:
// drains lose nothing with pass-through timing, a recording limit cuts a
// copy, statistics lines have their fixed layout.
TEST_F(EngineRunTest, DrainsLimitsAndStatistics) {
  {
    SCOPED_TRACE("pass-through of H.264 with B-frames");
    TLogCapture log;
    const std::vector<TStreamFacts> source = Probe(FixturePath(FixtureMp4));
    const TRunReport report = Convert({FixturePath(FixtureMp4)}, Out("vsync0.mkv"), " -an -vsync 0 -c:v mpeg4");
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    EXPECT_FALSE(log.Contains(llError, "Error while decoding stream")) << log.Text();
    const std::vector<TStreamFacts> facts = Probe(Out("vsync0.mkv"));
    ASSERT_TRUE(StreamOf(facts, AVMEDIA_TYPE_VIDEO) && StreamOf(source, AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(StreamOf(facts, AVMEDIA_TYPE_VIDEO)->Frames, StreamOf(source, AVMEDIA_TYPE_VIDEO)->Frames);
  }
  {
    SCOPED_TRACE("copy with a recording limit");
    const TRunReport report = Convert({FixturePath(FixtureMp4)}, Out("limited.mp4"), " -c copy -t 1");
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    const std::vector<TStreamFacts> facts = Probe(Out("limited.mp4"));
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    // The limit is checked against decoding times, so a frame reordered
    // behind the last one before the limit may still show after it.
    EXPECT_LT(video->LastPtsUs, 1000000 + 2 * AV_TIME_BASE / FixtureFrameRate);
    EXPECT_GT(video->Packets, 0);
    EXPECT_TRUE(video->FirstKey);
  }
  {
    SCOPED_TRACE("video statistics");
    const std::string stats = Out("v.txt");
    const TRunReport report =
        Convert({FixturePath(FixtureAvi)}, Out("stats.avi"), " -an -c:v mpeg4 -vstats_file " + stats);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    const std::string text = ReadFile(stats);
    const std::regex lineForm(
        "^frame= +\\d+ q= +[\\d.]+ f_size= +\\d+ s_size= +\\d+kB time= [\\d.]+ br= +[\\d.-]+kbits/s "
        "avg_br= +[\\d.]+kbits/s type= [IPB]$");
    int lines = 0;
    int previous = -1;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      ++lines;
      EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
      const int frame = std::atoi(line.c_str() + 6);
      EXPECT_GE(frame, previous);
      previous = frame;
    }
    EXPECT_GE(lines, FixtureFrameCount - 2);
  }
}

// Reading at the input's own pace: a two-second input takes about two
// seconds, not far less.
TEST_F(EngineRunTest, RateEmulation) {
  TInputs task;
  ASSERT_GE(task.Open(FixturePath(FixtureAvi), " -re"), 0) << task.Task.LastError();
  ASSERT_GE(task.OpenOutput(Out("re.avi"), " -c:v mpeg4 -c:a mp2"), 0) << task.Task.LastError();
  // With the default interval the first event comes one interval after
  // the start, not at once.
  std::vector<double> events;
  const auto started = std::chrono::steady_clock::now();
  task.Task.SetProgressLink([&](TCustomFFmpeg*, int32_t inputIndex, int32_t, int32_t, float, float, int64_t, int64_t,
                                int64_t) {
    if (inputIndex >= 0)
      events.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  });
  EXPECT_TRUE(task.Task.RunInCallingThread());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.front(), 0.5);
  EXPECT_GE(events.size(), 2u);
  EXPECT_LE(events.size(), 8u) << "no more than one event per interval";
  EXPECT_TRUE(task.Task.Completed()) << task.Task.FailMessage();
  EXPECT_GE(seconds, 1.9);
  EXPECT_LE(seconds, 4.0) << "generous for a loaded machine";
}

// A set-up step that fails with a bare code reports the cause the library
// logged first, then the step's reason and the code, whatever the log level:
// a container that cannot hold the sound, and a decoder that cannot read
// its damaged headers (whose code, -1, has no text of its own).
TEST_F(EngineRunTest, SetUpFailureNamesItsCauseFirst) {
  const TLogCapture quiet(false, llQuiet);
  const struct {
    const char* Fixture;
    const char* Text;
    std::string Reason;
  } cases[] = {
      {FixtureAvi, " -c:v mpeg4 -c:a pcm_s16le -f ipod",
       "Could not find tag for codec pcm_s16le in stream #1, codec not currently supported in container; Could not "
       "write header for output file #0 (incorrect codec parameters ?): " +
           ErrorText(AVERROR(EINVAL)) + " (transcode_init() error: " + ErrorText(AVERROR(EINVAL)) + ")"},
      {FixtureDamagedTheoraMkv, " -c:v mpeg4",
       "Corrupt extradata; Error while opening decoder for input stream #0:0 (transcode_init() error: " +
           ErrorText(-1) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    const TRunReport report = Convert({FixturePath(c.Fixture)}, Out("bad.mp4"), c.Text);
    EXPECT_FALSE(report.Completed);
    EXPECT_TRUE(report.Failed);
    EXPECT_EQ(report.ErrorMessage, c.Reason);
  }
}

// Two inputs joined into one output: one file of both lengths whose times
// keep rising across the seam, with progress naming each input in turn.
TEST_F(EngineRunTest, JoinedInputs) {
  struct TCase {
    const char* Output;
    const char* Text;
  };
  const TCase cases[] = {{"joined.mkv", " -c:v mpeg4 -c:a mp2"}, {"joined.avi", " -c:v mpeg4 -c:a mp2"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    TLogCapture log;
    const std::string output = Out(c.Output);
    const TRunReport report =
        Convert({FixturePath(FixtureAvi), FixturePath(FixtureAvi)}, output, c.Text,
                [](TEngineTask& task) { task.SetProgressInterval(0); }, true);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    const std::vector<TStreamFacts> facts = Probe(output);
    ASSERT_EQ(facts.size(), 2u);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    const TStreamFacts* audio = StreamOf(facts, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->Frames, 2 * FixtureFrameCount);
    EXPECT_TRUE(video->DtsRising);
    EXPECT_TRUE(audio->DtsRising);
    EXPECT_NEAR(static_cast<double>(video->LastPtsUs) / AV_TIME_BASE, 4.0, 0.2);
    EXPECT_NEAR(static_cast<double>(audio->Samples) / audio->SampleRate, 4.0, 0.2);
    std::vector<int32_t> indexes;
    for (const TProgressEvent& e : report.Progress)
      if (indexes.empty() || indexes.back() != e.InputIndex) indexes.push_back(e.InputIndex);
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, -1}));
  }
}

// The quality figure comes from what the encoder reports with its packets.
TEST_F(EngineRunTest, ProgressQuality) {
  struct TCase {
    const char* Text;
    float Low;
    float High;
  };
  const TCase cases[] = {{" -an -c:v mpeg4 -qscale:v 5", 4.9f, 5.1f}, {" -an -c:v libx264 -threads 2", 0.1f, 70.0f}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, Out("q.mkv"), c.Text,
                                      [](TEngineTask& task) { task.SetProgressInterval(0); });
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    ASSERT_FALSE(report.Progress.empty());
    EXPECT_GE(report.Progress.back().Quality, c.Low);
    EXPECT_LE(report.Progress.back().Quality, c.High);
  }
}

// The total a run reports is the length asked for, else the input's length,
// so a host can show how far a conversion has come.
TEST_F(EngineRunTest, ProgressTotalTime) {
  struct TCase {
    const char* Text;
    double TotalSeconds;
  };
  const TCase cases[] = {{" -c:v mpeg4 -c:a mp2", 2.0}, {" -t 1 -c:v mpeg4 -c:a mp2", 1.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, Out("total.mkv"), c.Text,
                                      [](TEngineTask& task) { task.SetProgressInterval(0); });
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    ASSERT_FALSE(report.Progress.empty());
    for (const TProgressEvent& e : report.Progress)
      EXPECT_NEAR(static_cast<double>(e.TotalTime) / AV_TIME_BASE, c.TotalSeconds, 0.1);
  }
}

// "-dump" shows each input packet in the debug log, "-hex" adds the payload.
TEST_F(EngineRunTest, PacketDump) {
  struct TCase {
    const char* Text;
    bool Payload;
  };
  for (const TCase& c : {TCase{" -dump", false}, TCase{" -dump -hex", true}}) {
    SCOPED_TRACE(c.Text);
    TLogCapture log(false, llDebug);
    TInputs task;
    ASSERT_GE(task.Open(FixturePath(FixtureWav)), 0) << task.Task.LastError();
    ASSERT_GE(task.OpenOutput(Out("dump.wav"), std::string(c.Text) + " -t 0.2"), 0) << task.Task.LastError();
    EXPECT_TRUE(task.Task.RunInCallingThread());
    EXPECT_TRUE(task.Task.Completed()) << task.Task.FailMessage();
    EXPECT_TRUE(log.Contains(llDebug, "stream #0:")) << log.Text();
    EXPECT_TRUE(log.Contains(llDebug, "keyframe=1"));
    EXPECT_EQ(log.Contains(llDebug, "00000000  "), c.Payload);
  }
}

// "-qphist" adds to each report line the histogram of the quantizers seen
// so far: one hex digit per quantizer 0..31, the log2 of its count.
TEST_F(EngineRunTest, QuantizerHistogram) {
  TLogCapture log;
  const TRunReport report = Convert({FixturePath(FixtureAvi)}, Out("qp.mkv"), " -an -c:v mpeg4 -qscale:v 5 -qphist");
  EXPECT_TRUE(report.Completed) << report.ErrorMessage;
  // The final line's "L" mark comes before the histogram.
  const std::regex finalLine("q=5\\.0 L00000[1-9A-F]0{26}size=");
  const std::vector<std::string> texts = log.Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [&](const std::string& text) { return std::regex_search(text, finalLine); }),
            1)
      << log.Text();
}

// Damaged pictures are logged and the run goes on; with "xerror" the first
// one ends the run as failed with the same text.
TEST_F(EngineRunTest, DecodingErrors) {
  std::string bytes = ReadFile(FixturePath(FixtureAvi));
  ASSERT_GT(bytes.size(), 40000u);
  // Everything after the headers, up to the index at the end, becomes
  // noise; the container's structure at the end stays.
  uint32_t seed = 12345;
  for (size_t i = 12000; i < bytes.size() - 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    if ((i % 7) == 0) bytes[i] = static_cast<char>(seed >> 24);
  }
  const std::string damaged = Out("damaged.avi");
  ASSERT_TRUE(WriteFile(damaged, bytes));
  {
    TLogCapture log;
    const TRunReport report = Convert({damaged}, Out("damaged.mkv"), " -c:v mpeg4 -c:a mp2");
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    EXPECT_TRUE(log.Contains(llError, "Error while decoding stream #0:")) << log.Text();
  }
  {
    TLogCapture log;
    const TRunReport report = Convert({damaged}, Out("damaged2.mkv"), " -c:v mpeg4 -c:a mp2 -xerror");
    EXPECT_FALSE(report.Completed);
    EXPECT_TRUE(report.Failed);
    EXPECT_EQ(report.ErrorMessage.rfind("Error while decoding stream #0:", 0), 0u) << report.ErrorMessage;
  }
}

// Inputs whose decoder fails while it drains at their end: the graphs still
// hear of the end, so the run ends, and with a whole file.
TEST_F(EngineRunTest, DrainErrorsEndTheRun) {
  const std::string flac = Out("tone.flac");
  TAudioSpec tone;
  tone.Encoders = {"flac"};
  tone.Fill = SineTone(FixtureToneHz);
  std::string error;
  ASSERT_TRUE(WriteMediaFile(flac, {"tone.flac", "flac", {}, {tone}, {}}, error)) << error;
  struct TCase {
    std::string Source;
    int64_t Offset;  // of the four inverted bytes; negative: from the end
    const char* Text;
    bool Converts;   // false: nothing decodes, and no file is left
  };
  const TCase cases[] = {
      {FixturePath(FixturePng), 8064, " -c:v mpeg4", false},
      {flac, -1000, " -c:a mp2", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    std::string bytes = ReadFile(c.Source);
    const size_t at = static_cast<size_t>(c.Offset >= 0 ? c.Offset : static_cast<int64_t>(bytes.size()) + c.Offset);
    ASSERT_LT(at + 4, bytes.size());
    for (size_t i = at; i < at + 4; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    const std::string damaged = Out("damaged" + fs::path(c.Source).extension().string());
    ASSERT_TRUE(WriteFile(damaged, bytes));
    const std::string output = Out("drained.mkv");
    TLogCapture log;
    const TRunReport report = ConvertWithinLimit(damaged, output, c.Text);
    EXPECT_EQ(report.Notices, 1);
    EXPECT_FALSE(log.Contains(llWarning, "Every input has ended")) << "the graphs ended, not the wait for them";
    if (c.Converts) {
      EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
      EXPECT_TRUE(StatesItsLength(output));
    } else {
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

// An input cut short while it is read ends like a read error: the run ends
// by itself with what it converted, and the file gets its trailer.
TEST_F(EngineRunTest, InputTruncatedWhileReadEndsTheRun) {
  const std::string input = Out("shrinking.mp4");
  const std::string source = ReadFile(FixturePath(FixtureMp4));
  ASSERT_TRUE(WriteFile(input, source));
  const std::string output = Out("truncated.mkv");
  TLogCapture log;
  const TRunReport report =
      ConvertWithinLimit(input, output, " -c:v mpeg4 -c:a mp2", [&](TEngineTask& task) {
        task.SetProgressInterval(0);
        task.SetProgressLink([&](TCustomFFmpeg*, int32_t, int32_t frame, int32_t, float, float, int64_t, int64_t,
                                 int64_t) {
          if (frame >= 5 && fs::file_size(input) == source.size()) fs::resize_file(input, source.size() / 2);
        });
      });
  EXPECT_EQ(report.Notices, 1);
  EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
  EXPECT_LT(fs::file_size(input), source.size()) << "cut while the run read it";
  EXPECT_FALSE(log.Contains(llWarning, "Every input has ended")) << "the graphs ended, not the wait for them";
  EXPECT_TRUE(StatesItsLength(output));
  const std::vector<TStreamFacts> facts = Probe(output);
  const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_GE(video->Frames, 5);
  EXPECT_LT(video->Frames, FixtureFrameCount);
}

// A graph that never hears of its input's end (here: the stream is taken
// off its graph at a given picture) would keep the loop waiting; once
// every input has ended and nothing moves, the run ends with what it wrote,
// or fails when that is nothing.
TEST_F(EngineRunTest, StalledGraphEndsTheRun) {
  struct TCase {
    int DetachAt;  // input picture number
    bool Completed;
  };
  for (const TCase c : {TCase{20, true}, TCase{1, false}}) {
    SCOPED_TRACE(c.DetachAt);
    const std::string output = Out(StrFormat("stalled%d.mkv", c.DetachAt));
    TLogCapture log;
    const TRunReport report = ConvertWithinLimit(FixturePath(FixtureAvi), output, " -an -c:v mpeg4", [&](TEngineTask& task) {
      task.SetFrameInputHookLink([&task, c](TCustomFFmpeg*, TPicture*, int64_t, int32_t, int32_t, int32_t n, int32_t) {
        if (n != c.DetachAt) return;
        for (auto& ist : task.InputStreams()) ist->filters.clear();
      });
    });
    EXPECT_EQ(report.Notices, 1);
    EXPECT_EQ(report.Completed, c.Completed) << report.ErrorMessage << log.Text();
    EXPECT_EQ(report.Failed, !c.Completed);
    if (c.Completed) {
      EXPECT_TRUE(log.Contains(llWarning, "Every input has ended, but nothing came out for 3 seconds; finishing with "
                                          "what was written."))
          << log.Text();
      EXPECT_TRUE(StatesItsLength(output));
      const std::vector<TStreamFacts> facts = Probe(output);
  const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
      ASSERT_TRUE(video);
      EXPECT_EQ(video->Frames, c.DetachAt - 1);
    } else {
      EXPECT_EQ(report.ErrorMessage, "The conversion stalled: every input has ended, but nothing was written");
      EXPECT_FALSE(fs::exists(output)) << "nothing but headers";
    }
  }
}

// With fixed durations every cue ends where the next one starts when they
// overlap, and the last cue is written too.
TEST_F(EngineRunTest, FixedSubtitleDurations) {
  const std::string input = Out("cues.srt");
  ASSERT_TRUE(WriteFile(input,
                        "1\n00:00:00,000 --> 00:00:02,000\nfirst\n\n"
                        "2\n00:00:01,000 --> 00:00:03,000\nsecond\n\n"
                        "3\n00:00:04,000 --> 00:00:05,000\nthird\n\n"));
  TLogCapture log;
  TRunReport report;
  {
    TInputs task;
    ASSERT_GE(task.Open(input, " -fix_sub_duration"), 0) << task.Task.LastError();
    ASSERT_GE(task.OpenOutput(Out("cues_out.srt"), " -c:s srt"), 0) << task.Task.LastError();
    EXPECT_TRUE(task.Task.RunInCallingThread());
    EXPECT_TRUE(task.Task.Completed()) << task.Task.FailMessage() << log.Text();
  }
  const std::string text = ReadFile(Out("cues_out.srt"));
  EXPECT_NE(text.find("00:00:00,000 --> 00:00:01,000"), std::string::npos) << text;
  EXPECT_NE(text.find("00:00:01,000 --> 00:00:03,000"), std::string::npos) << text;
  EXPECT_NE(text.find("third"), std::string::npos) << text;
}

// The disc targets and the other format texts of the conversion dialog give
// files another reader decodes completely, with the sizes, rates and codecs
// the target asks for.
TEST_F(EngineRunTest, FormatTextsOfTheDialog) {
  struct TCase {
    const char* Output;
    const char* Text;
    const char* VideoCodec;
    int Width;
    int Height;
    double Rate;
    int SampleRate;
  };
  const TCase cases[] = {
      {"pal_vcd.mpg", " -target pal-vcd", "mpeg1video", 352, 288, 25.0, 44100},
      {"ntsc_vcd.mpg", " -target ntsc-vcd", "mpeg1video", 352, 240, 30000.0 / 1001, 44100},
      {"pal_dvd.mpg", " -target pal-dvd", "mpeg2video", 720, 576, 25.0, 48000},
      {"ntsc_dvd.mpg", " -target ntsc-dvd", "mpeg2video", 720, 480, 30000.0 / 1001, 48000},
      {"pal_svcd.mpg", " -target pal-svcd", "mpeg2video", 480, 576, 25.0, 44100},
      {"ntsc_svcd.mpg", " -target ntsc-svcd", "mpeg2video", 480, 480, 30000.0 / 1001, 44100},
      {"dialog.avi", " -b:a 64k -b:v 800k -threads 2 -sn", "mpeg4", FixtureWidth, FixtureHeight, 25.0, 0},
      {"dialog.wmv", " -b:a 64k -b:v 800k -c:v wmv2 -c:a wmav2 -threads 2 -sn", "wmv2", FixtureWidth, FixtureHeight,
       25.0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    const std::string output = Out(c.Output);
    const TRunReport report = Convert({FixturePath(FixtureAvi)}, output, c.Text);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    const std::vector<TStreamFacts> facts = Probe(output);
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    const TStreamFacts* audio = StreamOf(facts, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->Codec, c.VideoCodec);
    EXPECT_EQ(video->Width, c.Width);
    EXPECT_EQ(video->Height, c.Height);
    EXPECT_NEAR(video->Frames, 2.0 * c.Rate, 3.0);
    EXPECT_TRUE(video->DtsRising);
    if (c.SampleRate) {
      EXPECT_EQ(audio->SampleRate, c.SampleRate);
    }
    EXPECT_NEAR(static_cast<double>(audio->Samples) / audio->SampleRate, 2.0, 0.15);
  }
}

// A jump of 20 s in the decoding times moves the file's offset back by the
// jump in formats that allow discontinuities; elsewhere the jump is below
// the error threshold and the packet keeps its time.
TEST_F(EngineRunTest, TimestampDiscontinuities) {
  struct TCase {
    const char* Fixture;
    bool Discontinuous;
  };
  const TCase cases[] = {{FixtureTransportStream, true}, {FixtureAvi, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fixture);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(c.Fixture)), 0) << in.Task.LastError();
    TInputFile& file = in.File(0);
    TInputStream& ist = in.Stream(0);
    ASSERT_EQ((file.format_ctx->iformat->flags & AVFMT_TS_DISCONT) != 0, c.Discontinuous);
    ist.wrap_correction_done = 1;
    ist.next_dts = 1000000;
    ist.pts = 1000000;
    const int64_t offsetBefore = file.ts_offset;
    AVPacketPtr pkt(lav::av_packet_alloc());
    const AVRational tb = ist.stream->time_base;
    const int64_t dts = lav::av_rescale_q(21000000, AV_TIME_BASE_Q, tb) -
                        lav::av_rescale_q(offsetBefore, AV_TIME_BASE_Q, tb);
    pkt->dts = dts;
    pkt->pts = dts;
    in.Task.CorrectPacketTimestamps(file, ist, pkt.get());
    if (c.Discontinuous) {
      EXPECT_NEAR(static_cast<double>(file.ts_offset - offsetBefore), -20000000.0, 2.0);
      EXPECT_NEAR(static_cast<double>(lav::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q)), 1000000.0, 20.0);
    } else {
      EXPECT_EQ(file.ts_offset, offsetBefore);
      EXPECT_EQ(pkt->dts, dts);
    }
  }
}

// Bitstream filters run on copied packets: ADTS sound from a transport
// stream becomes MP4 sound with every packet kept.
TEST_F(EngineRunTest, BitstreamFilterOnCopiedSound) {
  const std::string ts = Out("aac.ts");
  const TRunReport made = Convert({FixturePath(FixtureMp4)}, ts, " -vn -c:a copy");
  ASSERT_TRUE(made.Completed) << made.ErrorMessage;
  const std::vector<TStreamFacts> source = Probe(ts);
  ASSERT_EQ(source.size(), 1u);
  const std::string mp4 = Out("aac.mp4");
  TLogCapture log;
  const TRunReport report = Convert({ts}, mp4, " -c:a copy -bsf:a aac_adtstoasc");
  EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
  const std::vector<TStreamFacts> facts = Probe(mp4);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].Codec, "aac");
  EXPECT_EQ(facts[0].Packets, source[0].Packets);
  EXPECT_EQ(facts[0].Frames, source[0].Frames);
  EXPECT_TRUE(facts[0].DtsRising);
}

// Packets going to the muxer: decoding times that do not rise are moved up,
// quietly for a sound packet one tick behind, with a warning for video; a
// copied packet repeating the previous decoding time goes one tick later.
TEST_F(EngineRunTest, MuxerTimesRise) {
  TInputs in;
  ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
  ASSERT_GE(in.OpenOutput(Out("clip.ts"), " -c copy"), 0) << in.Task.LastError();
  ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
  in.Task.SetActiveRange();
  AVFormatContext* oc = in.OutFile(0).format_ctx.get();
  struct TCase {
    size_t Stream;
    TLogLevel Level;
  };
  const TCase cases[] = {{1, llDebug}, {0, llWarning}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stream);
    TOutputStream& ost = in.OutStream(c.Stream);
    TLogCapture log;
    ost.mux_dts = 90000;
    AVPacketPtr pkt(lav::av_packet_alloc());
    ASSERT_GE(lav::av_new_packet(pkt.get(), 64), 0);
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->dts = 90000;
    pkt->pts = 90000;
    in.Task.MuxPacket(oc, pkt.get(), ost);
    EXPECT_TRUE(log.Contains(c.Level, StrFormat("st:%d PTS: 90000 DTS: 90000 < 90001 invalid, clipping", ost.index)))
        << log.Text();
    EXPECT_EQ(ost.mux_dts, 90001);
  }
  {
    SCOPED_TRACE("copies");
    TOutputStream& ost = in.OutStream(0);
    TInputStream& ist = in.Stream(0);
    ost.last_dts = AV_NOPTS_VALUE;
    for (int i = 0; i < 2; ++i) {
      AVPacketPtr pkt(lav::av_packet_alloc());
      ASSERT_GE(lav::av_new_packet(pkt.get(), 64), 0);
      pkt->flags = AV_PKT_FLAG_KEY;
      pkt->dts = 100;
      pkt->pts = 100;
      in.Task.CopyPacket(ist, ost, pkt.get());
    }
    const int64_t first = lav::av_rescale_q(100, ist.stream->time_base, ost.stream->time_base);
    EXPECT_EQ(ost.last_dts, first + 1);
  }
  EXPECT_GE(lav::av_write_trailer(oc), 0);
}

namespace {

// Two raw elementary streams one after the other: the decoder meets the
// second one's format in the middle of the input.
std::string JoinedElementaryStreams(const std::string& folder, const std::string& name,
                                    const std::vector<TMediaFileSpec>& parts) {
  std::string bytes;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string path = folder + "/" + std::to_string(i) + "_" + name;
    std::string error;
    EXPECT_TRUE(WriteMediaFile(path, parts[i], error)) << error;
    bytes += ReadFile(path);
  }
  const std::string path = folder + "/" + name;
  EXPECT_TRUE(WriteFile(path, bytes));
  return path;
}

}  // namespace

// A format change in the middle of an input re-configures the graph and the
// run goes on with every output frame in the encoder's format; without
// re-configuration the change is only logged.
TEST_F(EngineRunTest, FormatChangesMidStream) {
  {
    SCOPED_TRACE("picture size");
    std::vector<TMediaFileSpec> parts(2);
    for (size_t i = 0; i < 2; ++i) {
      TVideoSpec video;
      video.Encoders = {"mpeg2video"};
      video.Width = i == 0 ? 320 : 640;
      video.Height = i == 0 ? 240 : 480;
      video.FrameCount = 25;
      video.Draw = MovingTestPattern();
      parts[i].Format = "mpeg2video";
      parts[i].Video.push_back(video);
    }
    const std::string input = JoinedElementaryStreams(FFolder, "sizes.m2v", parts);
    const char* const change =
        "Input stream #0:0 frame changed from size:320x240 fmt:yuv420p to size:640x480 fmt:yuv420p";
    {
      TLogCapture log;
      const TRunReport report = Convert({input}, Out("sizes.mkv"), " -c:v mpeg4 -s 320x240");
      EXPECT_TRUE(report.Completed) << report.ErrorMessage;
      EXPECT_EQ(log.Count(llInfo, change), 1) << log.Text();
      const std::vector<TStreamFacts> facts = Probe(Out("sizes.mkv"));
      ASSERT_EQ(facts.size(), 1u);
      EXPECT_EQ(facts[0].Width, 320);
      // The graph that is replaced takes the picture it still held along.
      EXPECT_NEAR(facts[0].Frames, 50, 1);
    }
    {
      TLogCapture log;
      TInputs task;
      ASSERT_GE(task.Open(input, " -reinit_filter 0"), 0) << task.Task.LastError();
      ASSERT_GE(task.OpenOutput(Out("kept.mkv"), " -c:v mpeg4 -s 320x240"), 0) << task.Task.LastError();
      const AVFilterGraph* graph = nullptr;
      task.Task.SetProgressInterval(0);
      task.Task.SetProgressLink([&](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float, int64_t, int64_t,
                                    int64_t) {
        const AVFilterGraph* now = task.Task.FilterGraphs().empty() ? nullptr : task.Task.FilterGraphs()[0]->graph.get();
        if (!graph) graph = now;
        EXPECT_EQ(now, graph) << "the graph is the one configured first";
      });
      EXPECT_TRUE(task.Task.RunInCallingThread());
      EXPECT_EQ(log.Count(llInfo, change), 1) << log.Text();
    }
  }
}

// A sound rate change in the middle of an input re-configures the graph
// from the new frames' format, and the run goes on.
TEST_F(EngineRunTest, SoundRateChangeMidStream) {
  std::vector<TMediaFileSpec> parts(2);
  for (size_t i = 0; i < 2; ++i) {
    TAudioSpec audio;
    audio.Encoders = {"mp2"};
    audio.SampleRate = i == 0 ? 44100 : 48000;
    audio.SampleCount = audio.SampleRate;
    audio.Fill = SineTone(440.0);
    parts[i].Format = "mp2";
    parts[i].Audio.push_back(audio);
  }
  const std::string input = JoinedElementaryStreams(FFolder, "rates.mp2", parts);
  TLogCapture log;
  const TRunReport report = Convert({input}, Out("rates.mkv"), " -c:a mp2 -ar 44100");
  EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
  EXPECT_EQ(log.Count(llInfo, "Input stream #0:0 frame changed from rate:44100 fmt:s16p ch:2 chl:stereo to "
                              "rate:48000 fmt:s16p ch:2 chl:stereo"),
            1)
      << log.Text();
  const std::vector<TStreamFacts> facts = Probe(Out("rates.mkv"));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].SampleRate, 44100);
  EXPECT_NEAR(static_cast<double>(facts[0].Samples) / facts[0].SampleRate, 2.0, 0.15);
}

namespace {

// Whether the first video packet of the file begins with the stream's
// codec header as the container's header holds it.
bool FirstVideoPacketRepeatsTheHeader(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatInputPtr ic(raw);
  if (lav::avformat_find_stream_info(ic.get(), nullptr) < 0) return false;
  AVPacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVCodecParameters* par = ic->streams[pkt->stream_index]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
      lav::av_packet_unref(pkt.get());
      continue;
    }
    return par->extradata_size > 0 && pkt->size >= par->extradata_size &&
           std::equal(par->extradata, par->extradata + par->extradata_size, pkt->data);
  }
  return false;
}

}  // namespace

// A copied MPEG-4 stream keeps its headers where the output's readers look
// for them: a Matroska source keeps them in the container's header only,
// which a transport stream has not, so they go before the
// key pictures; a transport stream carries them before its key pictures,
// which Matroska keeps in its header, so the copies in the packets go.
TEST_F(EngineRunTest, CopiedStreamsCarryTheirHeadersWhereTheContainerKeepsThem) {
  struct TCase {
    const char* Input;
    const char* Output;
    const char* Text;
    bool HeaderInPackets;
  };
  const TCase cases[] = {
      {FixtureTwoStreamMkv, "to_ts.ts", " -map 0:v -c copy", true},
      {FixtureTwoStreamMkv, "to_avi.avi", " -map 0:v -c copy", true},
      {FixtureTransportStream, "to_mkv.mkv", " -map 0:v -c copy", false},
      {FixtureTransportStream, "to_mp4.mp4", " -map 0:v -c copy", false},
      // Filters the text names are the whole chain.
      {FixtureTransportStream, "named.mkv", " -map 0:v -c copy -bsf:v null", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Input) + " -> " + c.Output + c.Text);
    const std::vector<TStreamFacts> source = Probe(FixturePath(c.Input));
    const TStreamFacts* sourceVideo = StreamOf(source, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(sourceVideo);
    TLogCapture log;
    const TRunReport report = Convert({FixturePath(c.Input)}, Out(c.Output), c.Text);
    EXPECT_TRUE(report.Completed) << report.ErrorMessage << log.Text();
    const std::vector<TStreamFacts> facts = Probe(Out(c.Output));
    const TStreamFacts* video = StreamOf(facts, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->Width, FixtureWidth);
    EXPECT_EQ(video->Frames, sourceVideo->Frames) << "every picture decodes";
    EXPECT_EQ(FirstVideoPacketRepeatsTheHeader(Out(c.Output)), c.HeaderInPackets);
  }
}

// Disc files of grainy pictures, which fill the video buffer at the start
// and keep the rate at its maximum: the muxer delivers every picture before
// it is due, and the players' buffer never runs dry.
TEST_F(EngineRunTest, DiscFilesDeliverEveryPictureBeforeItIsDue) {
  const char* const grain25 = "testsrc2=d=3:s=720x576:r=25,noise=alls=60:allf=t";
  const char* const grain30 = "testsrc2=d=3:s=720x480:r=30,noise=alls=60:allf=t";
  struct TCase {
    const char* Source;
    const char* Target;
  };
  const TCase cases[] = {
      {grain25, "pal-vcd"}, {grain30, "ntsc-vcd"}, {grain25, "pal-svcd"},
      {grain30, "ntsc-svcd"}, {grain25, "pal-dvd"}, {grain30, "ntsc-dvd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TInputs task;
    ASSERT_GE(task.Open(c.Source, " -f lavfi"), 0) << task.Task.LastError();
    const std::string output = Out(std::string(c.Target) + ".mpg");
    ASSERT_GE(task.OpenOutput(output, StrFormat(" -b:a 64k -b:v 800k -target %s -sn", c.Target)), 0)
        << task.Task.LastError();
    TLogCapture log;
    ASSERT_TRUE(task.Task.RunInCallingThread());
    EXPECT_TRUE(task.Task.Completed()) << task.Task.FailMessage();
    EXPECT_FALSE(log.Contains(llError, "buffer underflow")) << log.Text().substr(0, 2000);
    EXPECT_FALSE(log.Contains(llWarning, "VBV buffer size not set")) << log.Text().substr(0, 2000);
  }
}

// A live input that pauses longer than the read time-out is ended there, as
// its end would be, but the outcome warns that it was cut and names it.
TEST_F(EngineRunTest, PausedLiveInputEndsWithAWarning) {
  const std::string folder = ScratchFolder();
  const std::string fifo = MakePipe(folder, "tone.pcm");
  // Read and write at once: the open does not wait for a reader, and the
  // end stays open, so that the reader sees a pause rather than an end.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // More than the reader's buffer takes at once, less than the pipe holds:
  // the opening and the probe get what they need, the run then waits.
  const std::string part = ReadFile(FixturePath(FixtureRawPcm)).substr(0, 60000);
  ASSERT_EQ(::write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));

  TRunReport report;
  TInputs task;
  task.Task.SetReadTimeout(1000);
  // The probe looks at a fifth of a second, not at the seconds it would
  // wait for.
  ASSERT_TRUE(PrepareConversion(task, report, {fifo}, folder + "/out.wav", " -c:a pcm_s16le", nullptr, false,
                                StrFormat(" -f s16le -ar %d -ac 2 -analyzeduration 200000", FixtureRawPcmSampleRate)));
  report.Started = task.Task.RunInCallingThread();
  ::close(writer);
  EXPECT_TRUE(report.Completed) << report.ErrorMessage;
  EXPECT_EQ(report.Warnings, "Input file #0 (" + fifo +
                                 ") sent nothing for 1 seconds (the read time-out); it was ended there.");
}

// A name the host chose as free is never taken from a file that appeared
// under it meanwhile, nor shared with another conversion that writes it
// (two batches into one folder that picked the same free name): the output
// goes to the next name of its series, and the outcome says so.
TEST_F(EngineRunTest, ChosenNameTakenMeanwhileGoesToTheNextName) {
  for (const bool otherWriter : {false, true}) {
    SCOPED_TRACE(otherWriter ? "another conversion writes it" : "a file appeared");
    const std::string folder = ScratchFolder(otherWriter ? "-writer" : "-file");
    const std::string chosen = folder + "/clip_(new).mkv";
    TTempOutputFile other;
    if (otherWriter) {
      ASSERT_EQ(other.Create(chosen), 0);
    }
    TRunReport report;
    TInputs task;
    TOutputHooks hooks;
    hooks.next_name = [](const std::string& taken) { return NextNumberedName(taken, "new"); };
    ASSERT_TRUE(PrepareConversion(task, report, {FixturePath(FixtureAvi)}, chosen, " -c:v mpeg4 -an", nullptr, false,
                                  "", hooks));
    if (!otherWriter) {
      ASSERT_TRUE(WriteFile(chosen, "appeared meanwhile"));
    }
    report.Started = task.Task.RunInCallingThread();
    EXPECT_TRUE(report.Completed) << report.ErrorMessage;
    const std::string next = folder + "/clip_(new_1).mkv";
    EXPECT_EQ(report.Warnings, "Output file " + chosen + " was taken meanwhile; the output is " + next);
    EXPECT_EQ(task.Task.OutputsLeft(), std::vector<std::string>{next});
    if (otherWriter)
      EXPECT_EQ(ReadFile(other.Path()), "") << "the other writer's file is not written into";
    else
      EXPECT_EQ(ReadFile(chosen), "appeared meanwhile");
    EXPECT_GT(ReadFile(next).size(), 1000u);
  }
}
