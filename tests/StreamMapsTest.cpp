#include <filesystem>
#include <fstream>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

class StreamMapsTest : public TEngineTest {};

// An input of the task: a fixture, or a source of the lavfi device ("-f
// lavfi" text), or a file the test wrote.
struct TInputSpec {
  std::string Name;
  std::string Text;
};

TInputSpec Fixture(const char* name) { return {FixturePath(name), ""}; }
TInputSpec Device(const char* graph) { return {graph, " -f lavfi"}; }

void OpenInputs(TInputs& inputs, const std::vector<TInputSpec>& specs) {
  for (const TInputSpec& input : specs) ASSERT_GE(inputs.Open(input.Name, input.Text), 0) << inputs.Task.LastError();
}

// The output streams as "<type letter><input file>:<input stream>" of their
// sources, "-" for none, separated by blanks.
std::string Sources(const TEngineTask& task) {
  std::string text;
  for (const auto& ost : task.OutputStreams()) {
    if (!text.empty()) text += " ";
    const char* letter = lav::av_get_media_type_string(ost->stream->codecpar->codec_type);
    text += letter ? letter[0] : '?';
    if (ost->source_index < 0) {
      text += "-";
      continue;
    }
    const TInputStream& ist = *task.InputStreams().at(static_cast<size_t>(ost->source_index));
    text += StrFormat("%d:%d", ist.file_index, ist.stream->index);
  }
  return text;
}

// A subtitle file with one cue.
std::string WriteSubtitles(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n";
  return path;
}

}  // namespace

// Option texts that cannot map: the opening fails with the reason, before
// any output record or file exists.
TEST_F(StreamMapsTest, BadMapsNameTheirCause) {
  struct TCase {
    const char* Text;
    const char* Reason;  // the start of the task's last error
    int Logged;          // the level the reason is logged at, or -1
  };
  const TCase cases[] = {
      {" -map 1:v", "Invalid input file index: 1.", llFatal},
      {" -map 5", "Invalid input file index: 5.", llFatal},
      {" -map 0:s", "Stream map \"0:s\" matches no streams.", llFatal},
      {" -map 0:x", "Stream map \"0:x\" matches no streams.", llFatal},
      {" -map -0:a", "Stream map \"-0:a\" matches no streams.", llFatal},
      {" -map 0:v,1", "Invalid sync file index: 1.", llFatal},
      {" -map 0:v,0:s", "Sync stream specification in map 0:v,0:s does not match any streams.", llFatal},
      {" -map []", "Invalid output link label: [].", llFatal},
      {" -map [zz]",
       "Output with label \"zz\" does not exist in any defined filter graph, or was already used elsewhere.", -1},
      {" -map_channel 0.1.3", "mapchan: invalid audio channel #0.1.3", llFatal},
      {" -map_channel 0.0.0", "mapchan: stream #0.0 is not an audio stream.", llFatal},
      {" -map_channel 1.0.0", "mapchan: invalid input file index: 1", llFatal},
      {" -map_channel 0.2.0", "mapchan: invalid input file stream index #0.2", llFatal},
      {" -map_channel 0.1", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]", llFatal},
      {" -map_channel -1:0", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]", llFatal},
      {" -streamid 2000:1", "The value for \"streamid\" was \"2000\" which is not within 0 - 1023", llError},
      {" -streamid 3:-1", "The value for \"streamid\" was \"-1\" which is not within 0 - 2147483647", llError},
      {" -streamid 3:2147483648", "The value for \"streamid\" was \"2147483648\" which is not within 0 - 2147483647",
       llError},
      {" -streamid 5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\"", llError},
      {" -streamid a:1", "Invalid value \"a:1\" for option \"streamid\", required syntax is \"index:value\"", llError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    // The parser reports what a handler raised as a failed parse.
    EXPECT_LT(inputs.OpenOutput(Out("out.mkv"), c.Text), 0);
    EXPECT_EQ(inputs.Task.LastError().rfind(c.Reason, 0), 0u) << inputs.Task.LastError();
    if (c.Logged >= 0) {
      EXPECT_TRUE(log.Contains(static_cast<TLogLevel>(c.Logged), c.Reason)) << log.Text();
    }
    EXPECT_TRUE(inputs.Task.OutputFiles().empty());
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
    EXPECT_FALSE(fs::exists(Out("out.mkv")));
  }
}

// Maps in their order, negative maps taking back what earlier ones added,
// and the disabled media types skipped. The inputs have 2 and 3 streams, so
// the second one's streams are the task's input streams 2 to 4.
TEST_F(StreamMapsTest, MapsPickStreamsInOrder) {
  struct TCase {
    const char* Text;
    const char* Sources;
  };
  const TCase cases[] = {
      {" -map 0:1 -map 0:0", "a0:1 v0:0"},
      {" -map 0 -map -0:a", "v0:0"},
      {" -map 1:a", "a1:1 a1:2"},
      {" -map 1:2", "a1:2"},
      {" -map 1:a:1 -map 0:v", "a1:2 v0:0"},
      {" -map 0 -map 1", "v0:0 a0:1 v1:0 a1:1 a1:2"},
      {" -map 0 -map 1:a -an", "v0:0"},
      {" -map 0 -map 1 -vn -sn", "a0:1 a1:1 a1:2"},
      {" -map 0:v -map 1:v -map -0", "v1:0"},
      {" -map 0:a,1:a:1 -map 1:0,0", "a0:1 v1:0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureThreeStreamMkv)), 1) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    EXPECT_EQ(Sources(inputs.Task), c.Sources);
    EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
    for (size_t i = 0; i < inputs.Task.InputStreams().size(); ++i) {
      const TInputStream& ist = inputs.Stream(i);
      bool used = false;
      for (const auto& ost : inputs.Task.OutputStreams()) used |= ost->source_index == static_cast<int>(i);
      EXPECT_EQ(ist.discard, used ? 0 : 1) << "input stream " << i;
      EXPECT_EQ(ist.stream->discard, used ? AVDISCARD_NONE : AVDISCARD_ALL) << "input stream " << i;
    }
    // The sync part of a map serves joined segments only.
    for (const auto& ost : inputs.Task.OutputStreams())
      EXPECT_EQ(ost->sync_stream, inputs.Task.InputStreams()[static_cast<size_t>(ost->source_index)].get());
  }

  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureThreeStreamMkv)), 1) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 1:2"), 0) << inputs.Task.LastError();
  EXPECT_EQ(inputs.File(1).first_stream, 2);
  EXPECT_EQ(inputs.OutStream(0).source_index, 4);
  EXPECT_EQ(inputs.Stream(4).stream, inputs.File(1).format_ctx->streams[2]);
}

