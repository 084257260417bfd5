#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

struct TInputSpec {
  std::string Name;
  std::string Text;
};

class FilterGraphsTest : public TEngineTest {};

AVFilterContext* Filter(const TFilterGraph& graph, const std::string& name) {
  return lav::avfilter_graph_get_filter(graph.graph.get(), name.c_str());
}

// An option of a filter instance as text; "?" when it has none.
std::string Option(void* object, const char* name) {
  uint8_t* value = nullptr;
  if (!object || lav::av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return "?";
  std::string text = reinterpret_cast<const char*>(value);
  lav::av_free(value);
  return text;
}

// The filters from the instance on, following first outputs, as
// "a > b > c"; the conversions the graph inserted by itself left out.
std::string Chain(const AVFilterContext* filter) {
  std::string text;
  while (filter) {
    if (std::string(filter->name).rfind("auto_", 0) != 0) text += (text.empty() ? "" : " > ") + std::string(filter->name);
    filter = filter->nb_outputs > 0 && filter->outputs[0] ? filter->outputs[0]->dst : nullptr;
  }
  return text;
}

// The simple graph of output stream i from its source, configured.
TFilterGraph& ConfiguredSimpleGraph(TInputs& inputs, size_t i, int* result = nullptr) {
  TOutputStream& ost = inputs.OutStream(i);
  TFilterGraph& graph =
      inputs.Task.CreateSimpleFilterGraph(inputs.Stream(static_cast<size_t>(ost.source_index)), ost);
  const int ret = inputs.Task.ConfigureFilterGraph(graph);
  if (result)
    *result = ret;
  else
    EXPECT_EQ(ret, 0) << ErrorText(ret);
  return graph;
}

// A picture of the size and format whose luma the function gives; chroma
// (of planar YUV) is neutral.
AVFramePtr Picture(int width, int height, AVPixelFormat format, int64_t pts,
                   const std::function<uint8_t(int x, int y)>& luma) {
  AVFramePtr frame(lav::av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->pts = pts;
  EXPECT_GE(lav::av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = luma(x, y);
  for (int plane = 1; plane < 3 && frame->data[plane]; ++plane)
    for (int y = 0; y < (height + 1) / 2; ++y)
      std::fill_n(frame->data[plane] + y * frame->linesize[plane], (width + 1) / 2, uint8_t{128});
  return frame;
}

// Sound of the decoder's format with one constant value (of 16-bit range)
// per channel.
AVFramePtr Sound(const AVCodecContext* dec, const std::vector<int>& values) {
  AVFramePtr frame(lav::av_frame_alloc());
  frame->format = dec->sample_fmt;
  frame->sample_rate = dec->sample_rate;
  frame->nb_samples = 1152;
  frame->pts = 0;
  EXPECT_GE(lav::av_channel_layout_copy(&frame->ch_layout, &dec->ch_layout), 0);
  EXPECT_GE(lav::av_frame_get_buffer(frame.get(), 0), 0);
  const bool planar = lav::av_sample_fmt_is_planar(dec->sample_fmt);
  const AVSampleFormat packed = lav::av_get_packed_sample_fmt(dec->sample_fmt);
  const int channels = dec->ch_layout.nb_channels;
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frame->nb_samples; ++i) {
      const size_t at = planar ? static_cast<size_t>(i) : static_cast<size_t>(i * channels + c);
      uint8_t* base = frame->extended_data[planar ? c : 0];
      if (packed == AV_SAMPLE_FMT_S16)
        reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(values[static_cast<size_t>(c)]);
      else if (packed == AV_SAMPLE_FMT_FLT)
        reinterpret_cast<float*>(base)[at] = static_cast<float>(values[static_cast<size_t>(c)] / 32768.0);
      else
        ADD_FAILURE() << "no test sound for " << lav::av_get_sample_fmt_name(dec->sample_fmt);
    }
  return frame;
}

// Pushes the frame into the graph input and takes the next frame out of the
// graph output.
AVFramePtr Filtered(TInputFilter& input, TOutputFilter& output, AVFrame* frame) {
  int ret = lav::av_buffersrc_add_frame_flags(input.filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  EXPECT_GE(ret, 0) << ErrorText(ret);
  AVFramePtr result(lav::av_frame_alloc());
  ret = lav::av_buffersink_get_frame(output.filter, result.get());
  EXPECT_GE(ret, 0) << ErrorText(ret);
  return ret >= 0 ? std::move(result) : AVFramePtr();
}

}  // namespace

// The video chain of a simple graph: buffer source with the stream's
// parameters, the filter text, a scaler to the asked size, the encoder's
// pixel formats, the sink.
TEST_F(FilterGraphsTest, SimpleVideoChain) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4 -s 160x120 -vf hflip"), 0)
      << inputs.Task.LastError();
  TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
  ASSERT_TRUE(graph.graph);
  EXPECT_EQ(graph.index, 0);
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
  TInputFilter& input = *graph.inputs.at(0);
  TOutputFilter& output = *graph.outputs.at(0);
  EXPECT_EQ(input.name, "Parsed_hflip_0");
  EXPECT_EQ(output.name, "Parsed_hflip_0");
  EXPECT_EQ(inputs.OutStream(0).filter, &output);
  ASSERT_EQ(inputs.Stream(0).filters.size(), 1u);
  EXPECT_EQ(inputs.Stream(0).filters[0], &input);
  EXPECT_TRUE(TCustomFFmpegOpt::InputStreamInGraph(graph, inputs.Stream(0)));
  EXPECT_FALSE(TCustomFFmpegOpt::InputStreamInGraph(graph, inputs.Stream(1)));

  AVFilterContext* source = Filter(graph, "graph 0 input from stream 0:0");
  ASSERT_EQ(input.filter, source);
  EXPECT_EQ(Option(source, "video_size"), "320x240");
  EXPECT_EQ(Option(source, "pix_fmt"), "yuv420p");
  EXPECT_EQ(Option(source, "time_base"), "1/25");
  EXPECT_EQ(Option(source, "frame_rate"), "25/1");
  EXPECT_EQ(Chain(source), "graph 0 input from stream 0:0 > Parsed_hflip_0 > scaler for output stream 0:0 > "
                           "pixel format for output stream 0:0 > output stream 0:0");
  EXPECT_EQ(Option(Filter(graph, "scaler for output stream 0:0"), "w"), "160");
  EXPECT_EQ(Option(Filter(graph, "scaler for output stream 0:0"), "flags"), "0x4");
  EXPECT_EQ(Option(Filter(graph, "pixel format for output stream 0:0"), "pix_fmts"), "yuv420p");
  EXPECT_EQ(Option(graph.graph.get(), "scale_sws_opts"), "flags=0x4");
  EXPECT_EQ(output.filter, Filter(graph, "output stream 0:0"));
  EXPECT_EQ(lav::av_buffersink_get_w(output.filter), 160);
  EXPECT_EQ(lav::av_buffersink_get_h(output.filter), 120);
  EXPECT_EQ(lav::av_buffersink_get_format(output.filter), AV_PIX_FMT_YUV420P);

  // Bright on the right comes out bright on the left, at the new size.
  AVFramePtr picture = Picture(320, 240, AV_PIX_FMT_YUV420P, 0, [](int x, int) { return x < 160 ? 16 : 235; });
  AVFramePtr filtered = Filtered(input, output, picture.get());
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->width, 160);
  EXPECT_GT(filtered->data[0][2], 200);
  EXPECT_LT(filtered->data[0][157], 50);
}

