// Hooks of a run: video, frame and audio hooks, "vhook" modules, the
// engine's deinterlacer, and the preview as bitmaps or in a host's window.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFmpeg/Deinterlace.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "PreviewWindow.h"
#include "SyncCall.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The luma plane of one decoded picture.
struct TLuma {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Y;
  // Y holds the rows packed with no padding, so row y starts at y * Width; there is no bounds
  // check, so x must be below Width and y below Height.
  int At(int x, int y) const { return Y[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)]; }
};

// Every picture of the file's first video stream, as the decoder gives it
// (planar YUV or gray for the files of these tests).
std::vector<TLuma> DecodeLuma(const std::string& path) {
  std::vector<TLuma> pictures;
  AVFormatContext* raw = nullptr;
  // Every failure returns what has been gathered so far, here nothing, so callers notice a bad
  // file only through the picture count they assert.
  if (lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  // The raw context is wrapped only after a successful open, because avformat_open_input frees it
  // and sets it to null when it fails.
  AVFormatInputPtr ic(raw);
  if (lav::avformat_find_stream_info(ic.get(), nullptr) < 0) return pictures;
  // Only this one video stream is decoded; packets of the file's other streams are skipped in the
  // read loop below.
  const int index = lav::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return pictures;
  const AVCodecParameters* par = ic->streams[index]->codecpar;
  const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
  AVCodecContextPtr dec(lav::avcodec_alloc_context3(codec));
  if (!dec || lav::avcodec_parameters_to_context(dec.get(), par) < 0 || lav::avcodec_open2(dec.get(), codec, nullptr) < 0)
    return pictures;
  AVPacketPtr pkt(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  // Takes every frame the decoder has ready. Only width bytes of each row of plane 0 are copied,
  // which drops the linesize padding and keeps the luma alone, since plane 0 is the luma for the
  // planar YUV and gray formats these tests use.
  auto receive = [&] {
    while (lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      TLuma luma{frame->width, frame->height, {}};
      for (int y = 0; y < frame->height; ++y) {
        const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        luma.Y.insert(luma.Y.end(), row, row + frame->width);
      }
      pictures.push_back(std::move(luma));
      // The frame is unreferenced so the same AVFrame can take the next picture.
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    // A packet the decoder refuses is skipped, and reading goes on; it does not end the decoding.
    if (pkt->stream_index == index && lav::avcodec_send_packet(dec.get(), pkt.get()) >= 0) receive();
    lav::av_packet_unref(pkt.get());
  }
  // A null packet puts the decoder into draining mode, so this last receive collects the pictures
  // it still held back, such as those kept for reordering.
  lav::avcodec_send_packet(dec.get(), nullptr);
  receive();
  return pictures;
}

// Mean absolute difference of f(a) and b over the pixels the filter keeps.
template <typename TMap, typename TKeep>
double MeanDifference(const TLuma& a, const TLuma& b, const TMap& map, const TKeep& keep) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x)
      if (keep(x, y)) {
        sum += std::abs(map(a.At(x, y)) - b.At(x, y));
        ++count;
      }
  // If keep selects no pixel the result is 0, which reads the same as a perfect match.
  return count ? sum / count : 0;
}

std::string ModulePath(const char* name) { return std::string(HOOK_MODULE_DIR) + "/" + name; }

// The test module as loaded by the engine (the same object).
struct TInvertModule {
  void* Handle = nullptr;
  // RTLD_NOLOAD gives a handle only when the library is already mapped, so Handle stays null
  // unless the engine has loaded the module. The handle adds a reference, which the destructor's
  // dlclose gives back.
  explicit TInvertModule() { Handle = ::dlopen(ModulePath("libinvert.so").c_str(), RTLD_NOW | RTLD_NOLOAD); }
  ~TInvertModule() {
    if (Handle) ::dlclose(Handle);
  }
  template <typename T>
  T Get(const char* name) const {
    // Int and Arg call the looked-up symbol directly, so Handle must be non-null and the named
    // function must exist.
    return reinterpret_cast<T>(::dlsym(Handle, name));
  }
  int Int(const char* name) const { return Get<int (*)()>(name)(); }
  // The module's function returns the i-th argument of its last configuration; building the
  // std::string needs a non-null pointer.
  std::string Arg(int i) const { return Get<const char* (*)(int)>("InvertLastArg")(i); }
};

// Counts the loaded objects whose path contains fileName as a substring, so 1 means the library is
// mapped exactly once in this process.
int MappedCount(const std::string& fileName) {
  struct TSearch {
    std::string Name;
    int Count = 0;
  } search{fileName};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<TSearch*>(data);
        // The name is checked for null before strstr; the callback returns 0 so that
        // dl_iterate_phdr goes on to every object.
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->Name.c_str())) ++s->Count;
        return 0;
      },
      &search);
  return search.Count;
}