// Without maps: the largest picture (the first of equals), the most
// channels (the first of equals), the first subtitle stream when the
// container has a subtitle codec or one is named; never data or
// attachments; and nothing of a disabled kind.
TEST_F(StreamMapsTest, AutomaticSelection) {
  const std::string subtitles = WriteSubtitles(Out("cue.srt"));
  struct TCase {
    const char* Name;
    std::vector<TInputSpec> Inputs;
    const char* Output;
    const char* Text;
    const char* Sources;
  };
  const TCase cases[] = {
      {"larger second", {Fixture(FixtureAvi), Device("testsrc=d=1:s=640x480:r=25")}, "out.mkv", "", "v1:0 a0:1"},
      {"larger first", {Device("testsrc=d=1:s=640x480:r=25"), Fixture(FixtureAvi)}, "out.mkv", "", "v0:0 a1:1"},
      {"equal sizes", {Fixture(FixtureAvi), Fixture(FixtureAvi)}, "out.mkv", "", "v0:0 a0:1"},
      {"more channels second", {Device("sine=d=1"), Fixture(FixtureWav)}, "out.mkv", "", "a1:0"},
      {"equal channels", {Fixture(FixtureWav), Device("aevalsrc=0|0:d=1")}, "out.mkv", "", "a0:0"},
      {"subtitle codec of the container", {Fixture(FixtureWav), {subtitles, ""}}, "out.mkv", "", "a0:0 s1:0"},
      {"no subtitle codec", {Fixture(FixtureWav), {subtitles, ""}}, "out.avi", "", "a0:0"},
      {"subtitle codec named", {Fixture(FixtureWav), {subtitles, ""}}, "out.avi", " -c:s copy", "a0:0 s1:0"},
      {"codec named for all streams only", {Fixture(FixtureWav), {subtitles, ""}}, "out.avi", " -c copy", "a0:0"},
      {"no attachments", {Fixture(FixtureAttachmentMkv)}, "out.mkv", "", "a0:0"},
      {"disabled kinds", {Fixture(FixtureAvi), {subtitles, ""}}, "out.mkv", " -vn -sn", "a0:1"},
      {"audio disabled", {Fixture(FixtureAvi)}, "out.mkv", " -an", "v0:0"},
      {"audio container", {Fixture(FixtureAvi)}, "out.wav", "", "a0:1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInputs inputs;
    OpenInputs(inputs, c.Inputs);
    ASSERT_EQ(inputs.OpenOutput(Out(c.Output), c.Text), 0) << inputs.Task.LastError();
    EXPECT_EQ(Sources(inputs.Task), c.Sources);
    EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
  }
}

// A container that keeps a picture as the cover of sound takes only covers
// as its video; elsewhere a cover counts as one pixel and is taken only
// when nothing else is video.
TEST_F(StreamMapsTest, CoversCountAsVideoWhereTheContainerTakesThem) {
  struct TCase {
    const char* Output;
    bool WithOtherVideo;
    const char* Sources;
  };
  const TCase cases[] = {
      {"out.mp3", true, "v0:0 a1:1"},
      {"out.mkv", true, "v1:0 a1:1"},
      {"out.mkv", false, "v0:0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%s %s", c.Output, c.WithOtherVideo ? "with other video" : "alone"));
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixturePng)), 0) << inputs.Task.LastError();
    inputs.Stream(0).stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    if (c.WithOtherVideo) {
      ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << inputs.Task.LastError();
    }
    ASSERT_EQ(inputs.OpenOutput(Out(c.Output)), 0) << inputs.Task.LastError();
    EXPECT_EQ(Sources(inputs.Task), c.Sources);
  }
}

