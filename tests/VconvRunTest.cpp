// "vconv run", run as a child process the way scripts run it: the progress
// and the outcome on standard error, the exit status, and an output that
// other readers accept, also when the run was stopped by a signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestTask.h"
#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// A progress line when standard error is not a terminal: the percent when
// the duration is known, fps when there is video, then time and size.
const std::regex ReportLine(R"(^(?:( *\d{1,3})% )?(?:fps=\d+ )?time=(\d\d):(\d\d):(\d\d\.\d{3}) size=\d+(?:\.\d\d)? (?:Byte|KB|MB|GB)$)");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

double Seconds(const std::smatch& m) {
  return std::stod(m[2]) * 3600 + std::stod(m[3]) * 60 + std::stod(m[4]);
}

// Every line but the last is a report line; the one before the outcome is
// the final report. Returns the final report's time in seconds, -1 when
// there was none.
double CheckReports(const std::vector<std::string>& lines, int finalPercent) {
  double finalTime = -1;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[i], m, ReportLine)) << "line " << i << ": " << lines[i];
    if (m.empty()) continue;
    if (m[1].matched) {
      EXPECT_LE(std::stoi(m[1]), 100) << lines[i];
    }
    if (i + 2 == lines.size()) {
      finalTime = Seconds(m);
      if (finalPercent >= 0) {
        EXPECT_TRUE(m[1].matched) << lines[i];
        if (m[1].matched) {
          EXPECT_EQ(std::stoi(m[1]), finalPercent) << lines[i];
        }
      }
    }
  }
  return finalTime;
}

// A written file as another reader sees it through the project's decoder:
// the container duration (known only when the trailer was written), the
// codec of each stream and the video frames that decode.
struct TOutputFacts {
  bool Opened = false;
  double Duration = -1;  // seconds
  std::vector<std::string> Codecs;
  int Width = 0;
  int Height = 0;
  int VideoFrames = 0;
  int DecodeErrors = 0;
};

TOutputFacts ProbeOutput(const std::string& path) {
  TOutputFacts facts;
  TFFDecoder decoder;
  if (!decoder.LoadFile(path)) {
    ADD_FAILURE() << decoder.LastErrMsg();
    return facts;
  }
  facts.Opened = true;
  TFileStreamInfo info;
  if (decoder.GetFileStreamInfo(info) && info.Duration > 0) facts.Duration = static_cast<double>(info.Duration) / 1e6;
  TVideoStreamInfo video;
  if (decoder.VideoStreamCount() > 0 && decoder.GetVideoStreamInfo(video)) {
    facts.Width = video.Width;
    facts.Height = video.Height;
  }
  AVFormatContext* ic = decoder.FormatContext();
  for (unsigned i = 0; i < ic->nb_streams; ++i) facts.Codecs.push_back(lav::avcodec_get_name(ic->streams[i]->codecpar->codec_id));
  const int videoIndex = decoder.FirstVideoStreamIndex();
  AVCodecContextPtr dec;
  if (videoIndex >= 0) {
    const AVCodecParameters* par = ic->streams[videoIndex]->codecpar;
    const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
    dec.reset(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
    if (!dec || lav::avcodec_parameters_to_context(dec.get(), par) < 0 || lav::avcodec_open2(dec.get(), codec, nullptr) < 0) {
      ADD_FAILURE() << "no decoder for the video of " << path;
      return facts;
    }
  }
  AVPacketPtr pkt(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  const auto receive = [&] {
    while (lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      ++facts.VideoFrames;
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(ic, pkt.get()) >= 0) {
    if (dec && pkt->stream_index == videoIndex) {
      if (lav::avcodec_send_packet(dec.get(), pkt.get()) < 0) ++facts.DecodeErrors;
      receive();
    }
    lav::av_packet_unref(pkt.get());
  }
  if (dec) {
    lav::avcodec_send_packet(dec.get(), nullptr);
    receive();
  }
  return facts;
}

// Args of "vconv run" with the output option text given as separate words.
std::vector<std::string> RunArgs(std::vector<std::string> before, const std::string& input, const std::string& output,
                                 const std::vector<std::string>& words) {
  before.insert(before.begin(), "run");
  before.push_back(input);
  before.push_back(output);
  before.insert(before.end(), words.begin(), words.end());
  return before;
}

}  // namespace

// The fixture converted: one report line per report, the final one at
// 100 %, "completed" last, exit status 0, and an output with the codecs the
// option text asked for and the input's length.
TEST(VconvRun, CompletedRun) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureAvi), output, {"-c:v", "mpeg4", "-c:a", "mp2"}), folder);
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.find('\r'), std::string::npos) << "no carriage returns when standard error is a file";
  const std::vector<std::string> lines = Lines(run.Err);
  ASSERT_GE(lines.size(), 2u) << run.Err;
  EXPECT_EQ(lines.back(), "completed");
  EXPECT_NEAR(CheckReports(lines, 100), 2.0, 0.1) << run.Err;

  const TOutputFacts facts = ProbeOutput(output);
  ASSERT_TRUE(facts.Opened);
  EXPECT_EQ(facts.Codecs, (std::vector<std::string>{"mpeg4", "mp2"}));
  EXPECT_NEAR(facts.Duration, 2.0, 0.1);
  EXPECT_EQ(facts.DecodeErrors, 0);
  EXPECT_NEAR(facts.VideoFrames, 50, 1);
}