class EngineHooksTest : public TEngineTest {
protected:
  // Runs one task in this thread: the test input (video only) to a
  // losslessly coded output, so that output pixels are what the hooks left.
  bool Run(const std::string& output, const std::function<void(TEngineTask&)>& adjust,
           const std::string& outputText = " -an -c:v rawvideo", const std::string& input = FixtureAvi) {
    // Failures are EXPECTs rather than ASSERTs, so Run still returns and the caller's ASSERT on
    // the returned completion flag stops the test.
    TInputs task;
    EXPECT_GE(task.Open(FixturePath(input)), 0) << task.Task.LastError();
    EXPECT_GE(task.OpenOutput(Out(output), outputText), 0) << task.Task.LastError();
    // adjust may be empty, as in the PNG run, which installs no hook; otherwise it sets hooks on
    // the task before Start.
    if (adjust) adjust(task.Task);
    task.Task.Start(false, tpNormal);
    // Start with false runs in this thread, so the task must already have terminated when it
    // returns.
    EXPECT_TRUE(task.Task.Terminated());
    EXPECT_FALSE(task.Task.Failed()) << task.Task.FailMessage();
    return task.Task.Completed();
  }
};

}  // namespace

// A white square painted by the video output hook reaches the output; a
// stop request ends the calls, not the run.
TEST_F(EngineHooksTest, VideoOutputHookPaintsAndStops) {
  const std::vector<TLuma> source = DecodeLuma(FixturePath(FixtureAvi));
  ASSERT_EQ(source.size(), static_cast<size_t>(FixtureFrameCount));
  int calls = 0;
  ASSERT_TRUE(Run("square.nut", [&](TEngineTask& t) {
    t.SetVideoOutputHookLink([&](TCustomFFmpeg*, TBitmap* bitmap, bool&, bool& update, int64_t, int32_t) {
      ++calls;
      EXPECT_TRUE(update) << "update is true on entry";
      // With the default 32 bits a pixel each pixel is 4 bytes, so 16 * 4 bytes whiten the first
      // 16 pixels of rows 0 to 15.
      for (int y = 0; y < 16; ++y) std::memset(bitmap->Scanline(y), 0xFF, 16 * 4);
    });
  }));
  EXPECT_EQ(calls, FixtureFrameCount);
  const std::vector<TLuma> out = DecodeLuma(Out("square.nut"));
  ASSERT_EQ(out.size(), static_cast<size_t>(FixtureFrameCount));
  // Frame 9 is one picture from the run, checked in detail.
  const TLuma& frame = out[9];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_GE(frame.At(x, y), 235) << x << "," << y;
  // A two-pixel band around the 16x16 square is left out of the comparison; only the pixels beyond
  // it are compared.
  auto outside = [](int x, int y) { return x >= 18 || y >= 18; };
  // The identity map compares the pixels as they are; a mean below 2 leaves room for rounding in
  // the trip through the bitmap and back.
  EXPECT_LT(MeanDifference(source[9], frame, [](int v) { return v; }, outside), 2.0)
      << "the round trip through the bitmap keeps the rest";

  calls = 0;
  ASSERT_TRUE(Run("stopped.nut", [&](TEngineTask& t) {
    t.SetVideoOutputHookLink([&](TCustomFFmpeg*, TBitmap*, bool& stop, bool&, int64_t, int32_t frameNumber) {
      ++calls;
      // Every call sees frame 1, so after stop is set on the first call the hook is never called
      // again.
      EXPECT_EQ(frameNumber, 1);
      stop = true;
    });
  }));
  EXPECT_EQ(calls, 1);
  // The output still has every frame: stop ends the hook calls, not the encoding.
  EXPECT_EQ(DecodeLuma(Out("stopped.nut")).size(), static_cast<size_t>(FixtureFrameCount));
}