// "map_channel" picks source channels for the audio streams it names (all
// of them when it names no output stream); a muted channel is -1.
TEST_F(StreamMapsTest, ChannelMapsReachTheirStreams) {
  struct TCase {
    const char* Text;
    std::vector<std::vector<int>> Maps;  // per output stream
  };
  const TCase cases[] = {
      {" -map 0:1 -map_channel 0.1.1 -map_channel 0.1.0", {{1, 0}}},
      {" -map 0:1 -map_channel -1 -map_channel 0.1.0", {{-1, 0}}},
      {" -map 0:1 -map 0:1 -map_channel 0.1.1:0.1", {{}, {1}}},
      {" -map 0:1 -map 0:1 -map_channel -1:0.0 -map_channel 0.1.0", {{-1, 0}, {0}}},
      {" -map 0:1 -map_channel 0.1.1:1.0", {{}}},
      // A copy is not filtered: nothing to pick channels for.
      {" -map 0:1 -c:a copy -map_channel 0.1.1", {{}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Task.OutputStreams().size(), c.Maps.size());
    for (size_t i = 0; i < c.Maps.size(); ++i) {
      const TOutputStream& ost = inputs.OutStream(i);
      EXPECT_EQ(std::vector<int>(ost.audio_channels_map.begin(),
                                 ost.audio_channels_map.begin() + ost.audio_channels_mapped),
                c.Maps[i])
          << "output stream " << i;
    }
  }

  // No more than 32 channels are kept.
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
  std::string text = " -map 0:1";
  for (int i = 0; i < 33; ++i) text += StrFormat(" -map_channel 0.1.%d", i % 2);
  ASSERT_EQ(inputs.OpenOutput(Out("many.mkv"), text), 0) << inputs.Task.LastError();
  EXPECT_EQ(inputs.OutStream(0).audio_channels_mapped, 32);
  EXPECT_EQ(log.Count(llFatal, "Max channel mapping for output 0.0 reached"), 1) << log.Text();
}

// "streamid" gives the output streams of its file their ids; the table
// grows with zeros up to the highest index given.
TEST_F(StreamMapsTest, StreamIds) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureThreeStreamMkv)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.ts"), " -map 0 -streamid 0:33 -streamid 2:7 -streamid 0:34"), 0)
      << inputs.Task.LastError();
  AVFormatContext* oc = inputs.OutFile(0).format_ctx.get();
  ASSERT_EQ(oc->nb_streams, 3u);
  EXPECT_EQ(oc->streams[0]->id, 34);
  EXPECT_EQ(oc->streams[1]->id, 0);
  EXPECT_EQ(oc->streams[2]->id, 7);
}