// Input options reach the input: a generated source instead of a file, in
// both spellings of the option, and the fixture from its second second.
TEST(VconvRun, InputOptions) {
  LoadSystemLibraries();
  const struct {
    std::vector<std::string> Options;
    std::string Input;
    double Seconds;
    int Width;
    int Height;
  } cases[] = {
      {{"--input-options", "-f lavfi"}, "testsrc=d=1:size=160x120:rate=25", 1.0, 160, 120},
      {{"--input-options=-f lavfi"}, "testsrc=d=1.5:size=176x144:rate=25", 1.5, 176, 144},
      {{"--input-options", "-ss 1"}, FixturePath(FixtureAvi), 1.0, 0, 0},
  };
  const int fixtureWidth = ProbeOutput(FixturePath(FixtureAvi)).Width;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    const std::string folder = ScratchFolder("-" + std::to_string(&c - cases));
    const std::string output = folder + "/out.mkv";
    const TRunResult run = RunProgram(VCONV_PROGRAM, RunArgs(c.Options, c.Input, output, {"-c:v", "mpeg4", "-an"}), folder);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "completed") << run.Err;
    CheckReports(lines, -1);
    const TOutputFacts facts = ProbeOutput(output);
    EXPECT_EQ(facts.Codecs, std::vector<std::string>{"mpeg4"});
    EXPECT_NEAR(facts.Duration, c.Seconds, 0.1);
    EXPECT_NEAR(facts.VideoFrames, c.Seconds * 25, 1);
    EXPECT_EQ(facts.Width, c.Width ? c.Width : fixtureWidth);
    if (c.Height) {
      EXPECT_EQ(facts.Height, c.Height);
    }
  }
}

// A disc that fills up is a failure, not a converted file: the muxer keeps
// the write error in its buffer, and the run must look there.
TEST(VconvRun, FullDiskFails) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  ASSERT_EQ(::symlink("/dev/full", output.c_str()), 0);
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureAvi), output, {"-c:v", "mpeg4", "-c:a", "mp2"}), folder);
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  const std::vector<std::string> lines = Lines(run.Err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "failed: " + output + ": " + std::strerror(ENOSPC)) << run.Err;
}

// The colour filters are there for a run as for the tabs' conversions: the
// command loads no player, which used to be what made them available.
TEST(VconvRun, ColourFiltersInOptionText) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  const TRunResult run =
      RunProgram(VCONV_PROGRAM,
                 RunArgs({"--input-options", "-f lavfi"}, "testsrc=d=0.5:size=160x120:rate=25", output,
                         {"-c:v", "mpeg4", "-an", "-vf", "nativeeq=40:0,nativeeq=0:10,nativehue=0:-20"}),
                 folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "completed") << run.Err;
  EXPECT_NEAR(ProbeOutput(output).VideoFrames, 12, 1);
}

