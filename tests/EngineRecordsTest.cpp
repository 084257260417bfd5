#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "SyncCall.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class EngineRecordsTest : public testing::Test {
protected:
  void SetUp() override { LoadSystemLibraries(); }
};

// An output container for the path, opened for writing when open is set,
// the way the output opening makes one.
void AddOutputFile(TEngineTask& task, const std::string& path, bool open) {
  TOutputFile& file = TEngineTestAccess::AppendOutputFile(task);
  AVFormatContext* raw = nullptr;
  ASSERT_GE(lav::avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()), 0);
  file.format_ctx.reset(AVFormatOutputPtr(raw));
  file.first_stream = static_cast<int32_t>(task.OutputStreams().size());
  if (!open) return;
  const AVIOInterruptCB& interrupt = TEngineTestAccess::Deadline(task).WriteInterrupt();
  ASSERT_GE(lav::avio_open2(&raw->pb, path.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr), 0);
  file.file_created = 1;
}

// An output stream of the last output file with everything a stream can own.
TOutputStream& AddOutputStream(TEngineTask& task) {
  const int fileIndex = static_cast<int>(task.OutputFiles().size()) - 1;
  TOutputFile& file = *task.OutputFiles().back();
  TOutputStream& ost = TEngineTestAccess::AppendOutputStream(task);
  ost.file_index = fileIndex;
  ost.index = static_cast<int32_t>(task.OutputStreams().size()) - 1 - file.first_stream;
  ost.stream = lav::avformat_new_stream(file.format_ctx.get(), nullptr);
  ost.encoder = lav::avcodec_find_encoder_by_name("mpeg4");
  ost.enc_ctx.reset(AVCodecContextPtr(lav::avcodec_alloc_context3(ost.encoder)));
  ost.enc_ctx->stats_in = lav::av_strdup("pass 1 statistics");
  ost.enc_ctx->intra_matrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
  TBitstreamFilter& bsf = ost.bitstream_filters.emplace_back();
  bsf.filter = lav::av_bsf_get_by_name("null");
  AVBSFContext* bsfContext = nullptr;
  EXPECT_GE(lav::av_bsf_alloc(bsf.filter, &bsfContext), 0);
  bsf.ctx.reset(AVBSFContextPtr(bsfContext));
  ost.filtered_frame.reset(lav::av_frame_alloc());
  AVDictionary* options = nullptr;
  EXPECT_GE(lav::av_dict_set(&options, "b", "800k", 0), 0);
  ost.encoder_opts.reset(options);
  options = nullptr;
  EXPECT_GE(lav::av_dict_set(&options, "g", "12", 0), 0);
  ost.saved_opts.reset(options);
  ost.forced_kf_pts = {0, 25, 50};
  ost.logfile.reset(std::tmpfile());
  ost.opts_owned = 1;
  ost.ctx_prepared = 1;
  return ost;
}

// The next segment of a joined output: a copy of the last file and its
// stream that shares their container, encoder and bitstream filters.
void AddJoinSegment(TEngineTask& task, int sourceIndex) {
  const TOutputFile& first = *task.OutputFiles().front();
  const TOutputStream& firstStream = *task.OutputStreams().front();
  TOutputFile& file = TEngineTestAccess::AppendOutputFile(task);
  file.format_ctx.Borrow(first.format_ctx);
  file.first_stream = static_cast<int32_t>(task.OutputStreams().size());
  TOutputStream& ost = TEngineTestAccess::AppendOutputStream(task);
  ost.file_index = static_cast<int32_t>(task.OutputFiles().size()) - 1;
  ost.stream = firstStream.stream;
  ost.encoder = firstStream.encoder;
  ost.enc_ctx.Borrow(firstStream.enc_ctx);
  for (const TBitstreamFilter& bsf : firstStream.bitstream_filters) {
    TBitstreamFilter& copy = ost.bitstream_filters.emplace_back();
    copy.filter = bsf.filter;
    copy.ctx.Borrow(bsf.ctx);
  }
  ost.source_index = sourceIndex;
  ost.sync_stream = task.InputStreams().at(static_cast<size_t>(sourceIndex)).get();
}