// A raising handler is logged per frame, its bitmap not written back, and
// it is called again for the next frame.
TEST_F(EngineHooksTest, RaisingVideoInputHook) {
  TLogCapture log;
  int calls = 0;
  ASSERT_TRUE(Run("raising.nut", [&](TEngineTask& t) {
    t.SetVideoInputHookLink([&](TCustomFFmpeg*, TBitmap* bitmap, bool&, bool&, int64_t, int32_t frameNumber) {
      ++calls;
      EXPECT_EQ(frameNumber, calls) << "counted from 1 per input stream";
      // The whole bitmap is blackened before the throw; since the output below equals the source
      // exactly, nothing of it was written back.
      std::memset(bitmap->Bits(), 0, bitmap->SizeInBytes());
      throw EFFError("painted black");
    });
  }));
  EXPECT_EQ(calls, FixtureFrameCount);
  // One error line for each frame shows that the handler stays installed after it throws.
  EXPECT_EQ(log.Count(llError, "Error occurs VideoHook event: painted black"), FixtureFrameCount);
  const std::vector<TLuma> source = DecodeLuma(FixturePath(FixtureAvi));
  const std::vector<TLuma> out = DecodeLuma(Out("raising.nut"));
  ASSERT_EQ(out.size(), source.size());
  // Exact equality, not the tolerance of the painting test, since no picture went back through the
  // bitmap.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].Y, source[i].Y) << "frame " << i;
}

// Hooked copies enter the graph and the encoder as frames of their own:
// a graph that holds every frame (reverse) and an encoder that holds
// frames for its B-frames still see each frame's own picture.
TEST_F(EngineHooksTest, HookedPicturesAreNotOverwrittenByTheNextFrame) {
  // Fills the luma rows with 4 * frameNumber so that each output picture names its frame, for
  // example frame 3 becomes 12. memset keeps only the low byte, so this holds only while 4 *
  // frameNumber stays below 256.
  auto paint = [](TPicture* picture, int32_t width, int32_t height, int32_t frameNumber) {
    for (int y = 0; y < height; ++y)
      std::memset(picture->Data[0] + static_cast<ptrdiff_t>(y) * picture->Linesize[0], 4 * frameNumber, width);
  };
  ASSERT_TRUE(Run("reversed.nut", [&](TEngineTask& t) {
    t.SetFrameInputHookLink([&](TCustomFFmpeg*, TPicture* p, int64_t, int32_t w, int32_t h, int32_t n, int32_t fmt) {
      EXPECT_EQ(fmt, AV_PIX_FMT_YUV420P);
      paint(p, w, h, n);
    });
  }, " -an -vf reverse -c:v rawvideo"));
  std::vector<TLuma> out = DecodeLuma(Out("reversed.nut"));
  ASSERT_EQ(out.size(), static_cast<size_t>(FixtureFrameCount));
  // Frame numbers start at 1 and reverse puts the last frame first, so output 0 shows 4 *
  // FixtureFrameCount and output i shows 4 * (FixtureFrameCount - i).
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].At(100, 100), 4 * (FixtureFrameCount - static_cast<int>(i)));

  // mpeg4 with two B-frames holds frames back and reorders them; because it is lossy, each picture
  // is compared within 3 of 4 * (i + 1).
  ASSERT_TRUE(Run("bframes.avi", [&](TEngineTask& t) {
    t.SetFrameOutputHookLink([&](TCustomFFmpeg*, TPicture* p, int64_t, int32_t w, int32_t h, int32_t n, int32_t) {
      paint(p, w, h, n);
    });
  }, " -an -c:v mpeg4 -bf 2 -q:v 2"));
  out = DecodeLuma(Out("bframes.avi"));
  ASSERT_EQ(out.size(), static_cast<size_t>(FixtureFrameCount));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i].At(100, 100), 4 * (static_cast<int>(i) + 1), 3) << i;
}