// Failures end with "failed: " and the task's own message, the same text
// the engine gives in this process, and exit status 1: while opening the
// input, while opening the output, and once the run has started. An option
// the text lacks an argument for, or does not know, is named.
TEST(VconvRun, FailedRuns) {
  LoadSystemLibraries();
  const std::string avi = FixturePath(FixtureAvi);
  const struct {
    const char* Name;
    std::string InputOptions;
    std::string Input;
    std::vector<std::string> Words;
    const char* Message;  // nullptr: whatever the engine says
  } cases[] = {
      {"missing input", "", ScratchFolder("-missing") + "/missing.avi", {"-c:v", "mpeg4"}, nullptr},
      {"unknown input format", "-f nosuchformat", avi, {"-c:v", "mpeg4"}, nullptr},
      {"unknown encoder", "", avi, {"-c:v", "nosuchcodec"}, nullptr},
      {"unknown filter", "", avi, {"-c:v", "mpeg4", "-vf", "nosuchfilter"}, nullptr},
      {"sample rate the encoder refuses", "", avi, {"-c:v", "mpeg4", "-c:a", "mp2", "-ar", "1000"}, nullptr},
      // The outcome is made of the library's two lines and the code's text.
      {"bit rate out of range", "", avi, {"-c:v", "mpeg4", "-b:v", "-5"}, nullptr},
      {"missing argument", "", avi, {"-c:v", "mpeg4", "-s"}, "Missing argument for option 's'"},
      {"unknown option", "", avi, {"-c:v", "mpeg4", "-nosuchoption", "2"}, "Unrecognized option 'nosuchoption'"},
      {"missing input argument", "-ss", avi, {"-c:v", "mpeg4"}, "Missing argument for option 'ss'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = ScratchFolder(StrFormat("-%d", static_cast<int>(&c - cases)));
    std::string text;
    for (const std::string& word : c.Words) text += (text.empty() ? "" : " ") + word;

    // What the engine says about the same task in this process.
    std::string expected;
    {
      TInputs task;
      const std::string reference = folder + "/reference.mkv";
      try {
        if (task.Open(c.Input, c.InputOptions) < 0)
          expected = task.Task.LastError();
        else if (task.OpenOutput(reference, text) < 0)
          expected = task.Task.LastError();
        else {
          task.Task.RunInCallingThread();
          EXPECT_TRUE(task.Task.Failed());
          expected = task.Task.FailMessage();
        }
      } catch (const FFmpegException& e) {
        expected = e.what();
      }
    }
    ASSERT_FALSE(expected.empty());
    if (c.Message) {
      EXPECT_EQ(expected, c.Message);
    }

    std::vector<std::string> before;
    if (!c.InputOptions.empty()) before = {"--input-options", c.InputOptions};
    const TRunResult run = RunProgram(VCONV_PROGRAM, RunArgs(before, c.Input, folder + "/out.mkv", c.Words), folder);
    EXPECT_FALSE(run.Killed);
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_EQ(run.Out, "");
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "failed: " + expected) << run.Err;
    // The reason is printed once: no log line before the outcome restates
    // it or a line it is made of, whatever its quotes, final full stop and
    // the library's "[name @ address]" before it.
    const auto letters = [](const std::string& text) {
      std::string kept;
      for (const char ch : text)
        if (std::isalnum(static_cast<unsigned char>(ch))) kept += static_cast<char>(std::tolower(ch));
      return kept;
    };
    const std::regex contexts(R"(^(\[[^\]]* @ 0x[0-9a-f]+\] ?)+)");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string said = letters(std::regex_replace(lines[i], contexts, ""));
      EXPECT_TRUE(said.empty() || letters(expected).find(said) == std::string::npos) << lines[i] << "\n" << run.Err;
    }
  }
}

// The log on standard error: warnings and errors by default, the outcome
// alone when quiet, the engine's information when asked for. The encoder's
// own line says more than the engine's (which rate it refuses): it is named
// at every level, in the log or as the cause at the head of the outcome.
TEST(VconvRun, LogLevelChoosesTheLinesShown) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string libraryLine = "Specified sample rate 1000 is not supported";
  const std::string infoLine = "ParseOptions for output file: -c:v mpeg4 -c:a mp2 -ar 1000";
  const struct {
    std::vector<std::string> Options;
    bool InfoLine;
    bool OutcomeOnly;
  } cases[] = {
      {{}, false, false},
      {{"--log-level", "error"}, false, false},
      {{"--log-level=info"}, true, false},
      {{"--log-level", "quiet"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options.empty() ? "default" : c.Options.back());
    const TRunResult run = RunProgram(
        VCONV_PROGRAM,
        RunArgs(c.Options, FixturePath(FixtureAvi), folder + "/out.mkv", {"-c:v", "mpeg4", "-c:a", "mp2", "-ar", "1000"}),
        folder);
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("failed: ", 0), 0u) << run.Err;
    const auto shown = [&lines](const std::string& text) {
      return std::any_of(lines.begin(), lines.end(),
                         [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shown(libraryLine)) << run.Err;
    EXPECT_EQ(shown(infoLine), c.InfoLine) << run.Err;
    if (c.OutcomeOnly) {
      EXPECT_EQ(lines.size(), 1u) << run.Err;
    }
  }
}

TEST(VconvRun, FileNamesWithAColonConvert) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  for (const std::string name : {"10:30.avi", "pipe:0"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteFile(folder + "/" + name, ReadFile(FixturePath(FixtureAvi))));
    const std::string output = folder + "/" + name + ".mkv";
    const TRunResult run = RunProgram(VCONV_PROGRAM, RunArgs({}, name, output, {"-c:v", "mpeg4", "-an"}), folder, folder);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NEAR(ProbeOutput(output).Duration, 2.0, 0.1) << run.Err;
  }
}