// The graph of "filter_complex" configured from stream 0 to the output
// stream, with an unconnected output pad kept.
void ConnectGraph(TEngineTask& task, TFilterGraph& graph, TInputStream& ist, TOutputStream& ost) {
  graph.graph.reset(lav::avfilter_graph_alloc());
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  ASSERT_GE(lav::avfilter_graph_create_filter(&source, lav::avfilter_get_by_name("buffer"), "in",
                                              "video_size=320x240:pix_fmt=0:time_base=1/25:pixel_aspect=1/1",
                                              nullptr, graph.graph.get()),
            0);
  ASSERT_GE(lav::avfilter_graph_create_filter(&sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr,
                                              nullptr, graph.graph.get()),
            0);
  ASSERT_GE(lav::avfilter_link(source, 0, sink, 0), 0);
  TInputFilter& input = *graph.inputs.emplace_back(std::make_unique<TInputFilter>());
  input = TInputFilter{source, &ist, &graph, "graph 0 input from stream 0:0"};
  ist.filters.push_back(&input);
  TOutputFilter& output = *graph.outputs.emplace_back(std::make_unique<TOutputFilter>());
  output.filter = sink;
  output.ost = &ost;
  output.graph = &graph;
  output.name = "output stream 0:0";
  output.out_tmp.reset(lav::avfilter_inout_alloc());
  ost.filter = &output;
  ost.source_index = -1;
  (void)task;
}

// A task with every kind of record: two inputs, a complex graph, a joined
// output of two segments sharing container, encoder and bitstream filter.
void FillTask(TInputs& inputs, const std::string& outputPath) {
  TEngineTask& task = inputs.Task;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), " -filter_complex \"[0:v]null[o]\""), 0) << task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << task.LastError();
  TInputStream& audio = inputs.Stream(1);
  audio.decoded_frame.reset(lav::av_frame_alloc());
  audio.sub2video.frame.reset(lav::av_frame_alloc());
  ASSERT_EQ(task.FilterGraphs().size(), 1u);
  AddOutputFile(task, outputPath, true);
  TOutputStream& ost = AddOutputStream(task);
  ConnectGraph(task, *task.FilterGraphs()[0], inputs.Stream(0), ost);
  AddJoinSegment(task, 2);
  TEngineTestAccess::SetJoin(task, true, 1);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(task), "");
}

}  // namespace

// Records that share library objects free each exactly once, in whatever
// order; releasing twice and destroying afterwards frees nothing again.
TEST_F(EngineRecordsTest, ReleaseFreesEveryRecordOnce) {
  const std::string folder = ScratchFolder();
  {
    TInputs inputs;
    FillTask(inputs, folder + "/joined.mkv");
    ASSERT_EQ(inputs.Task.ParseOption(nullptr, "vstats_file", folder + "/vstats.log").Code, 1);
    ASSERT_NE(inputs.Task.VideoStatsFile(), nullptr);
    ASSERT_NE(inputs.Task.SubtitleBuffer(), nullptr);
    inputs.Task.ReleaseAll();
    EXPECT_TRUE(inputs.Task.InputFiles().empty());
    EXPECT_TRUE(inputs.Task.InputStreams().empty());
    EXPECT_TRUE(inputs.Task.OutputFiles().empty());
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
    EXPECT_TRUE(inputs.Task.FilterGraphs().empty());
    EXPECT_FALSE(inputs.Task.HoldsVideoStatsFile());
    EXPECT_TRUE(inputs.Task.OptionValues().VStatsFileName.empty());
    EXPECT_FALSE(inputs.Task.HoldsSubtitleBuffer());
    inputs.Task.ReleaseAll();
  }
  // The task's destruction alone releases as much.
  {
    TInputs inputs;
    FillTask(inputs, folder + "/destroyed.mkv");
  }
  EXPECT_FALSE(fs::exists(folder + "/joined.mkv")) << "created by the task and left empty";
  EXPECT_FALSE(fs::exists(folder + "/destroyed.mkv"));
}