// A frame rate forced on the input numbers the pictures: consecutive
// timestamps in the forced rate's time base, whatever the stream said.
TEST_F(FilterGraphsTest, ForcedInputRateNumbersThePictures) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi), " -r 10"), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4"), 0) << inputs.Task.LastError();
  TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
  AVFilterContext* source = Filter(graph, "graph 0 input from stream 0:0");
  EXPECT_EQ(Option(source, "time_base"), "1/10");
  EXPECT_EQ(Option(source, "frame_rate"), "10/1");
  AVFilterContext* setpts = Filter(graph, "force CFR for input from stream 0:0");
  ASSERT_NE(setpts, nullptr);
  EXPECT_EQ(Option(setpts, "expr"), "N");
  EXPECT_EQ(Chain(source), "graph 0 input from stream 0:0 > force CFR for input from stream 0:0 > Parsed_null_0 > "
                           "pixel format for output stream 0:0 > output stream 0:0");
  AVRational timeBase = lav::av_buffersink_get_time_base(graph.outputs[0]->filter);
  EXPECT_EQ(av_cmp_q(timeBase, AVRational{1, 10}), 0);
  const int64_t stamps[] = {7, 19, 40};
  for (int i = 0; i < 3; ++i) {
    AVFramePtr picture = Picture(320, 240, AV_PIX_FMT_YUV420P, stamps[i], [](int, int) { return 100; });
    AVFramePtr filtered = Filtered(*graph.inputs[0], *graph.outputs[0], picture.get());
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->pts, i);
  }
}