// Arguments that do not fit: the reason and where run's help is, exit
// status 2, and nothing converted.
TEST(VconvRun, UsageErrors) {
  const std::string avi = FixturePath(FixtureAvi);
  const std::vector<std::vector<std::string>> cases = {
      {"run"},
      {"run", avi},
      {"run", "--input-options"},
      {"run", "--input-options", "-f lavfi"},
      {"run", "--input-options", "-f lavfi", "testsrc=d=1"},
      {"run", "--bogus", avi, "out.mkv"},
      {"run", "--log-level", "loud", avi, "out.mkv"},
      {"run", "--log-level"},
  };
  const std::string folder = ScratchFolder();
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, folder);
    EXPECT_FALSE(run.Killed);
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("vconv run: ", 0), 0u) << run.Err;
    EXPECT_TRUE(run.Err.ends_with("\nTry 'vconv run --help' for more information.\n")) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 2) << run.Err;
  }
}

namespace {

// An hour of generated video converted into `output` by a child started in
// `folder`, once it shows progress: only a signal can end it within the
// tests' time-outs. Null, with the failure added, when it did not get going.
std::unique_ptr<TChildProcess> StartEndlessRun(const std::string& folder, const std::string& output) {
  auto child = std::make_unique<TChildProcess>(
      VCONV_PROGRAM,
      RunArgs({"--input-options", "-f lavfi"}, "testsrc=d=3600:size=320x240:rate=25", output, {"-c:v", "mpeg4"}),
      folder);
  if (child->Pid() <= 0) {
    ADD_FAILURE() << "the child did not start";
    return nullptr;
  }
  const std::regex progressShown("time=\\d\\d:\\d\\d:\\d\\d\\.\\d{3} size=");
  if (!child->PollUntil([&] { return std::regex_search(child->Err(), progressShown); }, std::chrono::seconds(120)) ||
      child->Ended()) {
    ADD_FAILURE() << "no progress from a running child: " << child->Err();
    return nullptr;
  }
  return child;
}

}  // namespace

// SIGINT and SIGTERM during a long conversion stop it as a stop does: the
// signal's exit status (130, 143), "stopped" after the final report, and an
// output that was finished with its trailer (the container knows its
// duration, which the trailer writes) and decodes up to where the run
// stopped.
TEST(VconvRun, SignalStopsWithTrailer) {
  LoadSystemLibraries();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string folder = ScratchFolder(StrFormat("-%d", signal));
    const std::string output = folder + "/out.mkv";
    const std::unique_ptr<TChildProcess> running = StartEndlessRun(folder, output);
    ASSERT_TRUE(running);
    TChildProcess& child = *running;
    ASSERT_EQ(kill(child.Pid(), signal), 0);
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 128 + signal) << child.Err();

    const std::string err = child.Err();
    const std::vector<std::string> lines = Lines(err);
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_EQ(lines.back(), "stopped");
    const double reported = CheckReports(lines, -1);
    EXPECT_GT(reported, 0) << err;

    const TOutputFacts facts = ProbeOutput(output);
    ASSERT_TRUE(facts.Opened);
    EXPECT_EQ(facts.Codecs, std::vector<std::string>{"mpeg4"});
    EXPECT_GT(facts.Duration, 0) << "the trailer gives the container its duration";
    EXPECT_LT(facts.Duration, 3600);
    EXPECT_NEAR(facts.Duration, reported, 0.2) << err;
    EXPECT_EQ(facts.DecodeErrors, 0);
    EXPECT_NEAR(facts.VideoFrames, facts.Duration * 25, 2);
  }
}