// Only a file the task opened for writing itself is removed when it stayed
// empty; a borrowed container is neither closed nor removed by its borrower.
TEST_F(EngineRecordsTest, ReleaseRemovesOnlyEmptyFilesTheTaskCreated) {
  const std::string folder = ScratchFolder();
  struct TCase {
    const char* Name;
    bool Existed;  // the file was there before, empty
    bool Opened;   // the task opened it for writing
    bool Written;  // something was written
    bool Removed;
  };
  const TCase cases[] = {
      {"created-empty.mkv", false, true, false, true},
      {"created-written.mkv", false, true, true, false},
      {"overwritten-empty.mkv", true, true, false, true},
      {"refused-existing.mkv", true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder + "/" + c.Name;
    if (c.Existed) std::ofstream(path, std::ios::binary);
    TEngineTask task;
    AddOutputFile(task, path, c.Opened);
    if (c.Written) lav::avio_write(task.OutputFiles()[0]->format_ctx->pb, reinterpret_cast<const uint8_t*>("data"), 4);
    task.ReleaseRecords();
    EXPECT_EQ(!fs::exists(path), c.Removed);
  }

  const std::string shared = folder + "/shared.mkv";
  TEngineTask task;
  AddOutputFile(task, shared, true);
  TOutputFile& segment = TEngineTestAccess::AppendOutputFile(task);
  segment.format_ctx.Borrow(task.OutputFiles()[0]->format_ctx);
  segment.file_created = 1;
  ReleaseOutputFile(segment);
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_NE(task.OutputFiles()[0]->format_ctx->pb, nullptr) << "the owner's output stays open";
  ReleaseOutputFile(*task.OutputFiles()[0]);
  EXPECT_FALSE(fs::exists(shared));
}

TEST_F(EngineRecordsTest, InterruptCallbacks) {
  struct TCase {
    bool Write;
    bool Aborted;
    int64_t StartAgo;  // microseconds before now; -1: not armed; -2: start 0 (cancelled)
    int TimeoutMs;
    int Result;
    const char* Logged;
  };
  const TCase cases[] = {
      {false, false, -1, 1000, 0, nullptr},
      {false, false, 500000, 1000, 0, nullptr},
      {false, false, 2000000, 1000, 1, "connecting/reading timeout"},
      {false, false, 2000000, 0, 0, nullptr},
      {false, false, 2000000, -1, 0, nullptr},
      {false, false, -2, 1000, 1, "connecting/reading canceled"},
      {false, true, -1, 0, 1, "reading/writing broken"},
      {true, false, -1, 1000, 0, nullptr},
      {true, false, 2000000, 1000, 1, "connecting/writing timeout"},
      {true, false, -2, 1000, 1, "connecting/writing canceled"},
      // A stop lets a write finish within its time-out; without one, within
      // the stop's own limit.
      {true, true, 500000, 1000, 0, nullptr},
      {true, true, 2000000, 1000, 1, "connecting/writing timeout"},
      {true, true, 2000000, 0, 0, nullptr},
      {true, true, 40000000, 0, 1, "connecting/writing timeout"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(i);
    TLogCapture log;
    TEngineTask task;
    const int64_t start = c.StartAgo == -1   ? TCustomFFmpegOpt::NotArmed
                          : c.StartAgo == -2 ? 0
                                             : lav::av_gettime() - c.StartAgo;
    TIODeadline& deadline = TEngineTestAccess::Deadline(task);
    const AVIOInterruptCB& callback = c.Write ? deadline.WriteInterrupt() : deadline.ReadInterrupt();
    // The other direction's fields must not matter.
    if (c.Write) {
      deadline.SetWriteStartTime(start);
      task.SetWriteTimeout(c.TimeoutMs);
      deadline.SetReadStartTime(0);
    } else {
      deadline.SetReadStartTime(start);
      task.SetReadTimeout(c.TimeoutMs);
      deadline.SetWriteStartTime(0);
    }
    if (c.Aborted) deadline.Abort();
    ASSERT_EQ(callback.opaque, &deadline);
    EXPECT_EQ(callback.callback(callback.opaque), c.Result);
    const std::vector<TCapturedLine> lines = log.Lines();
    if (c.Logged) {
      ASSERT_EQ(lines.size(), 1u) << log.Text();
      EXPECT_EQ(lines[0].Level, llInfo);
      EXPECT_EQ(lines[0].Text, c.Logged);
      EXPECT_EQ(lines[0].Sender, &task);
    } else {
      EXPECT_TRUE(lines.empty()) << log.Text();
    }
  }
}

TEST_F(EngineRecordsTest, FinishingAStreamShortensAShortestFile) {
  struct TCase {
    int32_t Shortest;
    int64_t RecordingTime;
    int64_t SyncOpts;
    int64_t FirstPts;
    int64_t Expected;
  };
  const TCase cases[] = {
      {0, INT64_MAX, 50, 0, INT64_MAX},
      {1, INT64_MAX, 50, 0, 2000000},
      {1, INT64_MAX, 60, 10, 2000000},
      {1, 1000000, 50, 0, 1000000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SyncOpts);
    TEngineTask task;
    AddOutputFile(task, ScratchFolder() + "/short.mkv", false);
    TOutputStream& ost = AddOutputStream(task);
    ost.enc_ctx->time_base = AVRational{1, 25};
    ost.sync_opts = c.SyncOpts;
    ost.first_pts = c.FirstPts;
    task.OutputFiles()[0]->shortest = c.Shortest;
    task.OutputFiles()[0]->recording_time = c.RecordingTime;
    task.FinishOutputStream(ost);
    EXPECT_EQ(ost.finished, 1);
    EXPECT_EQ(task.OutputFiles()[0]->recording_time, c.Expected);
  }
}

TEST_F(EngineRecordsTest, ActiveRangeCoversTheSegment) {
  struct TCase {
    bool Join;
    int32_t PerSegment;
    int32_t Segment;
    int First;
    int Last;
  };
  const TCase cases[] = {{false, 0, 0, 0, 5}, {true, 2, 0, 0, 1}, {true, 2, 2, 4, 5}, {true, 3, 1, 3, 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Segment);
    TEngineTask task;
    for (int i = 0; i < 6; ++i) TEngineTestAccess::AppendOutputStream(task);
    TEngineTestAccess::SetJoin(task, c.Join, c.PerSegment);
    task.SelectSegment(c.Segment);
    EXPECT_EQ(task.FirstActiveStream(), c.First);
    EXPECT_EQ(task.LastActiveStream(), c.Last);
  }
}

// A joined output's seam: where the ended segment's pictures end, past the
// last DTS the muxer saw and whatever the sound's last filled-up frame adds;
// only without pictures where its latest stream ends. The streams of the
// segments before and after it do not count.
TEST_F(EngineRecordsTest, SegmentEndsWhereItsPicturesEnd) {
  struct TStream {
    AVMediaType Type;
    bool Copied;
    AVRational TimeBase;
    int64_t End;  // encoded: where the next frame would go; copied: where the latest ends
  };
  struct TCase {
    const char* Name;
    std::vector<TStream> Streams;
    double Expected;
  };
  const TCase cases[] = {
      {"encoded pictures, longer sound",
       {{AVMEDIA_TYPE_VIDEO, false, {1, 25}, 25}, {AVMEDIA_TYPE_AUDIO, false, {1, 48000}, 49152}},
       1.0},
      {"sound alone", {{AVMEDIA_TYPE_AUDIO, false, {1, 48000}, 49152}}, 1.024},
      {"copied pictures, longer sound",
       {{AVMEDIA_TYPE_VIDEO, true, {1, 90000}, 93600}, {AVMEDIA_TYPE_AUDIO, true, {1, 48000}, 50688}},
       1.04},
      {"the latest of two picture streams",
       {{AVMEDIA_TYPE_VIDEO, false, {1, 25}, 25}, {AVMEDIA_TYPE_VIDEO, true, {1, 1000}, 1200}},
       1.2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEngineTask task;
    AddOutputFile(task, ScratchFolder() + "/seam.mkv", false);
    const int perSegment = static_cast<int>(c.Streams.size());
    for (int segment = 0; segment < 3; ++segment) {
      for (const TStream& s : c.Streams) {
        TOutputStream& ost = AddOutputStream(task);
        // The ended segment is the middle one; its neighbours end far off.
        const int64_t end = segment == 1 ? s.End : 100 * s.TimeBase.den;
        if (s.Copied) {
          ost.stream_copy = 1;
          ost.stream->time_base = s.TimeBase;
          ost.stream->codecpar->codec_type = s.Type;
          ost.copied_end = end;
        } else {
          ost.encoding_needed = 1;
          ost.enc_ctx->time_base = s.TimeBase;
          ost.enc_ctx->codec_type = s.Type;
          ost.sync_opts = end;
        }
      }
    }
    TEngineTestAccess::SetJoin(task, true, perSegment);
    EXPECT_DOUBLE_EQ(task.SegmentEnd(perSegment), c.Expected);
  }
}

// The next input starts where the segment ended: its offset and a bounded
// cut move on by the end, rounded to the microsecond (an end counted in
// pictures is seldom exact in seconds); an open cut stays open, and the
// last input has no next one to move.
TEST_F(EngineRecordsTest, NextInputStartsWhereTheSegmentEnded) {
  struct TCase {
    double End;
    int64_t Offset;
    int64_t CutFrom;
    int64_t CutTo;
    int64_t ExpectedOffset;
    int64_t ExpectedFrom;
    int64_t ExpectedTo;
  };
  // 205 pictures at 25 a second, counted the way the seam counts them.
  const double pictures = 205 * av_q2d(AVRational{1, 25});
  const TCase cases[] = {
      {1.0, 0, INT64_MIN, INT64_MAX, 1000000, INT64_MIN, INT64_MAX},
      {pictures, -40000, 2000000, 5000000, 8160000, 10200000, 13200000},
      {pictures, 0, INT64_MIN, 3000000, 8200000, INT64_MIN, 11200000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExpectedOffset);
    TEngineTask task;
    TEngineTestAccess::AppendInputFile(task);
    TInputFile& next = TEngineTestAccess::AppendInputFile(task);
    next.ts_offset = c.Offset;
    next.cut_from = c.CutFrom;
    next.cut_to = c.CutTo;
    task.ShiftNextInput(0, c.End);
    EXPECT_EQ(task.InputFiles()[0]->ts_offset, 0);
    EXPECT_EQ(next.ts_offset, c.ExpectedOffset);
    EXPECT_EQ(next.cut_from, c.ExpectedFrom);
    EXPECT_EQ(next.cut_to, c.ExpectedTo);
    task.ShiftNextInput(1, c.End);
    EXPECT_EQ(next.ts_offset, c.ExpectedOffset);
  }
}

// "filter_complex" in any file's text adds a complex graph at the end of
// the list, numbered by its place.
TEST_F(EngineRecordsTest, ComplexGraphsAreNumberedInOrder) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), " -filter_complex \"[0:v]null[a]\""), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(FixturePath(FixtureWav), " -filter_complex \"[1:a]anull[b]\""), 1)
      << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.FilterGraphs().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const TFilterGraph& graph = *inputs.Task.FilterGraphs()[static_cast<size_t>(i)];
    EXPECT_EQ(graph.index, i);
    EXPECT_FALSE(graph.graph) << "configured with the outputs";
  }
  EXPECT_EQ(inputs.Task.FilterGraphs()[1]->graph_desc, "[1:a]anull[b]");
}

TEST(ManualResetEvent, StaysSetUntilReset) {
  TManualResetEvent event(true);
  EXPECT_TRUE(event.WaitFor(0ms));
  event.ResetEvent();
  EXPECT_FALSE(event.WaitFor(10ms));
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_TRUE(event.WaitFor(30s));
  setter.join();
  EXPECT_TRUE(event.IsSet());
}
