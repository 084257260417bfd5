#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "AVPtr.h"
#include "LogCapture.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"
#include "TestSupport.h"

namespace {

// ---------------------------------------------------------------------------
// The filters' arithmetic written out plainly, independent of the code under
// test: what every output sample must be.

int Clip255(int64_t value) { return value < 0 ? 0 : value > 255 ? 255 : static_cast<int>(value); }

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Brightness b and contrast c on a luma sample; 0 and 0 copy the sample.
int OracleLuma(int b, int c, int y) {
  if (b == 0 && c == 0) return y;
  const int64_t k = ((c + 100) * 65536) / 100;
  const int64_t offset = ((b + 100) * 511) / 200 - k / 512 - 128;
  return Clip255((k * y) / 65536 + offset);
}

// Hue h and saturation s on chroma pairs; 0 and 0 copy the pair.
struct THueOracle {
  int64_t C = 65536;
  int64_t S = 0;
  bool Copy = true;

  THueOracle(int h, int s) {
    if (h == 0 && s == 0) return;
    Copy = false;
    const double angle = h * M_PI / 100;
    S = static_cast<int64_t>(std::floor(std::sin(angle) * 65536 * (s + 100) / 100 + 0.5));
    C = static_cast<int64_t>(std::floor((s + 100) * std::cos(angle) * 65536 / 100 + 0.5));
  }

  void Apply(int u, int v, int& outU, int& outV) const {
    if (Copy) {
      outU = u;
      outV = v;
      return;
    }
    const int64_t cu = u - 128;
    const int64_t cv = v - 128;
    outU = Clip255(FloorDiv(C * cu - S * cv + 8421376, 65536));
    outV = Clip255(FloorDiv(S * cu + C * cv + 8421376, 65536));
  }
};

void OracleChroma(int h, int s, int u, int v, int& outU, int& outV) { THueOracle(h, s).Apply(u, v, outU, outV); }

// ---------------------------------------------------------------------------
// Pictures.

int Sample(const AVFrame& frame, int plane, int x, int y) { return frame.data[plane][y * frame.linesize[plane] + x]; }

int PlaneWidth(const AVFrame& frame, int plane) {
  const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  return plane == 1 || plane == 2 ? -((-frame.width) >> desc->log2_chroma_w) : frame.width;
}

int PlaneHeight(const AVFrame& frame, int plane) {
  const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  return plane == 1 || plane == 2 ? -((-frame.height) >> desc->log2_chroma_h) : frame.height;
}

int PlaneCount(const AVFrame& frame) {
  return lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format))->nb_components;
}

// A planar YUV picture whose luma runs through every value along a row and
// whose chroma planes run along x (u) and y (v), so a 512x512 4:2:0 picture
// holds every (u, v) pair once. Alpha gets a pattern of its own.
AVFramePtr MakePicture(AVPixelFormat format, int width, int height) {
  AVFramePtr frame(lav::av_frame_alloc());
  if (!frame) return frame;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (lav::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int plane = 0; plane < PlaneCount(*frame); ++plane)
    for (int y = 0; y < PlaneHeight(*frame, plane); ++y)
      for (int x = 0; x < PlaneWidth(*frame, plane); ++x) {
        const int values[4] = {x + y, x, y, 3 * x + 5 * y + 1};
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(values[plane] & 255);
      }
  return frame;
}