// The task-wide sound options become filters between the source and the
// graph's input: source, volume, aresample, graph.
TEST_F(FilterGraphsTest, SoundOptionsInsertFilters) {
  struct TCase {
    const char* Text;
    const char* Chain;
    const char* Forwarded;  // info line, or nullptr
  };
  const TCase cases[] = {
      {"", "graph 0 input from stream 0:1 > Parsed_anull_0 > audio format for output stream 0:0 > output stream 0:0",
       nullptr},
      {" -async 1",
       "graph 0 input from stream 0:1 > graph 0 aresample for input stream 0:1 > Parsed_anull_0 > "
       "audio format for output stream 0:0 > output stream 0:0",
       "-async is forwarded to lavfi similarly to -af aresample=async=1."},
      {" -async 1 -adrift_threshold 0.2",
       "graph 0 input from stream 0:1 > graph 0 aresample for input stream 0:1 > Parsed_anull_0 > "
       "audio format for output stream 0:0 > output stream 0:0",
       "-async is forwarded to lavfi similarly to -af aresample=async=1:min_hard_comp=0.200000."},
      {" -vol 512 -async 2",
       "graph 0 input from stream 0:1 > graph 0 volume for input stream 0:1 > graph 0 aresample for input stream "
       "0:1 > Parsed_anull_0 > audio format for output stream 0:0 > output stream 0:0",
       "-vol is forwarded to lavfi similarly to -af volume=2.000000."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), std::string(" -map 0:a -c:a pcm_s16le") + c.Text), 0)
        << inputs.Task.LastError();
    TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
    EXPECT_EQ(Chain(graph.inputs[0]->filter), c.Chain);
    if (c.Forwarded) {
      EXPECT_TRUE(log.Contains(llInfo, c.Forwarded)) << log.Text();
    }
  }

  // Twice as loud, with the old option's notice.
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:a -c:a pcm_s16le -vol 512"), 0) << inputs.Task.LastError();
  TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
  EXPECT_TRUE(log.Contains(llWarning, "-vol has been deprecated. Use the volume audio filter instead.")) << log.Text();
  AVFramePtr sound = Sound(inputs.Stream(1).dec_ctx.get(), {1000, -3000});
  AVFramePtr filtered = Filtered(*graph.inputs[0], *graph.outputs[0], sound.get());
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->format, AV_SAMPLE_FMT_S16);
  const auto* samples = reinterpret_cast<const int16_t*>(filtered->data[0]);
  EXPECT_EQ(samples[0], 2000);
  EXPECT_EQ(samples[1], -6000);
}