// Audio hooks see every decoded and every encoded frame's samples.
TEST_F(EngineHooksTest, AudioHooks) {
  int64_t inputBytes = 0;
  int64_t outputBytes = 0;
  int64_t lastOutputPts = -1;
  ASSERT_TRUE(Run("tone.wav", [&](TEngineTask& t) {
    t.SetAudioInputHookLink([&](TCustomFFmpeg*, uint8_t* samples, int32_t format, int32_t channels, int32_t rate,
                                int32_t size, int64_t) {
      EXPECT_NE(samples, nullptr);
      EXPECT_EQ(format, AV_SAMPLE_FMT_S16);
      EXPECT_EQ(channels, FixtureChannels);
      EXPECT_EQ(rate, FixtureSampleRate);
      inputBytes += size;
    });
    t.SetAudioOutputHookLink([&](TCustomFFmpeg*, uint8_t*, int32_t format, int32_t channels, int32_t, int32_t size,
                                 int64_t pts) {
      EXPECT_EQ(format, AV_SAMPLE_FMT_S16);
      EXPECT_EQ(channels, 1);
      EXPECT_GT(pts, lastOutputPts) << "microseconds, rising";
      lastOutputPts = pts;
      outputBytes += size;
    });
  }, " -ac 1 -c:a pcm_s16le", FixtureWav));
  // S16 is 2 bytes a sample, so the input hook sees samples times channels times 2 bytes; the
  // output is mixed down by -ac 1 to one channel, so it sees samples times 2.
  EXPECT_EQ(inputBytes, int64_t{FixtureSampleCount} * FixtureChannels * 2);
  EXPECT_EQ(outputBytes, int64_t{FixtureSampleCount} * 2);
  // pts are in microseconds, so the last encoded frame starts after 1.9 s.
  EXPECT_GT(lastOutputPts, 1900000);
}