// A picture of any format, its bytes filled with a pattern.
AVFramePtr MakeFilledPicture(AVPixelFormat format, int width, int height) {
  AVFramePtr frame(lav::av_frame_alloc());
  if (!frame) return frame;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (lav::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (AVBufferRef* buffer : frame->buf)
    if (buffer)
      for (size_t i = 0; i < buffer->size; ++i) buffer->data[i] = static_cast<uint8_t>(i * 7 + i / 97);
  return frame;
}

// What a sample of the output must be, given the input picture.
using TExpectation = std::function<int(const AVFrame& in, int plane, int x, int y)>;

TExpectation ExpectCopy() {
  return [](const AVFrame& in, int plane, int x, int y) { return Sample(in, plane, x, y); };
}

TExpectation ExpectEq(int b, int c) {
  return [b, c](const AVFrame& in, int plane, int x, int y) {
    return plane == 0 ? OracleLuma(b, c, Sample(in, 0, x, y)) : Sample(in, plane, x, y);
  };
}

TExpectation ExpectHue(int h, int s) {
  return [oracle = THueOracle(h, s)](const AVFrame& in, int plane, int x, int y) {
    if (plane != 1 && plane != 2) return Sample(in, plane, x, y);
    int u = 0, v = 0;
    oracle.Apply(Sample(in, 1, x, y), Sample(in, 2, x, y), u, v);
    return plane == 1 ? u : v;
  };
}

// Compares every sample of every plane, up to the last (partial) chroma
// column and row; returns a description of the differences, "" when none.
// Differences within the tolerance are counted in *withinTolerance.
std::string Differences(const AVFrame& in, const AVFrame& out, const TExpectation& expected, int tolerance = 0,
                        int* withinTolerance = nullptr) {
  if (out.format != in.format || out.width != in.width || out.height != in.height)
    return StrFormat("picture %dx%d format %d, expected %dx%d format %d", out.width, out.height, out.format,
                     in.width, in.height, in.format);
  int count = 0;
  std::string first;
  for (int plane = 0; plane < PlaneCount(in); ++plane)
    for (int y = 0; y < PlaneHeight(in, plane); ++y)
      for (int x = 0; x < PlaneWidth(in, plane); ++x) {
        const int want = expected(in, plane, x, y);
        const int got = Sample(out, plane, x, y);
        if (got == want) continue;
        if (std::abs(got - want) <= tolerance) {
          if (withinTolerance) ++*withinTolerance;
          continue;
        }
        if (count++ == 0)
          first = StrFormat("plane %d (%d,%d): input %d, got %d, expected %d", plane, x, y,
                            Sample(in, plane, x, y), got, want);
      }
  return count == 0 ? std::string() : StrFormat("%d samples differ; first at %s", count, first.c_str());
}

// ---------------------------------------------------------------------------
// A filter graph as the engine and the players drive one: buffer source ->
// graph text -> buffer sink, the native filters rewritten in front of the
// parser, and the live values polled right before each picture is pushed.
class TGraphRunner {
public:
  explicit TGraphRunner(TNativeFilterSet& natives) : FNatives(natives) {}

  // Builds the graph for pictures of this size and format. The text must
  // leave exactly one input and one output open.
  int Open(const std::string& text, int width, int height, AVPixelFormat format) {
    std::string expanded;
    int ret = FNatives.Expand(text, expanded);
    if (ret < 0) return ret;
    FExpanded = expanded;
    FGraph.reset(lav::avfilter_graph_alloc());
    if (!FGraph) return AVERROR(ENOMEM);
    const std::string args =
        StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", width, height, format);
    ret = lav::avfilter_graph_create_filter(&FSource, lav::avfilter_get_by_name("buffer"), "in", args.c_str(),
                                            nullptr, FGraph.get());
    if (ret < 0) return ret;
    ret = lav::avfilter_graph_create_filter(&FSink, lav::avfilter_get_by_name("buffersink"), "out", nullptr,
                                            nullptr, FGraph.get());
    if (ret < 0) return ret;
    AVFilterInOut* openInputs = nullptr;
    AVFilterInOut* openOutputs = nullptr;
    ret = lav::avfilter_graph_parse2(FGraph.get(), expanded.c_str(), &openInputs, &openOutputs);
    AVFilterInOutPtr inputs(openInputs);
    AVFilterInOutPtr outputs(openOutputs);
    if (ret < 0) return ret;
    if (!inputs || inputs->next || !outputs || outputs->next) return AVERROR(EINVAL);
    ret = lav::avfilter_link(FSource, 0, inputs->filter_ctx, static_cast<unsigned>(inputs->pad_idx));
    if (ret < 0) return ret;
    ret = lav::avfilter_link(outputs->filter_ctx, static_cast<unsigned>(outputs->pad_idx), FSink, 0);
    if (ret < 0) return ret;
    ret = lav::avfilter_graph_config(FGraph.get(), nullptr);
    if (ret < 0) return ret;
    return FNatives.Bind(FGraph.get());
  }

  // Polls the live values, pushes a reference to the picture and pulls the
  // picture that comes out.
  int Filter(const AVFrame& in, AVFramePtr& out) {
    out.reset();
    if (!FNatives.Empty())
      if (const int ret = FNatives.Poll(); ret < 0) return ret;
    AVFramePtr pushed(lav::av_frame_clone(&in));
    if (!pushed) return AVERROR(ENOMEM);
    pushed->pts = FNextPts++;
    int ret = lav::av_buffersrc_add_frame_flags(FSource, pushed.get(), 0);
    if (ret < 0) return ret;
    AVFramePtr pulled(lav::av_frame_alloc());
    if (!pulled) return AVERROR(ENOMEM);
    ret = lav::av_buffersink_get_frame(FSink, pulled.get());
    if (ret < 0) return ret;
    out = std::move(pulled);
    return 0;
  }

  AVFilterGraph* Graph() const { return FGraph.get(); }
  const std::string& Expanded() const { return FExpanded; }

private:
  TNativeFilterSet& FNatives;
  AVFilterGraphPtr FGraph;
  AVFilterContext* FSource = nullptr;
  AVFilterContext* FSink = nullptr;
  int64_t FNextPts = 0;
  std::string FExpanded;
};

// Runs one picture through a fresh graph of the text.
std::string RunOnce(const std::string& text, const AVFrame& in, AVFramePtr& out) {
  TNativeFilterSet natives;
  TGraphRunner runner(natives);
  if (const int ret = runner.Open(text, in.width, in.height, static_cast<AVPixelFormat>(in.format)); ret < 0)
    return StrFormat("opening \"%s\" failed: %d", text.c_str(), ret);
  if (const int ret = runner.Filter(in, out); ret < 0)
    return StrFormat("filtering through \"%s\" failed: %d", text.c_str(), ret);
  return std::string();
}

// Filters the picture with the text and compares with the expectation.
std::string FilterAndCompare(const std::string& text, const AVFrame& in, const TExpectation& expected) {
  AVFramePtr out;
  if (std::string error = RunOnce(text, in, out); !error.empty()) return error;
  return Differences(in, *out, expected);
}

class NativeFilters : public testing::Test {
protected:
  void SetUp() override {
    LoadSystemLibraries();
    ASSERT_TRUE(RegisterNativeEq(false));
    ASSERT_TRUE(RegisterNativeHue(false));
  }
};

}  // namespace