// On a terminal the report is one bar rewritten with carriage returns and
// no line break until the run has ended; the final bar of a completed run
// is full.
TEST(VconvRun, TerminalShowsOneBarRewrittenInPlace) {
  LoadSystemLibraries();
  // A terminal that can move its cursor; with TERM=dumb the reports are lines.
  ASSERT_EQ(setenv("TERM", "xterm", 1), 0);
  TRawTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  const std::string folder = ScratchFolder();
  TChildProcess child(VCONV_PROGRAM,
                      RunArgs({}, FixturePath(FixtureAvi), folder + "/out.mkv", {"-c:v", "mpeg4", "-c:a", "mp2"}),
                      folder, terminal.Slave());
  terminal.CloseSlave();
  const std::string text = terminal.ReadUntilClosed(std::chrono::seconds(120));
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0) << text;

  const std::regex bars(
      R"(^(\r\[[#.]{30}\] +\d{1,3}% [^\r\n]*)*\r\[#{30}\] 100% fps=\d+ time=00:00:0[12]\.\d{3} size=\d+(\.\d\d)? (Byte|KB|MB) *\ncompleted\n$)");
  EXPECT_TRUE(std::regex_match(text, bars)) << text;
}

// An output that is the input, however it is spelt, is refused before
// anything is written: the input keeps its bytes and nothing new appears.
TEST(VconvRun, OutputThatIsTheInputIsRefused) {
  LoadSystemLibraries();
  const struct {
    const char* Name;
    std::string Fixture;
  } inputs[] = {{"avi", FixtureAvi}, {"mp4", FixtureMp4}};
  for (const auto& input : inputs) {
    const std::string folder = ScratchFolder(std::string("-") + input.Name);
    const std::string absolute = folder + "/in." + input.Name;
    const std::string bytes = ReadFile(FixturePath(input.Fixture));
    ASSERT_TRUE(WriteFile(absolute, bytes));
    const std::string link = folder + "/link." + input.Name;
    const std::string hardLink = folder + "/hard." + input.Name;
    ASSERT_EQ(::symlink(absolute.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(absolute.c_str(), hardLink.c_str()), 0);
    // The child runs in this process's folder: relative names lead there.
    const std::string relative = std::filesystem::relative(absolute).string();
    ASSERT_NE(relative.front(), '/') << relative;
    // The protocols that wrap a local name reach the same file, on either
    // side.
    const struct {
      const char* Name;
      std::string Input;
      std::string Output;
    } spellings[] = {
        {"same name", relative, relative},
        {"./name", relative, "./" + relative},
        {"absolute", relative, absolute},
        {"symlink", relative, link},
        {"hard link", relative, hardLink},
        {"cache input", "cache:" + relative, relative},
        {"async input", "async:" + relative, relative},
        {"subfile input", "subfile,,start,0,end,0,,:" + relative, relative},
        {"concat input", "concat:" + relative, relative},
        {"nested input", "cache:async:file:" + absolute, link},
        {"md5 output", relative, "md5:" + relative},
        {"tee output", relative, "tee:" + folder + "/copy.avi|" + relative}};
    for (const auto& spelling : spellings) {
      SCOPED_TRACE(std::string(input.Name) + ", " + spelling.Name);
      const TRunResult run =
          RunProgram(VCONV_PROGRAM, RunArgs({}, spelling.Input, spelling.Output, {"-c", "copy"}), folder);
      EXPECT_FALSE(run.Killed);
      EXPECT_EQ(run.ExitCode, 1) << run.Err;
      EXPECT_EQ(Lines(run.Err).back(), "failed: Output file " + spelling.Output +
                                           " is the same file as input file #0; it cannot be written over its own input.")
          << run.Err;
      EXPECT_TRUE(ReadFile(absolute) == bytes) << "the input is untouched";
      EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"hard." + std::string(input.Name), "in." + std::string(input.Name),
                                                 "link." + std::string(input.Name), "stderr.txt", "stdout.txt"}));
    }
  }
}