// The sink side of sound: the formats, rates and layouts the encoder takes
// ("|" lists), or those asked for; a sink that takes layouts of unknown
// order too.
TEST_F(FilterGraphsTest, SoundFormatsOfTheEncoder) {
  struct TCase {
    TInputSpec Input;
    const char* Text;
    const char* SampleFormats;
    const char* SampleRates;
    const char* Layouts;
    int SinkFormat;
    int SinkRate;
    int SinkChannels;
  };
  const TCase cases[] = {
      {{"aevalsrc=0|0|0|0|0|0:c=5.1:s=48000:d=1", " -f lavfi"}, " -c:a mp2", "s16",
       "44100|48000|32000|22050|24000|16000", "0x4|0x3", AV_SAMPLE_FMT_S16, 48000, 2},
      {{"aevalsrc=0|0|0|0|0|0:c=5.1:s=48000:d=1", " -f lavfi"}, " -c:a mp2 -ac 1 -ar 22050", "s16", "22050", "0x4",
       AV_SAMPLE_FMT_S16, 22050, 1},
      {{FixturePath(FixtureWav), ""}, " -c:a pcm_s16le -ac 2 -sample_fmt s16", "s16", "", "0x3", AV_SAMPLE_FMT_S16,
       FixtureSampleRate, 2},
      // Nine channels have no layout; the count alone reaches the sink.
      {{FixturePath(FixtureNineChannelWav), ""}, " -c:a pcm_s16le", "s16", "", "", AV_SAMPLE_FMT_S16,
       FixtureSampleRate, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input.Name + c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(c.Input.Name, c.Input.Text), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
    EXPECT_NE(Filter(graph, "audio format for output stream 0:0"), nullptr);
    const TOutputStream& ost = inputs.OutStream(0);
    EXPECT_EQ(TCustomFFmpegOpt::SampleFormatList(ost), c.SampleFormats);
    EXPECT_EQ(TCustomFFmpegOpt::SampleRateList(ost), c.SampleRates);
    EXPECT_EQ(TCustomFFmpegOpt::ChannelLayoutList(ost), c.Layouts);
    AVFilterContext* sink = graph.outputs[0]->filter;
    EXPECT_EQ(lav::av_buffersink_get_format(sink), c.SinkFormat);
    EXPECT_EQ(lav::av_buffersink_get_sample_rate(sink), c.SinkRate);
    EXPECT_EQ(lav::av_buffersink_get_channels(sink), c.SinkChannels);
  }
}

// "map_channel" becomes a pan filter: output channel i takes the mapped
// source channel, a muted one stays silent.
TEST_F(FilterGraphsTest, ChannelMapsBecomePan) {
  struct TCase {
    const char* Text;
    const char* Forwarded;
    int Left;
    int Right;
  };
  const TCase cases[] = {
      {" -map_channel 0.1.1 -map_channel 0.1.0",
       "-map_channel is forwarded to lavfi similarly to -af pan=0x3|c0=c1|c1=c0.", -3000, 1000},
      {" -map_channel -1 -map_channel 0.1.0", "-map_channel is forwarded to lavfi similarly to -af pan=0x3|c1=c0.", 0,
       1000},
      {" -map_channel 0.1.1", "-map_channel is forwarded to lavfi similarly to -af pan=0x4|c0=c1.", -3000, -3000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), std::string(" -map 0:1 -c:a pcm_s16le") + c.Text), 0)
        << inputs.Task.LastError();
    TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
    EXPECT_TRUE(log.Contains(llInfo, c.Forwarded)) << log.Text();
    ASSERT_NE(Filter(graph, "pan"), nullptr);
    AVFramePtr sound = Sound(inputs.Stream(1).dec_ctx.get(), {1000, -3000});
    AVFramePtr filtered = Filtered(*graph.inputs[0], *graph.outputs[0], sound.get());
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->format, AV_SAMPLE_FMT_S16);
    const auto* samples = reinterpret_cast<const int16_t*>(filtered->data[0]);
    // A single mapped channel makes mono: its one sample per frame is "left".
    const int channels = filtered->ch_layout.nb_channels;
    EXPECT_EQ(samples[0], c.Left);
    EXPECT_EQ(samples[channels - 1], c.Right);
  }
}