// ---------------------------------------------------------------------------

TEST(NativeFiltersRegistration, NeedsTheLibraryAndThenEnablesTheNames) {
  // Before the library is bound the built-ins cannot be found.
  EXPECT_FALSE(RegisterNativeEq(true));
  EXPECT_FALSE(RegisterNativeHue(true));
  for (bool (*reg)(bool) : {&RegisterNativeEq, &RegisterNativeHue}) {
    try {
      reg(false);
      ADD_FAILURE() << "no exception";
    } catch (const EFFError& e) {
      EXPECT_STREQ(e.what(), "Failed to register video filter. It requires several private APIs of ffmpeg libraries.");
    }
  }
  EXPECT_FALSE(NativeEqRegistered());
  EXPECT_FALSE(NativeHueRegistered());

  LoadSystemLibraries();
  EXPECT_TRUE(RegisterNativeEq(false));
  EXPECT_TRUE(NativeEqRegistered());
  EXPECT_FALSE(NativeHueRegistered());
  EXPECT_TRUE(RegisterNativeHue(true));
  EXPECT_TRUE(RegisterNativeEq(true));  // again: still fine
  EXPECT_TRUE(NativeHueRegistered());
}

TEST(NativeFiltersRegistration, UnregisteredNamesReachTheLibraryAsUnknownFilters) {
  LoadSystemLibraries();
  // Registration is process-wide; CTest runs each test in a process of its own.
  ASSERT_FALSE(NativeEqRegistered());
  ASSERT_TRUE(RegisterNativeHue(false));
  TLogCapture log;
  TNativeFilterSet natives;
  std::string expanded;
  ASSERT_EQ(natives.Expand("nativeeq=1:1", expanded), 0);
  EXPECT_EQ(expanded, "nativeeq=1:1");
  EXPECT_TRUE(natives.Empty());

  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 16, 16);
  ASSERT_TRUE(in);
  TGraphRunner runner(natives);
  EXPECT_LT(runner.Open("nativehue=0:50,nativeeq=1:1", 16, 16, AV_PIX_FMT_YUV420P), 0);
  EXPECT_TRUE(log.Contains(llError, "No such filter: 'nativeeq'")) << log.Text();
}