// A run killed outright leaves its work under the hidden name only: an
// existing file of the real name keeps its bytes, and nothing half-written
// takes the real name.
TEST(VconvRun, KilledRunLeavesOnlyItsTemporaryFile) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  ASSERT_TRUE(WriteFile(output, "earlier conversion"));
  const std::unique_ptr<TChildProcess> running = StartEndlessRun(folder, output);
  ASSERT_TRUE(running);
  TChildProcess& child = *running;
  // The first bytes reach the disk when the output's buffer first fills,
  // which may come after the first progress line.
  const std::string temp = folder + "/.out.mkv.part";
  ASSERT_TRUE(child.PollUntil(
      [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(temp, error);
        return !error && size > 0;
      },
      std::chrono::seconds(120)));
  ASSERT_EQ(kill(child.Pid(), SIGKILL), 0);
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 128 + SIGKILL);

  EXPECT_EQ(ReadFile(output), "earlier conversion");
  ASSERT_TRUE(std::filesystem::exists(temp));
  EXPECT_GT(std::filesystem::file_size(temp), 0u);
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{".out.mkv.part", "out.mkv", "stderr.txt", "stdout.txt"}));
}

// Two runs into one OUTPUT never write one file: the second is refused
// while the first writes. A stopped run never replaces an existing OUTPUT:
// its partial output goes beside it under a name that says so, and the
// warning names both.
TEST(VconvRun, SecondWriterAndStopLeaveTheExistingOutput) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  ASSERT_TRUE(WriteFile(output, "earlier conversion"));
  const std::unique_ptr<TChildProcess> running = StartEndlessRun(folder, output);
  ASSERT_TRUE(running);
  TChildProcess& child = *running;

  const TRunResult second =
      RunProgram(VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureAvi), output, {"-c:v", "mpeg4"}), ScratchFolder("-second"));
  EXPECT_EQ(second.ExitCode, 1) << second.Err;
  EXPECT_EQ(Lines(second.Err).back(), "failed: Output file " + output + " is being written by another conversion");

  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 130) << child.Err();
  const std::vector<std::string> lines = Lines(child.Err());
  ASSERT_GE(lines.size(), 2u);
  const std::string partial = folder + "/out_(stopped).mkv";
  EXPECT_EQ(lines[lines.size() - 2], "warning: Stopped: " + output + " is left as it was; the partial output is " + partial);
  EXPECT_EQ(lines.back(), "stopped");
  EXPECT_EQ(ReadFile(output), "earlier conversion");
  EXPECT_TRUE(ProbeOutput(partial).Opened);
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"out.mkv", "out_(stopped).mkv", "stderr.txt", "stdout.txt"}));
}

// An OUTPUT replaced by a finished run keeps the mode it had.
TEST(VconvRun, ReplacedOutputKeepsItsMode) {
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  ASSERT_TRUE(WriteFile(output, "earlier conversion"));
  ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureAvi), output, {"-c:v", "mpeg4", "-an"}), folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_GT(info.st_size, 1000);
}

// An output that runs far past its input's length (a file that claims 1 s
// and holds two pictures an hour apart, which a constant frame rate would
// repeat for the hour) ends at twice the length plus a minute, with a
// warning, instead of filling the disk.
TEST(VconvRun, RunawayOutputEndsWithAWarning) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mpg";
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureRunawayMkv), output, {"-c:v", "mpeg1video", "-r", "25"}), folder);
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "warning: Output stream #0:0 of " + output +
                                         " ran far past its input's length of 1.000 s; it was ended at 62.000 s.");
  EXPECT_EQ(lines.back(), "completed");
  const TOutputFacts facts = ProbeOutput(output);
  EXPECT_NEAR(facts.Duration, 62.0, 1.0);
}

// A bit rate the sound encoder refuses at the input's rate is replaced by
// the nearest one it takes (Vorbis at 8 kHz mono: up to 42 kbit/s), and the
// run says which.
TEST(VconvRun, RefusedSoundBitRateIsReplacedWithAWarning) {
  const std::string folder = ScratchFolder();
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, RunArgs({}, FixturePath(FixtureVoiceMemoWav), folder + "/out.mkv", {"-c:a", "libvorbis", "-b:a", "64k"}),
      folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "warning: Output stream #0:0: libvorbis takes no 64 kbit/s at 8000 Hz on 1 channel(s); it uses 42 kbit/s.");
  EXPECT_EQ(lines.back(), "completed");
}