// The pixel formats offered to the encoder: its list, or the one asked for
// when it takes it, else its closest with a warning; "+format" exactly that
// one, with no conversion in the graph.
TEST_F(FilterGraphsTest, PixelFormatsOfTheEncoder) {
  const std::set<std::string> unofficial = {"yuvj420p", "yuvj422p", "yuv420p", "yuv422p"};

  struct TCase {
    const char* Text;
    std::string List;      // of the format filter; "" none, "*" one of the unofficial list
    const char* Sink;      // format reaching the sink; "*" as the list's
    const char* Warning;   // start of the incompatible-format warning, or nullptr
    bool Configures;
  };
  const TCase cases[] = {
      {" -c:v mpeg4", "yuv420p", "yuv420p", nullptr, true},
      {" -c:v mpeg1video -pix_fmt yuv444p", "yuv420p", "yuv420p",
       "Incompatible pixel format \"yuv444p\" for codec \"mpeg1video\", auto-selecting format \"yuv420p\"", true},
      // At the normal compliance the JPEG encoder opens only with full-range
      // formats, so only those are offered.
      {" -c:v mjpeg -pix_fmt yuv444p", "yuvj444p", "yuvj444p",
       "Incompatible pixel format \"yuv444p\" for codec \"mjpeg\", auto-selecting format \"yuvj444p\"", true},
      {" -c:v mjpeg", "yuvj420p|yuvj422p|yuvj444p", "yuvj420p", nullptr, true},
      {" -c:v mjpeg -strict -1", "yuvj420p|yuvj422p|yuv420p|yuv422p", "yuv420p", nullptr, true},
      {" -c:v mjpeg -strict unofficial -pix_fmt yuv444p", "*", "*",
       "Incompatible pixel format \"yuv444p\" for codec \"mjpeg\", auto-selecting format", true},
      {" -c:v rawvideo -pix_fmt +yuv420p", "yuv420p", "yuv420p", nullptr, true},
      {" -c:v rawvideo -pix_fmt +", "", "yuv420p", nullptr, true},
      {" -c:v rawvideo -pix_fmt +rgb24", "rgb24", nullptr, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), std::string(" -map 0:v") + c.Text), 0) << inputs.Task.LastError();
    int ret = 0;
    TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0, &ret);
    EXPECT_EQ(ret >= 0, c.Configures) << ErrorText(ret);
    EXPECT_EQ(log.Count(llWarning, "Incompatible pixel format"), c.Warning ? 1 : 0) << log.Text();
    if (c.Warning) {
      EXPECT_TRUE(log.Contains(llWarning, c.Warning)) << log.Text();
    }
    EXPECT_EQ(Filter(graph, "pixel format for output stream 0:0") != nullptr, !c.List.empty());
    const std::string list = TCustomFFmpegOpt::PixelFormatList(inputs.OutStream(0), nullptr);
    if (c.List == "*")
      EXPECT_EQ(unofficial.count(list), 1u) << list;
    else
      EXPECT_EQ(list, c.List);
    if (c.Sink) {
      const std::string sink = lav::av_get_pix_fmt_name(
          static_cast<AVPixelFormat>(lav::av_buffersink_get_format(graph.outputs[0]->filter)));
      EXPECT_EQ(sink, std::string(c.Sink) == "*" ? list : c.Sink);
    }
  }
}

// A simple graph has one input and one output, however many filters
// between them.
TEST_F(FilterGraphsTest, SimpleGraphsHaveOneInputAndOneOutput) {
  struct TCase {
    const char* Filters;
    int Result;
  };
  const TCase cases[] = {
      {"split[a][b];[a][b]overlay", 0},
      {"split", AVERROR(EINVAL)},
      {"nosuchfilter", AVERROR(EINVAL)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filters);
    TLogCapture log;
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), std::string(" -map 0:v -c:v mpeg4 -vf ") + c.Filters), 0)
        << inputs.Task.LastError();
    int ret = 0;
    ConfiguredSimpleGraph(inputs, 0, &ret);
    EXPECT_EQ(ret, c.Result) << ErrorText(ret);
    const std::string message =
        StrFormat("Simple filtergraph \"%s\" does not have exactly one input and output.", c.Filters);
    EXPECT_EQ(log.Contains(llError, message), std::string(c.Filters) == "split") << log.Text();
  }
}