// Luma follows the brightness/contrast formula for every input value, with
// no studio-range clamp; chroma is untouched.
TEST_F(NativeFilters, EqMatchesTheFormulaForEveryLumaValue) {
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 256, 32);
  ASSERT_TRUE(in);

  // Hand-worked points first, so a slip in the oracle cannot hide one in the filter.
  const struct {
    int B, C, Y, Out;
  } anchors[] = {
      {1, 0, 100, 102},   {1, 0, 0, 2},       {-1, 0, 100, 96},  {-1, 0, 3, 0},   {100, 0, 250, 255},
      {100, 0, 0, 255},   {-100, 0, 255, 0},  {0, -100, 0, 127}, {0, -100, 255, 127},
      {0, 100, 100, 71},  {0, 0, 17, 17},     {0, 0, 255, 255},  {50, 50, 100, 213},
  };
  for (const auto& a : anchors) {
    SCOPED_TRACE(StrFormat("%d:%d y=%d", a.B, a.C, a.Y));
    EXPECT_EQ(OracleLuma(a.B, a.C, a.Y), a.Out);
  }

  const int values[] = {-100, -1, 0, 1, 50, 100};
  for (int b : values)
    for (int c : values) {
      const std::string text = StrFormat("nativeeq=%d:%d", b, c);
      SCOPED_TRACE(text);
      EXPECT_EQ(FilterAndCompare(text, *in, ExpectEq(b, c)), "");
    }
}

// Chroma follows the hue/saturation formula for all 65536 (u, v) pairs:
// through the hue filter at a zero angle, through geq at a fixed other one.
TEST_F(NativeFilters, HueMatchesTheFormulaForEveryChromaPair) {
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 512, 512);
  ASSERT_TRUE(in);

  const struct {
    int H, S, U, V, OutU, OutV;
  } anchors[] = {
      {0, 100, 60, 128, 0, 128},   {0, 100, 200, 128, 255, 128}, {0, 100, 100, 150, 72, 172},
      {0, -100, 10, 250, 128, 128}, {100, 0, 0, 128, 255, 128},   {100, 0, 200, 30, 56, 226},
      {-100, 0, 129, 127, 127, 129}, {50, 0, 128, 200, 56, 128},
  };
  for (const auto& a : anchors) {
    SCOPED_TRACE(StrFormat("%d:%d u=%d v=%d", a.H, a.S, a.U, a.V));
    int u = 0, v = 0;
    OracleChroma(a.H, a.S, a.U, a.V, u, v);
    EXPECT_EQ(u, a.OutU);
    EXPECT_EQ(v, a.OutV);
  }

  const struct {
    int H, S;
  } cases[] = {{0, -100}, {0, -37}, {0, 0}, {0, 1}, {0, 100}, {100, 0}, {-100, 0}, {37, 0}, {-50, 20}, {3, -99}};
  for (const auto& c : cases) {
    const std::string text = StrFormat("nativehue=%d:%d", c.H, c.S);
    SCOPED_TRACE(text);
    EXPECT_EQ(FilterAndCompare(text, *in, ExpectHue(c.H, c.S)), "");
  }
}

// Each accepted format passes through without conversion, and odd sizes get
// their last partial chroma column and row filtered like the rest.
TEST_F(NativeFilters, AcceptedFormatsAndOddSizesAreFilteredToTheLastSample) {
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV411P,
                                   AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P};
  const struct {
    const char* Text;
    TExpectation Expected;
  } filters[] = {
      {"nativeeq=20:-30", ExpectEq(20, -30)},
      {"nativehue=0:60", ExpectHue(0, 60)},
      {"nativehue=-30:-20", ExpectHue(-30, -20)},
      {"nativeeq=0:0,nativehue=0:0", ExpectCopy()},
  };
  for (AVPixelFormat format : formats) {
    AVFramePtr in = MakePicture(format, 641, 481);
    ASSERT_TRUE(in);
    for (const auto& f : filters) {
      SCOPED_TRACE(StrFormat("%s on %s", f.Text, lav::av_get_pix_fmt_name(format)));
      EXPECT_EQ(FilterAndCompare(f.Text, *in, f.Expected), "");
    }
  }
}