// "vhook": configured with its arguments, run on every picture, released
// once per task; one mapping for several tasks.
TEST_F(EngineHooksTest, VideoHookModule) {
  const std::string module = ModulePath("libinvert.so");
  const std::vector<TLuma> source = DecodeLuma(FixturePath(FixtureAvi));
  {
    TLogCapture log;
    TInputs first;
    TInputs second;
    for (TInputs* task : {&first, &second}) ASSERT_GE(task->Open(FixturePath(FixtureAvi)), 0);
    // The -vhook text holds the module path and its arguments separated by "|"; the module
    // receives the path as argument 0.
    ASSERT_GE(first.OpenOutput(Out("inverted.nut"), " -an -c:v rawvideo -vhook \"" + module + "|a|b\""), 0)
        << first.Task.LastError();
    // Opened only after OpenOutput, because RTLD_NOLOAD finds the module only once the engine has
    // mapped it.
    TInvertModule invert;
    ASSERT_NE(invert.Handle, nullptr);
    // Three arguments: the path, "a" and "b".
    EXPECT_EQ(invert.Int("InvertLastArgc"), 3);
    EXPECT_EQ(invert.Arg(0), module);
    EXPECT_EQ(invert.Arg(1), "a");
    EXPECT_EQ(invert.Arg(2), "b");
    // The module reports that the argument vector ends with a null entry.
    EXPECT_EQ(invert.Int("InvertLastArgvTerminated"), 1);
    EXPECT_TRUE(log.Contains(llInfo, module)) << "the loaded file is logged";
    // Spaces separate as well when there is no "|".
    ASSERT_GE(second.OpenOutput(Out("second.nut"), " -an -c:v rawvideo -vhook \"" + module + " c d\""), 0)
        << second.Task.LastError();
    EXPECT_EQ(invert.Int("InvertLastArgc"), 3);
    EXPECT_EQ(invert.Arg(2), "d");
    // Configure runs once for each OpenOutput with -vhook, so twice for the two tasks.
    EXPECT_EQ(invert.Int("InvertConfigureCount"), 2);
    // Both tasks use the one mapping of the module.
    EXPECT_EQ(MappedCount("libinvert.so"), 1) << "one mapping for both tasks";

    // For this run Start returns null, and the task reports completion.
    EXPECT_EQ(first.Task.Start(false, tpNormal), nullptr);
    EXPECT_TRUE(first.Task.Completed()) << first.Task.FailMessage();
    // Running the first task released its module configuration once; the second task has not been
    // released yet.
    EXPECT_EQ(invert.Int("InvertReleaseCount"), 1);
    EXPECT_EQ(invert.Int("InvertLastPixFmt"), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(invert.Int("InvertProcessCount"), FixtureFrameCount);
    const std::vector<TLuma> out = DecodeLuma(Out("inverted.nut"));
    ASSERT_EQ(out.size(), source.size());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(MeanDifference(source[i], out[i], [](int v) { return 255 - v; }, [](int, int) { return true; }), 0)
          << "frame " << i;
  }
  // The block has ended and both tasks are freed; this handle can still be opened because the
  // module stayed mapped.
  TInvertModule invert;
  EXPECT_EQ(invert.Int("InvertReleaseCount"), 2) << "the task that never ran releases its module when freed";
  EXPECT_EQ(MappedCount("libinvert.so"), 1) << "never unloaded";
}

// A stream copy never sees decoded pictures: with a module its set-up fails
// at once, before any mapping (see TranscodeSetupTest for the other hooks).
TEST_F(EngineHooksTest, VideoHookModuleRefusesStreamCopy) {
  const std::string output = Out("copy.mkv");
  {
    TInputs task;
    ASSERT_GE(task.Open(FixturePath(FixtureAvi)), 0);
    ASSERT_GE(task.OpenOutput(output, " -map 0:v -c:v copy -vhook \"" + ModulePath("libinvert.so") + "\""), 0)
        << task.Task.LastError();
    TLogCapture log;
    // Setting up the streams fails with EINVAL because copied frames are never decoded for the
    // module to see.
    const TSetupResult setup = task.Task.PrepareStreams();
    EXPECT_EQ(setup.Code, AVERROR(EINVAL));
    EXPECT_EQ(setup.Reason, "-vcodec copy and -vhook are incompatible (frames are not decoded)");
    const std::vector<std::string> texts = log.Texts();
    // The missing "Stream mapping:" line shows the failure came before the mapping was logged.
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Stream mapping:"), texts.end()) << log.Text();
    // The task's resources are released inside the block, before the check on the output file
    // below.
    task.Task.ReleaseAll();
  }
  EXPECT_FALSE(std::filesystem::exists(output)) << "no header was written, so the empty output is gone";
}

// Covers a module without its Process function, a missing file given by full path, and a bare
// missing name; each must fail the output with the whole -vhook text in the message.
TEST_F(EngineHooksTest, VideoHookModuleFailures) {
  const std::string noProcess = ModulePath("libnoproc.so");
  struct TCase {
    std::string Text;
    std::string Logged;
  } cases[] = {
      {noProcess + "|a|b", "Failed to find Process entrypoint in " + noProcess},
      {ModulePath("libmissing.so") + "|a", "libmissing.so: cannot open shared object file"},
      {"libmissing.so", "libmissing.so: cannot open shared object file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TInputs task;
    ASSERT_GE(task.Open(FixturePath(FixtureAvi)), 0);
    // The -vhook text is quoted, so a path with spaces stays one option value.
    const TInputs::TFailure failure = task.FailedOutput(Out("failed.nut"), " -an -vhook \"" + c.Text + "\"");
    EXPECT_EQ(failure.Text, "Failed to add video hook function: " + c.Text);
    EXPECT_TRUE(log.Contains(llError, c.Logged)) << log.Text();
  }
}

TEST_F(EngineHooksTest, VideoHookBitsPixelOption) {
  TLogCapture log;
  TInputs task;
  ASSERT_GE(task.Open(FixturePath(FixtureAvi)), 0);
  // 12 is refused, so opening the output fails, and the bits a pixel stay at their default of 32.
  const TInputs::TFailure failure = task.FailedOutput(Out("bits.nut"), " -VideoHookBitsPixel 12");
  EXPECT_FALSE(failure.Text.empty());
  EXPECT_TRUE(log.Contains(llError, "Invalid BitsPixel 12")) << log.Text();
  EXPECT_EQ(task.Task.BitsPixel(), 32);
  // The option handler can be called directly, here with a null first argument; it returns the
  // error code and the reason, and changes nothing when it refuses.
  const TOptResult refused = task.Task.OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", "12");
  EXPECT_EQ(refused.Code, AVERROR(EINVAL));
  EXPECT_EQ(refused.Reason, "Invalid BitsPixel 12");
  const TOptResult notANumber = task.Task.OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", "x");
  EXPECT_EQ(notANumber.Code, AVERROR(EINVAL));
  EXPECT_EQ(notANumber.Reason, "'x' is not a valid integer value");
  // 16 is accepted and replaces the default.
  EXPECT_EQ(task.Task.OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", "16").Code, 0);
  EXPECT_EQ(task.Task.BitsPixel(), 16);
}

// The deinterlacer keeps the top field and rebuilds the bottom field from
// five neighbours: a comb of alternating lines becomes flat, edges repeat
// the outermost lines.
TEST(Deinterlace, CombBecomesFlat) {
  constexpr int W = 8;
  constexpr int H = 8;
  uint8_t src[W * H];
  uint8_t dst[W * H];
  for (int y = 0; y < H; ++y) std::memset(src + y * W, (y & 1) ? 0 : 200, W);
  // Gray has only one plane, so only the first pointer and stride are given.
  HookPicture in{{src}, {W}};
  HookPicture out{{dst}, {W}};
  ASSERT_TRUE(DeinterlacePicture(out, in, AV_PIX_FMT_GRAY8, W, H));
  EXPECT_EQ(dst[1 * W + 3], (-200 + 4 * 200 + 4 * 200 + 4) >> 3) << "the first line repeats itself above";
  // The odd lines from 3 on get 800 + 800 + 4 = 1604 >> 3 = 200, and the even lines are kept, so
  // the comb is flat.
  for (int y = 2; y < H - 1; ++y) EXPECT_EQ(dst[y * W + 3], 200) << "line " << y;
  EXPECT_EQ(dst[(H - 1) * W + 3], (4 * 200 + 4) >> 3) << "the last line repeats itself below";

  // A vertical ramp is kept: the taps sum to eight and are symmetric.
  for (int y = 0; y < H; ++y) std::memset(src + y * W, 10 * y, W);
  ASSERT_TRUE(DeinterlacePicture(out, in, AV_PIX_FMT_GRAY8, W, H));
  // On a ramp of 10 * y the taps give 80 * y / 8 = 10 * y; lines near the edges are skipped
  // because there the repeated lines change the sum.
  for (int y = 2; y < H - 2; ++y) EXPECT_EQ(dst[y * W], 10 * y) << "line " << y;
}

TEST(Deinterlace, FormatsAndSizes) {
  constexpr int W = 16;
  constexpr int H = 8;
  std::vector<uint8_t> src(3 * W * H, 50);
  // 7 marks bytes the routine did not write; the flat source of 50 marks the bytes it did.
  std::vector<uint8_t> dst(3 * W * H, 7);
  HookPicture in{{src.data(), src.data() + W * H, src.data() + 2 * W * H}, {W, W, W}};
  HookPicture out{{dst.data(), dst.data() + W * H, dst.data() + 2 * W * H}, {W, W, W}};
  struct TCase {
    AVPixelFormat Format;
    int Width;
    int Height;
    bool Works;
    int ChromaWidth;
    int ChromaHeight;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, W, H, true, W / 2, H / 2},  {AV_PIX_FMT_YUVJ420P, W, H, true, W / 2, H / 2},
      {AV_PIX_FMT_YUV422P, W, H, true, W / 2, H},      {AV_PIX_FMT_YUVJ422P, W, H, true, W / 2, H},
      {AV_PIX_FMT_YUV444P, W, H, true, W, H},          {AV_PIX_FMT_YUVJ444P, W, H, true, W, H},
      {AV_PIX_FMT_YUV411P, W, H, true, W / 4, H},      {AV_PIX_FMT_GRAY8, W, H, true, 0, 0},
      {AV_PIX_FMT_RGB24, W, H, false, 0, 0},           {AV_PIX_FMT_NV12, W, H, false, 0, 0},
      {AV_PIX_FMT_YUV420P10LE, W, H, false, 0, 0},     {AV_PIX_FMT_YUV420P, W - 2, H, false, 0, 0},
      {AV_PIX_FMT_YUV420P, W, H - 2, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.Format << ", " << c.Width << "x" << c.Height);
    std::fill(dst.begin(), dst.end(), 7);
    EXPECT_EQ(DeinterlacePicture(out, in, c.Format, c.Width, c.Height), c.Works);
    if (!c.Works) {
      EXPECT_EQ(std::count(dst.begin(), dst.end(), 7), static_cast<long>(dst.size())) << "untouched";
      continue;
    }
    // A flat picture stays flat, so every luma byte becomes 50.
    EXPECT_EQ(std::count(dst.begin(), dst.begin() + W * H, 50), W * H);
    // Exactly the chroma planes' own areas are written.
    for (int plane = 1; plane < 3; ++plane) {
      // Each chroma plane here has W * H bytes with stride W, but only its own area at the top
      // left is written; for 420P that is 8 x 4 = 32 bytes, and gray writes none.
      const uint8_t* p = dst.data() + plane * W * H;
      int written = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) written += p[y * W + x] == 50;
      EXPECT_EQ(written, c.ChromaWidth * c.ChromaHeight) << "plane " << plane;
    }
  }
}

// "-deinterlace": the hooks and the output see the deinterlaced picture;
// where the routine cannot work the picture goes on as it was.
TEST_F(EngineHooksTest, DeinterlaceBeforeTheHooks) {
  const std::vector<TLuma> source = DecodeLuma(FixturePath(FixtureAvi));
  ASSERT_EQ(source.size(), static_cast<size_t>(FixtureFrameCount));
  std::vector<TLuma> hooked;
  ASSERT_TRUE(Run("deinterlaced.nut", [&](TEngineTask& t) {
    t.SetFrameInputHookLink([&](TCustomFFmpeg*, TPicture* p, int64_t, int32_t w, int32_t h, int32_t, int32_t) {
      TLuma luma{w, h, {}};
      for (int y = 0; y < h; ++y) luma.Y.insert(luma.Y.end(), p->Data[0] + y * p->Linesize[0], p->Data[0] + y * p->Linesize[0] + w);
      hooked.push_back(std::move(luma));
    });
  }, " -an -deinterlace -c:v rawvideo"));
  const std::vector<TLuma> out = DecodeLuma(Out("deinterlaced.nut"));
  ASSERT_EQ(out.size(), source.size());
  ASSERT_EQ(hooked.size(), source.size());
  // Every seventh frame is checked in full.
  for (size_t i = 0; i < source.size(); i += 7) {
    TLuma expected = source[i];
    // The expected picture is the source luma run through the routine as gray; the luma plane,
    // which is all that is compared, is treated the same way in a YUV picture.
    HookPicture in{{const_cast<uint8_t*>(source[i].Y.data())}, {source[i].Width}};
    HookPicture result{{expected.Y.data()}, {expected.Width}};
    ASSERT_TRUE(DeinterlacePicture(result, in, AV_PIX_FMT_GRAY8, expected.Width, expected.Height));
    EXPECT_EQ(hooked[i].Y, expected.Y) << "frame " << i;
    EXPECT_EQ(out[i].Y, expected.Y) << "frame " << i;
  }
  // Shows the fixture has vertical detail, so the comparisons above could not pass with an
  // unchanged picture.
  EXPECT_NE(out[10].Y, source[10].Y) << "the pattern has vertical detail";

  TLogCapture log;
  // The PNG fixture's picture format is one the routine refuses: the run still completes and only
  // logs a warning.
  ASSERT_TRUE(Run("rgb.nut", nullptr, " -deinterlace -c:v rawvideo", FixturePng));
  EXPECT_TRUE(log.Contains(llWarning, "Deinterlacing failed.")) << log.Text();
}

// Planes a frame hook points elsewhere are what goes on; the engine copies
// from them during the call's frame, so a buffer of the handler may change
// for the next frame.
TEST_F(EngineHooksTest, FrameHookMayPointPlanesElsewhere) {
  std::vector<uint8_t> own(static_cast<size_t>(FixtureWidth) * FixtureHeight);
  ASSERT_TRUE(Run("repointed.nut", [&](TEngineTask& t) {
    t.SetFrameInputHookLink([&](TCustomFFmpeg*, TPicture* p, int64_t, int32_t, int32_t, int32_t n, int32_t) {
      // The handler refills its one buffer on every frame; frame n is painted 2 * n.
      std::fill(own.begin(), own.end(), static_cast<uint8_t>(2 * n));
      // Only the luma plane is pointed at the handler's buffer; the chroma planes stay the frame's
      // own.
      p->Data[0] = own.data();
      p->Linesize[0] = FixtureWidth;
    });
  }));
  const std::vector<TLuma> out = DecodeLuma(Out("repointed.nut"));
  ASSERT_EQ(out.size(), static_cast<size_t>(FixtureFrameCount));
  for (size_t i = 0; i < out.size(); ++i) {
    // Each output frame keeps the value of its own call even though the buffer was refilled later:
    // output i shows 2 * (i + 1), so the third frame shows 6.
    EXPECT_EQ(out[i].At(0, 0), 2 * (static_cast<int>(i) + 1));
    EXPECT_EQ(out[i].At(FixtureWidth - 1, FixtureHeight - 1), 2 * (static_cast<int>(i) + 1));
  }
}