// A complex graph: parsed when the first output is opened, its inputs bound
// to input streams, its outputs connected to output streams by label (or,
// unlabelled, to the first output), and finished by the run's set-up.
TEST_F(FilterGraphsTest, ComplexGraphs) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"),
                              " -filter_complex \"[0:v]split[a][b];[a][b]hstack[out]\" -map [out] -c:v mpeg4"),
            0)
      << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.FilterGraphs().size(), 1u);
  TFilterGraph& graph = *inputs.Task.FilterGraphs()[0];
  TInputStream& video = inputs.Stream(0);
  EXPECT_TRUE(TCustomFFmpegOpt::InputStreamInGraph(graph, video));
  EXPECT_EQ(video.decoding_needed, 1);
  EXPECT_EQ(video.discard, 0);
  EXPECT_EQ(video.stream->discard, AVDISCARD_NONE);
  EXPECT_EQ(inputs.Stream(1).discard, 1) << "a map names the outputs: nothing else is chosen";
  ASSERT_EQ(inputs.Task.OutputStreams().size(), 1u);
  TOutputStream& ost = inputs.OutStream(0);
  EXPECT_EQ(ost.source_index, -1);
  EXPECT_EQ(ost.sync_stream, nullptr);
  ASSERT_EQ(graph.outputs.size(), 1u);
  EXPECT_EQ(ost.filter, graph.outputs[0].get());
  EXPECT_EQ(graph.outputs[0]->ost, &ost);
  EXPECT_FALSE(graph.outputs[0]->out_tmp) << "connected";
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
  const int ret = inputs.Task.FinishFilterGraph(graph);
  ASSERT_EQ(ret, 0) << ErrorText(ret);
  EXPECT_EQ(lav::av_buffersink_get_w(graph.outputs[0]->filter), 2 * FixtureWidth);
  EXPECT_EQ(lav::av_buffersink_get_format(graph.outputs[0]->filter), AV_PIX_FMT_YUV420P);

  // Built again from its text (as when the input's format changes), it is
  // finished at once.
  const int again = inputs.Task.ConfigureFilterGraph(graph);
  ASSERT_EQ(again, 0) << ErrorText(again);
  EXPECT_EQ(graph.inputs.size(), 1u);
  EXPECT_EQ(video.decoding_needed, 1);
  EXPECT_EQ(lav::av_buffersink_get_w(graph.outputs[0]->filter), 2 * FixtureWidth);

  // Without label the output goes to the first output file, which then
  // chooses no second video stream.
  TInputs unlabelled;
  ASSERT_EQ(unlabelled.Open(FixturePath(FixtureAvi)), 0) << unlabelled.Task.LastError();
  ASSERT_EQ(unlabelled.OpenOutput(Out("unlabelled.mkv"), " -filter_complex [0:v]hflip -c:v mpeg4"), 0)
      << unlabelled.Task.LastError();
  ASSERT_EQ(unlabelled.Task.OutputStreams().size(), 2u);
  EXPECT_EQ(unlabelled.OutStream(0).source_index, -1);
  EXPECT_EQ(unlabelled.OutStream(1).source_index, 1);
}

TEST_F(FilterGraphsTest, ComplexGraphFailures) {
  struct TCase {
    const char* Text;
    const char* Reason;
    bool Raised;
  };
  const TCase cases[] = {
      {" -filter_complex [5:v]null[o] -map [o]", "Invalid file index 5 in filtergraph description [5:v]null[o].", true},
      {" -filter_complex [0:s]null[o] -map [o]",
       "Stream specifier \"s\" in filtergraph description [0:s]null[o] matches no streams.", true},
      {" -filter_complex [0:v]null[o] -filter_complex hflip[p] -map [o] -map [p]",
       "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_hflip_0", true},
      {" -filter_complex nosuchfilter", "Error configuring filters.", false},
      {" -filter_complex [0:v]null[o] -map [o] -map [o]",
       "Output with label \"o\" does not exist in any defined filter graph, or was already used elsewhere.", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    const TInputs::TFailure failure = inputs.FailedOutput(Out("out.mkv"), c.Text);
    EXPECT_EQ(failure.Raised, c.Raised);
    EXPECT_EQ(failure.Text, c.Reason);
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
  }
}

// Subtitles drawn for a video input of a graph: a canvas of the input's
// video size, or of PAL size when the input has no video.
TEST_F(FilterGraphsTest, SubtitlesAreDrawnOnACanvas) {
  const std::string subtitles = Out("cue.srt");
  ASSERT_TRUE(WriteFile(subtitles, "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n"));
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(subtitles), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -filter_complex [0:s]null[v] -map [v] -c:v mpeg4"), 0)
      << inputs.Task.LastError();
  EXPECT_TRUE(log.Contains(llInfo, "sub2video: using 720x576 canvas")) << log.Text();
  TInputStream& ist = inputs.Stream(0);
  EXPECT_EQ(ist.sub2video.w, 720);
  EXPECT_EQ(ist.sub2video.h, 576);
  EXPECT_EQ(ist.dec_ctx->pix_fmt, AV_PIX_FMT_RGB32);
  EXPECT_EQ(ist.resample_pix_fmt, AV_PIX_FMT_RGB32);
  AVFrame* canvas = ist.sub2video.frame.get();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->format, AV_PIX_FMT_RGB32);
  EXPECT_EQ(canvas->width, 720);
  EXPECT_EQ(canvas->height, 576);
  bool clear = true;
  for (int y = 0; y < 576 && clear; ++y)
    for (int x = 0; x < 720 * 4 && clear; ++x) clear = canvas->data[0][y * canvas->linesize[0] + x] == 0;
  EXPECT_TRUE(clear);

  TFilterGraph& graph = *inputs.Task.FilterGraphs()[0];
  const int ret = inputs.Task.FinishFilterGraph(graph);
  ASSERT_EQ(ret, 0) << ErrorText(ret);
  EXPECT_EQ(lav::av_buffersink_get_w(graph.outputs[0]->filter), 720);
  EXPECT_EQ(lav::av_buffersink_get_format(graph.outputs[0]->filter), AV_PIX_FMT_YUV420P);
  // The canvas stays the stream's while copies of it go through the graph.
  AVFramePtr filtered = Filtered(*graph.inputs[0], *graph.outputs[0], canvas);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->height, 576);
  EXPECT_NE(ist.sub2video.frame->data[0], nullptr);
}