// Other inputs reach the filters converted into one of the accepted formats,
// among them full-range YUV, which the built-ins would otherwise take as is.
TEST_F(NativeFilters, OtherFormatsAreConvertedToAnAcceptedOne) {
  const AVPixelFormat accepted[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV411P,
                                    AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P};
  const AVPixelFormat inputs[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NV12,
                                  AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVA444P};
  for (AVPixelFormat format : inputs) {
    AVFramePtr in = MakeFilledPicture(format, 64, 48);
    ASSERT_TRUE(in);
    for (const char* text : {"nativeeq=0:0", "nativeeq=10:0", "nativehue=0:0", "nativehue=0:10", "nativehue=40:0"}) {
      SCOPED_TRACE(StrFormat("%s from %s", text, lav::av_get_pix_fmt_name(format)));
      AVFramePtr out;
      ASSERT_EQ(RunOnce(text, *in, out), "");
      EXPECT_NE(std::find(std::begin(accepted), std::end(accepted), out->format), std::end(accepted))
          << lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(out->format));
      EXPECT_EQ(out->width, 64);
      EXPECT_EQ(out->height, 48);
    }
  }
}

TEST_F(NativeFilters, OutOfRangeValuesAreClampedAndLogged) {
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 256, 16);
  ASSERT_TRUE(in);
  const struct {
    const char* Text;
    const char* Error;
    const char* Values;
    TExpectation Expected;
  } cases[] = {
      {"nativeeq=120:0", "[nativeeq @ ", "brightness:100, contrast:0", ExpectEq(100, 0)},
      {"nativeeq=120:0", "Invalid brightness value 120, force to 100", nullptr, ExpectEq(100, 0)},
      {"nativeeq=5:-150", "Invalid contrast value -150, force to -100", "brightness:5, contrast:-100",
       ExpectEq(5, -100)},
      {"nativehue=-2147483648:0", "Invalid hue value -2147483648, force to -100", "hue:-100, saturation:0",
       ExpectHue(-100, 0)},
      {"nativehue=0:101", "Invalid saturation value 101, force to 100", "hue:0, saturation:100", ExpectHue(0, 100)},
      {"nativehue=0:101", "[nativehue @ ", nullptr, ExpectHue(0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrFormat("%s: %s", c.Text, c.Error));
    TLogCapture log;
    EXPECT_EQ(FilterAndCompare(c.Text, *in, c.Expected), "");
    EXPECT_EQ(log.Count(llError, c.Error), 1) << log.Text();
    if (c.Values) {
      EXPECT_EQ(log.Count(llDebug, c.Values), 1) << log.Text();
    }
  }
}

TEST_F(NativeFilters, MalformedArgumentsFailTheGraph) {
  const struct {
    const char* Text;
    const char* Reason;
  } cases[] = {
      {"nativeeq=abc", "failed to parsing parameters: 'abc' is not a valid integer value"},
      {"nativehue=1:2.5", "failed to parsing parameters: '2.5' is not a valid integer value"},
      {"nativeeq=1:2:0:4:5", "failed to parsing parameters: '4:5' is not a valid integer value"},
      {"nativeeq=2147483648", "failed to parsing parameters: '2147483648' is not a valid integer value"},
      {"nativeeq=+-3", "failed to parsing parameters: '+-3' is not a valid integer value"},
      {"nativehue=0:0:0x10", "failed to parsing parameters: '0x10' is not a valid integer value"},
      {"null,nativeeq=1:1,nativehue=1:x", "failed to parsing parameters: 'x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TNativeFilterSet natives;
    std::string expanded = "stale";
    EXPECT_EQ(natives.Expand(c.Text, expanded), AVERROR(EINVAL));
    EXPECT_TRUE(natives.Empty());  // nothing kept of a failed text
    EXPECT_EQ(log.Count(llError, c.Reason), 1) << log.Text();
    const std::string context = std::string(c.Text).find("nativehue") != std::string::npos ? "[nativehue @ " : "[nativeeq @ ";
    EXPECT_EQ(log.Count(llError, context), 1) << log.Text();
  }
}

// Ways of writing the same fixed values, and the graph text around the
// filters, which must reach the parser as it was.
TEST_F(NativeFilters, ArgumentFormsAndSurroundingTextAreKept) {
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 256, 16);
  ASSERT_TRUE(in);
  const struct {
    const char* Text;
    TExpectation Expected;
    const char* KeptPrefix;
    const char* KeptSuffix;
  } cases[] = {
      {"nativeeq=5", ExpectEq(5, 0), "", ""},
      {"nativeeq=:7", ExpectEq(0, 7), "", ""},
      {"nativeeq", ExpectCopy(), "", ""},
      {"nativeeq= +5 :\t-7 ", ExpectEq(5, -7), "", ""},
      {"nativeeq=5:-7:0:0", ExpectEq(5, -7), "", ""},   // 0 keeps the fixed value
      {"nativeeq=5:-7: : ", ExpectEq(5, -7), "", ""},   // so does an empty part
      {"nativeeq@mine=5:-7", ExpectEq(5, -7), "", ""},
      {"native\\eq=5:-7", ExpectEq(5, -7), "", ""},  // the parser unescapes the name
      {"'nativeeq'='5:-7'", ExpectEq(5, -7), "", ""},
      {" sws_flags=bicubic; [x] nativeeq=1:0 [y] ", ExpectEq(1, 0), " sws_flags=bicubic; [x] ", "[y] "},
      {"null , nativehue=0:30,null", ExpectHue(0, 30), "null , ", ",null"},
      {"split[a][b];[b]nullsink;[a]nativeeq=1:0", ExpectEq(1, 0), "split[a][b];[b]nullsink;[a]", ""},
      {"nativeeq=1:0,nativehue=0:30", [](const AVFrame& in, int plane, int x, int y) {
         return plane == 0 ? ExpectEq(1, 0)(in, plane, x, y) : ExpectHue(0, 30)(in, plane, x, y);
       }, "", ""},
      // The name inside a quoted argument is no filter.
      {"metadata=mode=add:key=nativeeq:value='nativeeq, nativehue=3'", ExpectCopy(),
       "metadata=mode=add:key=nativeeq:value='nativeeq, nativehue=3'", ""},
      {"nativeeqx=1:2", nullptr, "nativeeqx=1:2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TNativeFilterSet natives;
    TGraphRunner runner(natives);
    const int ret = runner.Open(c.Text, in->width, in->height, AV_PIX_FMT_YUV420P);
    const std::string& expanded = runner.Expanded();
    EXPECT_EQ(expanded.compare(0, std::strlen(c.KeptPrefix), c.KeptPrefix), 0) << expanded;
    const size_t suffix = std::strlen(c.KeptSuffix);
    EXPECT_TRUE(expanded.size() >= suffix && expanded.compare(expanded.size() - suffix, suffix, c.KeptSuffix) == 0)
        << expanded;
    if (!c.Expected) {  // an unknown name is left to the parser, which refuses it
      EXPECT_EQ(expanded, c.Text);
      EXPECT_TRUE(natives.Empty());
      EXPECT_LT(ret, 0);
      continue;
    }
    ASSERT_EQ(ret, 0) << expanded;
    AVFramePtr out;
    ASSERT_EQ(runner.Filter(*in, out), 0);
    EXPECT_EQ(Differences(*in, *out, c.Expected), "");
  }
}

// A player's graph follows the sliders' variables picture by picture,
// without being rebuilt.
TEST_F(NativeFilters, LiveValuesTakeEffectFromTheNextPicture) {
  std::atomic<int32_t> brightness{0}, contrast{0}, hue{0}, saturation{0};
  TNativeValueRegistration brightnessHandle(brightness), contrastHandle(contrast), hueHandle(hue),
      saturationHandle(saturation);
  const std::string text = StrFormat("nativeeq=0:0:%lld:%lld, nativehue=0:0:%lld:%lld",
                                     static_cast<long long>(brightnessHandle.Handle()),
                                     static_cast<long long>(contrastHandle.Handle()),
                                     static_cast<long long>(hueHandle.Handle()),
                                     static_cast<long long>(saturationHandle.Handle()));
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 512, 512);
  ASSERT_TRUE(in);
  TLogCapture log;
  TNativeFilterSet natives;
  TGraphRunner runner(natives);
  ASSERT_EQ(runner.Open(text, 512, 512, AV_PIX_FMT_YUV420P), 0) << log.Text();
  ASSERT_FALSE(natives.Empty());
  const AVFilterGraph* graph = runner.Graph();
  const unsigned filterCount = graph->nb_filters;

  const struct {
    int B, C, H, S;
    int Tolerance;  // a live non-zero hue angle may be one off
  } steps[] = {
      {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},    {0, 50, 0, 0, 0},    {0, 50, 0, 0, 0},  {-30, 50, 0, 100, 0},
      {-30, 50, 0, -37, 0}, {0, 0, 0, 0, 0},   {0, 0, 37, 0, 1},    {0, 0, -100, 20, 1}, {7, 0, 0, 0, 0},
  };
  int offByOne = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(StrFormat("%d:%d %d:%d", step.B, step.C, step.H, step.S));
    brightness = step.B;
    contrast = step.C;
    hue = step.H;
    saturation = step.S;
    AVFramePtr out;
    ASSERT_EQ(runner.Filter(*in, out), 0) << log.Text();
    const TExpectation eq = ExpectEq(step.B, step.C);
    const TExpectation rotated = ExpectHue(step.H, step.S);
    EXPECT_EQ(Differences(*in, *out,
                          [&](const AVFrame& f, int plane, int x, int y) {
                            return plane == 0 ? eq(f, plane, x, y) : rotated(f, plane, x, y);
                          },
                          step.Tolerance, &offByOne),
              "");
  }
  RecordProperty("LiveHueOffByOneSamples", offByOne);
  EXPECT_EQ(log.Count(llDebug, "brightness:0, contrast:50"), 1) << log.Text();
  EXPECT_EQ(log.Count(llDebug, "hue:0, saturation:100"), 1) << log.Text();

  // A value beyond the range is clamped once, in the variable itself.
  contrast = 150;
  AVFramePtr out;
  ASSERT_EQ(runner.Filter(*in, out), 0);
  ASSERT_EQ(runner.Filter(*in, out), 0);
  EXPECT_EQ(contrast.load(), 100);
  EXPECT_EQ(log.Count(llError, "Invalid contrast value 150, force to 100"), 1) << log.Text();
  EXPECT_EQ(Differences(*in, *out, [](const AVFrame& f, int plane, int x, int y) {
              return plane == 0 ? ExpectEq(7, 100)(f, plane, x, y) : Sample(f, plane, x, y);
            }),
            "");

  EXPECT_EQ(runner.Graph(), graph);
  EXPECT_EQ(graph->nb_filters, filterCount);
}