// The program's colour filters in graph text work like built-in ones, in
// simple and complex graphs.
TEST_F(FilterGraphsTest, ColourFiltersInGraphText) {
  ASSERT_TRUE(RegisterNativeEq(true));
  ASSERT_TRUE(RegisterNativeHue(true));
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v rawvideo -pix_fmt yuv420p"
                                              " -vf nativeeq=10:0,nativeeq=0:0,nativehue=0:0"),
            0)
      << inputs.Task.LastError();
  TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
  ASSERT_TRUE(graph.natives);
  EXPECT_FALSE(graph.natives->Empty());
  EXPECT_EQ(TCustomFFmpegOpt::PollNativeFilters(graph), 0) << "bound to the configured graph";
  // Brightness 10 adds 25 to every luma sample, up to 255.
  AVFramePtr picture = Picture(320, 240, AV_PIX_FMT_YUV420P, 0, [](int x, int) { return x < 160 ? 100 : 240; });
  AVFramePtr filtered = Filtered(*graph.inputs[0], *graph.outputs[0], picture.get());
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->data[0][0], 125);
  EXPECT_EQ(filtered->data[0][300], 255);

  // A new build of the graph gets a set of its own.
  const TNativeFilterSet* before = graph.natives.get();
  ASSERT_EQ(inputs.Task.ConfigureFilterGraph(graph), 0);
  EXPECT_NE(graph.natives.get(), before);
  EXPECT_EQ(TCustomFFmpegOpt::PollNativeFilters(graph), 0);

  TInputs complex;
  ASSERT_EQ(complex.Open(FixturePath(FixtureAvi)), 0) << complex.Task.LastError();
  ASSERT_EQ(complex.OpenOutput(Out("complex.mkv"), " -filter_complex [0:v]nativeeq=10:0[o] -map [o] -c:v mpeg4"), 0)
      << complex.Task.LastError();
  TFilterGraph& complexGraph = *complex.Task.FilterGraphs()[0];
  ASSERT_EQ(complex.Task.FinishFilterGraph(complexGraph), 0);
  EXPECT_FALSE(complexGraph.natives->Empty());
  EXPECT_EQ(TCustomFFmpegOpt::PollNativeFilters(complexGraph), 0);
}

// Until the application enables them, the names reach the library, which
// knows no such filter.
TEST_F(FilterGraphsTest, ColourFiltersNeedRegistration) {
  if (NativeEqRegistered()) GTEST_SKIP() << "enabled by an earlier test of this process";
  TLogCapture log;
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4 -vf nativeeq=1:1"), 0) << inputs.Task.LastError();
  int ret = 0;
  ConfiguredSimpleGraph(inputs, 0, &ret);
  EXPECT_EQ(ret, AVERROR(EINVAL)) << ErrorText(ret);
  EXPECT_TRUE(log.Contains(llError, "No such filter: 'nativeeq'")) << log.Text();
}