// Values set before the graph is built apply to its first picture, clamped
// into the variable; a half-live instance keeps its fixed value.
TEST_F(NativeFilters, LiveValuesApplyFromTheFirstPicture) {
  std::atomic<int32_t> brightness{120}, saturation{-40};
  TNativeValueRegistration brightnessHandle(brightness), saturationHandle(saturation);
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 512, 512);
  ASSERT_TRUE(in);
  TLogCapture log;
  TNativeFilterSet natives;
  TGraphRunner runner(natives);
  const std::string text = StrFormat("nativeeq=0:30:%lld, nativehue=0:0:0:%lld",
                                     static_cast<long long>(brightnessHandle.Handle()),
                                     static_cast<long long>(saturationHandle.Handle()));
  ASSERT_EQ(runner.Open(text, 512, 512, AV_PIX_FMT_YUV420P), 0) << log.Text();
  EXPECT_EQ(brightness.load(), 100);
  EXPECT_EQ(log.Count(llError, "Invalid brightness value 120, force to 100"), 1) << log.Text();
  EXPECT_EQ(log.Count(llDebug, "brightness:100, contrast:30"), 1) << log.Text();
  AVFramePtr out;
  ASSERT_EQ(runner.Filter(*in, out), 0);
  EXPECT_EQ(Differences(*in, *out, [](const AVFrame& f, int plane, int x, int y) {
              return plane == 0 ? ExpectEq(100, 30)(f, plane, x, y) : ExpectHue(0, -40)(f, plane, x, y);
            }),
            "");
  EXPECT_EQ(log.Count(llDebug, "brightness:"), 1) << "unchanged values are not logged again\n" << log.Text();
}

// Graph text can name only variables the application registered: by handle,
// or by address for texts of older builds.
TEST_F(NativeFilters, OnlyRegisteredVariablesCanBeNamed) {
  std::atomic<int32_t> registered{25}, stranger{25};
  TNativeValueRegistration registration(registered);
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 256, 16);
  ASSERT_TRUE(in);
  const long long address = static_cast<long long>(reinterpret_cast<uintptr_t>(&registered));
  EXPECT_EQ(FilterAndCompare(StrFormat("nativeeq=0:0:%lld", address), *in, ExpectEq(25, 0)), "");
  EXPECT_EQ(FilterAndCompare(StrFormat("nativeeq=0:0:0:%lld", static_cast<long long>(registration.Handle())), *in,
                             ExpectEq(0, 25)),
            "");

  long long ended = 0;
  {
    std::atomic<int32_t> shortLived{0};
    TNativeValueRegistration gone(shortLived);
    ended = static_cast<long long>(gone.Handle());
  }
  const long long strangerAddress = static_cast<long long>(reinterpret_cast<uintptr_t>(&stranger));
  for (const long long number : {strangerAddress, ended, 65535LL, -1LL, 1LL << 40}) {
    const std::string part = StrFormat("%lld", number);
    SCOPED_TRACE(part);
    TLogCapture log;
    TNativeFilterSet natives;
    std::string expanded;
    EXPECT_EQ(natives.Expand("nativeeq=0:0:0:" + part, expanded), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(llError, "failed to parsing parameters: '" + part + "' names no registered value"), 1)
        << log.Text();
  }
  EXPECT_EQ(stranger.load(), 25);
}

TEST_F(NativeFilters, BindRefusesAnAmbiguousInstance) {
  std::atomic<int32_t> value{0};
  TNativeValueRegistration registration(value);
  TLogCapture log;
  TNativeFilterSet natives;
  TGraphRunner runner(natives);
  // A user filter that happens to carry the rewritten filter's instance id.
  const std::string text = StrFormat("nativeeq=0:0:%lld,null@ne0", static_cast<long long>(registration.Handle()));
  EXPECT_EQ(runner.Open(text, 16, 16, AV_PIX_FMT_YUV420P), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains(llError, "@ne0 found more than once")) << log.Text();
}

// A slider that moves while the graph clamps an out-of-range value keeps its
// newer value. The error line is logged between the graph's read and its
// write-back, on the polling thread, so a log handler can move the slider
// exactly inside that window.
TEST_F(NativeFilters, ClampWriteBackNeverOverwritesANewerValue) {
  std::atomic<int32_t> contrast{0};
  TNativeValueRegistration registration(contrast);
  AVFramePtr in = MakePicture(AV_PIX_FMT_YUV420P, 256, 16);
  ASSERT_TRUE(in);
  TNativeFilterSet natives;
  TGraphRunner runner(natives);
  ASSERT_EQ(runner.Open(StrFormat("nativeeq=0:0:0:%lld", static_cast<long long>(registration.Handle())), 256, 16,
                        AV_PIX_FMT_YUV420P),
            0);
  TLogCapture log;  // direct delivery on the logging thread
  int moves = 0;
  GlobalLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& text) {
    if (text.find("Invalid contrast value 150, force to 100") != std::string::npos) {
      contrast = 42;
      ++moves;
    }
  });
  contrast = 150;
  const int ret = natives.Poll();
  GlobalLogger().SetOnLog(nullptr);
  ASSERT_EQ(ret, 0);
  ASSERT_EQ(moves, 1);
  EXPECT_EQ(contrast.load(), 42);
  AVFramePtr out;
  ASSERT_EQ(runner.Filter(*in, out), 0);
  EXPECT_EQ(Differences(*in, *out, ExpectEq(0, 42)), "");
}