// A graph built again takes the stream's current picture size.
TEST_F(FilterGraphsTest, ReconfigurationTakesTheCurrentParameters) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4"), 0) << inputs.Task.LastError();
  TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
  EXPECT_EQ(lav::av_buffersink_get_w(graph.outputs[0]->filter), FixtureWidth);
  inputs.Stream(0).resample_width = 160;
  inputs.Stream(0).resample_height = 120;
  ASSERT_EQ(inputs.Task.ConfigureFilterGraph(graph), 0);
  EXPECT_EQ(lav::av_buffersink_get_w(graph.outputs[0]->filter), 160);
  EXPECT_EQ(lav::av_buffersink_get_h(graph.outputs[0]->filter), 120);
  EXPECT_EQ(inputs.Stream(0).filters.size(), 1u) << "the graph's input is the same record";
}

// An encoder's sample formats: one it does not take becomes its first, with
// a warning when one was asked for, and an error line when a lossless
// encoder gets a narrower format.
TEST(FilterFormats, ChooseSampleFormat) {
  LoadSystemLibraries();
  struct TCase {
    const char* Encoder;
    AVSampleFormat Asked;
    AVSampleFormat Chosen;
    bool Warned;
    bool NotLossless;
  };
  const TCase cases[] = {
      {"mp2", AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, true, false},
      {"mp2", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, false, false},
      {"mp2", AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_S16, false, false},
      {"flac", AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_S16, true, true},
      {"flac", AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, true, false},
      {"flac", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32, false, false},
      {"rawvideo", AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBL, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%s %d", c.Encoder, c.Asked));
    TLogCapture log;
    const AVCodec* encoder = lav::avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(encoder, nullptr);
    AVCodecContextPtr context(lav::avcodec_alloc_context3(encoder));
    context->sample_fmt = c.Asked;
    TCustomFFmpegOpt::ChooseSampleFormat(context.get(), encoder);
    EXPECT_EQ(context->sample_fmt, c.Chosen);
    EXPECT_EQ(log.Contains(llWarning, "Incompatible sample format"), c.Warned) << log.Text();
    if (c.Warned) {
      EXPECT_TRUE(log.Contains(llWarning, StrFormat("Incompatible sample format \"%s\" for codec \"%s\", "
                                                    "auto-selecting format \"%s\"",
                                                    lav::av_get_sample_fmt_name(c.Asked), c.Encoder,
                                                    lav::av_get_sample_fmt_name(c.Chosen))))
          << log.Text();
    }
    EXPECT_EQ(log.Contains(llError, "Conversion will not be lossless."), c.NotLossless) << log.Text();
  }
}

// A decoder that counts several ticks a picture and whose own rate is well
// below the stream's guess, which the average rate does not back, gives the
// source its rate. Before the decoder is opened it counts one tick, and the
// stream's rate stands.
TEST_F(FilterGraphsTest, OpenedDecoderCorrectsAnUnbackedRate) {
  struct TCase {
    int Ticks;
    AVRational AverageRate;
    const char* Rate;
  };
  const TCase cases[] = {
      {1, {15, 1}, "25/1"},
      {2, {15, 1}, "30/2"},
      {2, {25, 1}, "25/1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("%d ticks, average %d/%d", c.Ticks, c.AverageRate.num, c.AverageRate.den));
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:v -c:v mpeg4"), 0) << inputs.Task.LastError();
    TInputStream& ist = inputs.Stream(0);
    ist.dec_ctx->ticks_per_frame = c.Ticks;
    ist.dec_ctx->time_base = AVRational{1, 30};
    ist.stream->avg_frame_rate = c.AverageRate;
    TFilterGraph& graph = ConfiguredSimpleGraph(inputs, 0);
    EXPECT_EQ(Option(Filter(graph, "graph 0 input from stream 0:0"), "frame_rate"), c.Rate);
  }
}
