// The player: plays the fixtures into surfaces in memory with the dummy
// sound driver, which paces the device in real time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <stdexcept>

#include "FFLoad.h"
#include "FFPlay.h"
#include "FFPlay/AudioMix.h"
#include "FFPlay/AudioSync.h"
#include "FFPlay/EventRing.h"
#include "FFPlay/ReadAhead.h"
#include "FFPlay/SharedSdl.h"
#include "FFPlay/Subtitles.h"
#include "FFUtils/ErrorText.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "MediaWriter.h"
#include "MyUtils.h"
#include "NativeFilters/ValueRegistry.h"
#include "MemorySurface.h"
#include "SyncCall.h"
#include "TestSupport.h"

namespace {

// Everything a player told its host, recorded on the main thread.
struct TRecorder {
  struct TPosition {
    int64_t Value;
    // The end of the sound decoded when the position arrived.
    int64_t SoundDecodedTo;
  };
  std::vector<TPosition> Positions;
  std::vector<TPlayState> States;
  int64_t Duration = -2;
  int FrameWidth = 0;
  int FrameHeight = 0;
  bool OnlyMainThread = true;
  bool OnlyOwnSender = true;
  std::atomic<int> AudioHooks{0};
  std::atomic<int64_t> SoundDecodedTo{-1};

  void Attach(TFFPlayer& player) {
    TFFBaseComponent* self = &player;
    const auto check = [this, self](TFFBaseComponent* sender) {
      OnlyMainThread = OnlyMainThread && IsMainThread();
      OnlyOwnSender = OnlyOwnSender && sender == self;
    };
    player.OnFileOpen = [this, check](TFFBaseComponent* sender, int64_t duration, int width, int height, int&, int&) {
      check(sender);
      Duration = duration;
      FrameWidth = width;
      FrameHeight = height;
    };
    player.OnPosition = [this, check](TFFBaseComponent* sender, int64_t pts) {
      check(sender);
      Positions.push_back({pts, SoundDecodedTo});
    };
    player.OnState = [this, check](TFFBaseComponent* sender, TPlayState state) {
      check(sender);
      States.push_back(state);
    };
    player.SetAudioHook(true);
    // A buffer's time is where its sound ends.
    player.OnAudioHook = [this](TFFBaseComponent*, int64_t pts, uint8_t*, int, int, int) {
      ++AudioHooks;
      int64_t known = SoundDecodedTo;
      while (pts > known && !SoundDecodedTo.compare_exchange_weak(known, pts)) {
      }
    };
  }
  int Count(TPlayState state) const { return static_cast<int>(std::count(States.begin(), States.end(), state)); }
  bool Saw(TPlayState state) const { return Count(state) > 0; }
  int64_t LastPosition() const { return Positions.empty() ? -1 : Positions.back().Value; }
};

// Pixels that are neither black nor grey, and how many distinct colours.
struct TPixelSummary {
  int Coloured = 0;
  int White = 0;
  int Black = 0;
  size_t Colours = 0;
};

TPixelSummary Summarize(const std::vector<uint32_t>& pixels) {
  TPixelSummary summary;
  std::set<uint32_t> colours;
  for (uint32_t p : pixels) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++summary.Coloured;
    if ((p & 0xFFFFFF) == 0xFFFFFF) ++summary.White;
    if ((p & 0xFFFFFF) == 0) ++summary.Black;
    colours.insert(p & 0xF0F0F0);
  }
  summary.Colours = colours.size();
  return summary;
}

double MeanLuma(const std::vector<uint32_t>& pixels) {
  double sum = 0;
  for (uint32_t p : pixels) sum += 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
  return pixels.empty() ? 0 : sum / pixels.size();
}

// Peak signal-to-noise ratio of two 32-bit bitmaps' colour bytes.
double Psnr(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Width() == 0) return 0;
  double squares = 0;
  long count = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width() * 4; ++x) {
      if (x % 4 == 3) continue;
      const double d = double(a.Scanline(y)[x]) - b.Scanline(y)[x];
      squares += d * d;
      ++count;
    }
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squares / count));
}

// The file's picture whose time is the given one, as a 32-bit bitmap,
// decoded here without the player.
bool DecodePictureAt(const std::string& file, int64_t microseconds, TFormatConverter& converter) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatInputPtr format(raw);
  if (lav::avformat_find_stream_info(raw, nullptr) < 0) return false;
  const int index = lav::av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  AVStream* stream = raw->streams[index];
  AVCodecContextPtr codec(lav::avcodec_alloc_context3(lav::avcodec_find_decoder(stream->codecpar->codec_id)));
  lav::avcodec_parameters_to_context(codec.get(), stream->codecpar);
  codec->pkt_timebase = stream->time_base;
  if (lav::avcodec_open2(codec.get(), nullptr, nullptr) < 0) return false;
  AVPacketPtr packet(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  const int64_t start = raw->start_time == AV_NOPTS_VALUE ? 0 : raw->start_time;
  const auto matches = [&] {
    const int64_t us = lav::av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, AV_TIME_BASE});
    return std::llabs(us - start - microseconds) < 2000;
  };
  while (lav::av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == index) lav::avcodec_send_packet(codec.get(), packet.get());
    lav::av_packet_unref(packet.get());
    while (lav::avcodec_receive_frame(codec.get(), frame.get()) >= 0)
      if (matches())
        return converter.PictureToBitmap(TPicture::FromFrame(frame.get()), static_cast<AVPixelFormat>(frame->format),
                                         true, frame->height, frame->width);
  }
  return false;
}

// Stands in for the monotonic clock the playback reads (lav::av_gettime_relative),
// so that a test decides when playback time passes. Running, it follows the
// real clock on from where it was; frozen, it moves only when advanced.
// Installed before a player starts its threads and restored after they
// ended, as every stand-in is.
class TTestClock {
public:
  TTestClock() = default;
  ~TTestClock() {
    if (FReal) lav::av_gettime_relative = FReal;
    Current = nullptr;
  }
  TTestClock(const TTestClock&) = delete;
  TTestClock& operator=(const TTestClock&) = delete;

  void Install(bool frozen) {
    FReal = lav::av_gettime_relative;
    FFrozen = FReal();
    FFrozenNow = frozen;
    Current = this;
    lav::av_gettime_relative = &Now;
  }
  void Freeze() {
    std::lock_guard<std::mutex> guard(FLock);
    FFrozen = Read();
    FFrozenNow = true;
  }
  void Advance(int64_t microseconds) {
    std::lock_guard<std::mutex> guard(FLock);
    FFrozen += microseconds;
  }
  void Run() {
    std::lock_guard<std::mutex> guard(FLock);
    FOffset = FFrozen - FReal();
    FFrozenNow = false;
  }

private:
  static int64_t Now() {
    std::lock_guard<std::mutex> guard(Current->FLock);
    return Current->Read();
  }
  int64_t Read() const { return FFrozenNow ? FFrozen : FReal() + FOffset; }

  static inline TTestClock* Current = nullptr;
  decltype(lav::av_gettime_relative) FReal = nullptr;
  std::mutex FLock;
  int64_t FFrozen = 0;
  int64_t FOffset = 0;
  bool FFrozenNow = false;
};

// Waits on the main thread without running queued main-thread calls: the
// host is busy meanwhile and its handlers do not run.
bool WaitWhileBusy(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class FFPlayTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FPlayer.LoadAVLib("", true)) << FPlayer.LastErrMsg(); }

  bool OpenFixture(const char* fixture, TVideoSurface* surface, bool paused = false) {
    FRecorder.Attach(FPlayer);
    return FPlayer.Open(FixturePath(fixture), surface, paused);
  }
  bool WaitForState(TPlayState state, int count = 1) {
    return WaitFor([&] { return FRecorder.Count(state) >= count; });
  }
  bool WaitForPosition(int64_t atLeast) {
    return WaitFor([&] { return FRecorder.LastPosition() >= atLeast; });
  }

  // Shows the last picture again and waits until it is on the surface: every
  // event the play thread had before is handled then.
  bool RoundTrip() {
    const int presents = FSurface.Presents();
    FPlayer.UpdateScreenPosition();
    return WaitFor([&] { return FSurface.Presents() > presents; });
  }

  // The player goes first: it uses the clock, the surface and the recorder
  // until it is gone.
  TTestClock FClock;
  TMemorySurface FSurface{FixtureWidth, FixtureHeight};
  TRecorder FRecorder;
  TFFPlayer FPlayer;
};

}  // namespace

TEST(Player, OpenNeedsTheLibrariesAndSdl) {
  TLogCapture log;
  TFFPlayer player;
  EXPECT_FALSE(player.Open(FixturePath(FixtureAvi), nullptr));
  EXPECT_EQ(player.LastErrMsg(), "LibAV not loaded.");
  ASSERT_TRUE(player.LoadAVLib("", false)) << player.LastErrMsg();
  EXPECT_FALSE(player.AVLibLoaded() && player.SDLLoaded());
  EXPECT_FALSE(player.Open(FixturePath(FixtureAvi), nullptr));
  EXPECT_EQ(player.LastErrMsg(), "SDL not loaded.");
  EXPECT_TRUE(log.Contains(llError, "SDL not loaded."));
}

TEST_F(FFPlayTest, PlaysPicturesAndSoundToTheEnd) {
  TLogCapture log;
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  EXPECT_NEAR(FRecorder.Duration, 2000000, 100000);
  EXPECT_EQ(FRecorder.FrameWidth, FixtureWidth);
  EXPECT_EQ(FRecorder.FrameHeight, FixtureHeight);
  EXPECT_EQ(FPlayer.ScreenWidth(), FixtureWidth);
  ASSERT_TRUE(WaitForState(psEnd)) << FRecorder.States.size();
  const TPixelSummary pixels = Summarize(FSurface.Grab());
  EXPECT_GT(pixels.Coloured, FixtureWidth * FixtureHeight / 4);
  EXPECT_GT(pixels.Colours, 20u);
  EXPECT_EQ(FSurface.LastTarget(), (TSurfaceRect{0, 0, FixtureWidth, FixtureHeight}));

  FPlayer.Stop(true);
  EXPECT_EQ(FRecorder.States.front(), psPlay);
  EXPECT_EQ(FRecorder.Count(psEnd), 1);
  EXPECT_EQ(FRecorder.Count(psStop), 1);
  EXPECT_EQ(FRecorder.States.back(), psStop);
  EXPECT_TRUE(FRecorder.OnlyMainThread);
  ASSERT_GE(FRecorder.Positions.size(), 10u);
  // More than 20 ms apart, except that the end itself is always reported.
  for (size_t i = 1; i + 1 < FRecorder.Positions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(FRecorder.Positions[i].Value, FRecorder.Positions[i - 1].Value + 20000);
  }
  EXPECT_EQ(FRecorder.LastPosition(), FRecorder.Duration);
  EXPECT_GT(FRecorder.AudioHooks, 10);
  EXPECT_EQ(FPlayer.State(), psStop);
  EXPECT_EQ(FPlayer.CurrentPTS(), -1);
  // Draining the decoders at the end is no error, however often it is asked for.
  for (const TCapturedLine& line : log.Lines()) EXPECT_GT(line.Level, llWarning) << line.Text;
}

TEST_F(FFPlayTest, PauseHoldsThePictureAndSeekShowsTheNewOne) {
  FClock.Install(false);
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(200000));
  FPlayer.Pause();
  ASSERT_TRUE(WaitForState(psPause));
  // A refresh that began before the pause may still finish.
  ASSERT_TRUE(RoundTrip());
  const int64_t pts = FPlayer.CurrentPTS();
  int64_t heldAt = -1;
  FPlayer.CurrentFrame(heldAt);
  // A second passes in the playback's time while the play thread handles
  // events: a refresh that went on would show a later picture.
  FClock.Freeze();
  FClock.Advance(1000000);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(RoundTrip());
  int64_t shownAt = -1;
  FPlayer.CurrentFrame(shownAt);
  EXPECT_EQ(shownAt, heldAt);
  EXPECT_EQ(FPlayer.CurrentPTS(), pts);
  // A position on its way before the pause may arrive; none from after it.
  for (const TRecorder::TPosition& position : FRecorder.Positions) EXPECT_LE(position.Value, pts);
  FClock.Run();

  const auto before = FSurface.Grab();
  FPlayer.Seek(1000000, TSeekFlags{}, true);
  EXPECT_NE(FSurface.Grab(), before);
  TBitmap shown = FPlayer.CurrentFrame(shownAt);
  EXPECT_EQ(shown.Width(), FixtureWidth);
  EXPECT_GE(shownAt, 800000);
  EXPECT_LE(shownAt, 1000000);
  TFormatConverter reference;
  ASSERT_TRUE(DecodePictureAt(FixturePath(FixtureAvi), shownAt, reference));
  EXPECT_GT(Psnr(shown, reference.Bitmap()), 35.0);
  EXPECT_EQ(FPlayer.State(), psPause);
  EXPECT_EQ(FRecorder.States.back(), psPause);

  FPlayer.Resume();
  ASSERT_TRUE(WaitForState(psResume));
  ASSERT_TRUE(WaitForPosition(shownAt + 300000));
  FPlayer.Stop(true);
  EXPECT_EQ(FRecorder.Count(psStop), 1);
}

TEST_F(FFPlayTest, OpensPausedOnTheFirstPicture) {
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface, true)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForState(psPause));
  ASSERT_TRUE(WaitFor([&] { return FSurface.Presents() > 0; }));
  int64_t pts = -1;
  TBitmap first = FPlayer.CurrentFrame(pts);
  EXPECT_EQ(pts, 0);
  TFormatConverter reference;
  ASSERT_TRUE(DecodePictureAt(FixturePath(FixtureAvi), 0, reference));
  EXPECT_GT(Psnr(first, reference.Bitmap()), 35.0);
}

// With the playback's clock standing still the audio clock tells only what
// the device took: each position is sound that was decoded already.
TEST_F(FFPlayTest, SoundAloneDrawsWavesAndReportsTheAudioClock) {
  FClock.Install(true);
  ASSERT_TRUE(OpenFixture(FixtureWav, &FSurface)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FRecorder.FrameWidth, -1);
  ASSERT_TRUE(WaitForPosition(100000));
  const TPixelSummary pixels = Summarize(FSurface.Grab());
  EXPECT_GT(pixels.White, FixtureWidth);
  EXPECT_EQ(pixels.White + pixels.Black, FixtureWidth * FixtureHeight);
  ASSERT_TRUE(WaitForState(psEnd));
  FPlayer.Stop(true);
  const std::vector<TRecorder::TPosition>& positions = FRecorder.Positions;
  ASSERT_GE(positions.size(), 2u);
  EXPECT_LT(positions.front().Value, FRecorder.Duration / 2);
  // The end is reported as the duration, though the device still holds some.
  EXPECT_EQ(positions.back().Value, FRecorder.Duration);
  for (size_t i = 0; i + 1 < positions.size(); ++i) {
    SCOPED_TRACE(i);
    // The clock starts at the start, before any sound was decoded.
    EXPECT_LE(positions[i].Value, std::max<int64_t>(positions[i].SoundDecodedTo, 0));
    EXPECT_LT(positions[i].Value, positions[i + 1].Value);
  }
}

// Without sound the wall clock is the master: the positions follow it, as
// far as it went and no further.
TEST_F(FFPlayTest, PicturesAloneFollowTheWallClock) {
  constexpr int64_t Frame = 1000000 / FixtureFrameRate;
  FClock.Install(true);
  FPlayer.SetDisableAudio(true);
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(0));
  EXPECT_EQ(FRecorder.Positions.front().Value, 0);
  // Half a frame off the pictures' times, each step makes exactly one more
  // picture due: its time is the position, whenever the refresh comes.
  // Between two pictures the video clock runs on, so a decoder that is
  // behind leaves the position ahead of the picture shown; a step taken
  // then would put more than one picture due at once. Each step waits for
  // its picture as well.
  FClock.Advance(Frame / 2);
  int64_t shownAt = -1;
  for (int64_t shown = Frame; shown < 1900000; shown += Frame) {
    SCOPED_TRACE(shown);
    FClock.Advance(Frame);
    ASSERT_TRUE(WaitFor([&] {
      FPlayer.CurrentFrame(shownAt);
      return shownAt >= shown && FRecorder.LastPosition() >= shown;
    }));
    EXPECT_EQ(shownAt, shown);
    EXPECT_EQ(FRecorder.LastPosition(), shown);
    EXPECT_FALSE(FRecorder.Saw(psEnd));
  }
  FPlayer.Stop(true);
  EXPECT_EQ(FRecorder.AudioHooks, 0);
}

TEST_F(FFPlayTest, PositionsCoalesceWhileTheHostIsBusy) {
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(100000));
  // The host's main thread is busy and delivers nothing while the playback
  // moves on by a good many positions.
  const size_t before = FRecorder.Positions.size();
  const int64_t mark = std::min(FPlayer.CurrentPTS() + 400000, FRecorder.Duration);
  ASSERT_TRUE(WaitWhileBusy([&] { return FPlayer.CurrentPTS() >= mark; }));
  EXPECT_EQ(FRecorder.Positions.size(), before);
  // One position may have been on its way when the host stopped listening;
  // of those that came up meanwhile only the newest is left.
  const auto reached = [&] {
    for (size_t i = before; i < FRecorder.Positions.size(); ++i)
      if (FRecorder.Positions[i].Value >= mark - 20000) return i;
    return size_t(0);
  };
  ASSERT_TRUE(WaitFor([&] { return reached() > 0; }));
  EXPECT_LE(reached(), before + 1);
  FPlayer.Stop(true);
}

TEST_F(FFPlayTest, WithoutDisplayOnlySoundPlays) {
  FPlayer.SetDisableDisplay(true);
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  EXPECT_TRUE(FPlayer.DisableVideo());
  ASSERT_TRUE(WaitForPosition(500000));
  EXPECT_EQ(FSurface.Presents(), 0);
  EXPECT_GT(FRecorder.AudioHooks, 0);
}

TEST_F(FFPlayTest, AFailingVideoHookIsLoggedAndPlaybackGoesOn) {
  TLogCapture log;
  FPlayer.SetVideoHook(true);
  FPlayer.OnVideoHook = [](TFFBaseComponent*, TBitmap*, int64_t, bool&) { throw std::runtime_error("hook broke"); };
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(1000000));
  EXPECT_TRUE(log.Contains(llError, "Error occurs OnVideoHook: hook broke"));
}

TEST_F(FFPlayTest, VideoHookDrawsIntoThePicture) {
  FPlayer.SetVideoHook(true);
  FPlayer.OnVideoHook = [](TFFBaseComponent*, TBitmap* bitmap, int64_t, bool& update) {
    for (int y = 0; y < bitmap->Height(); ++y) std::fill_n(bitmap->Scanline(y), bitmap->Width() * 4, 0xFF);
    update = true;
  };
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(300000));
  EXPECT_GT(Summarize(FSurface.Grab()).White, FixtureWidth * FixtureHeight * 9 / 10);
}

TEST_F(FFPlayTest, StillPictureHasNoTimeline) {
  TLogCapture log;
  ASSERT_TRUE(OpenFixture(FixturePng, &FSurface)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FRecorder.Duration, 0);
  ASSERT_TRUE(WaitFor([&] { return FSurface.Presents() > 0; }));
  EXPECT_GT(Summarize(FSurface.Grab()).Colours, 20u);
  // Give the reader time to reach the end.
  EXPECT_FALSE(WaitFor([&] { return !FRecorder.Positions.empty(); }, std::chrono::milliseconds(500)));
  FPlayer.Stop(true);
  EXPECT_FALSE(log.Contains(llInfo, "reach end of file"));
  EXPECT_FALSE(FRecorder.Saw(psEnd));
}

TEST_F(FFPlayTest, NativeColourFilterBrightensThePicture) {
  const auto meanAfterOpen = [this](const std::string& filters) {
    TMemorySurface surface(FixtureWidth, FixtureHeight);
    TFFPlayer player;
    EXPECT_TRUE(player.LoadAVLib("", true));
    player.SetVideoFilters(filters);
    EXPECT_TRUE(player.Open(FixturePath(FixtureAvi), &surface, true)) << player.LastErrMsg();
    EXPECT_TRUE(WaitFor([&] { return surface.Presents() > 0; }));
    return MeanLuma(surface.Grab());
  };
  const double plain = meanAfterOpen("");
  const double brighter = meanAfterOpen("nativeeq=50:0");
  EXPECT_GT(brighter, plain + 20);
}

// Filters that follow live values change a standing picture only when it
// goes through them again: on request while paused and at the end, not
// while it plays on, when the next picture does it anyway.
TEST_F(FFPlayTest, RefilterRedoesTheStandingPictureWithTheLiveValues) {
  std::atomic<int32_t> brightness{0};
  std::atomic<int32_t> contrast{0};
  TNativeValueRegistration brightnessName(brightness);
  TNativeValueRegistration contrastName(contrast);
  EXPECT_FALSE(FPlayer.Refilter(true));  // nothing open
  FPlayer.SetVideoFilters(StrFormat("nativeeq=0:0:%lld:%lld", static_cast<long long>(brightnessName.Handle()),
                                    static_cast<long long>(contrastName.Handle())));
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface, true)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForState(psPause));
  ASSERT_TRUE(WaitFor([&] { return FSurface.Presents() > 0; }));
  const double plain = MeanLuma(FSurface.Grab());
  int64_t heldAt = -1;
  FPlayer.CurrentFrame(heldAt);

  brightness = 50;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RoundTrip());
  EXPECT_NEAR(MeanLuma(FSurface.Grab()), plain, 1.0);  // unchanged by itself
  ASSERT_TRUE(FPlayer.Refilter(true));
  EXPECT_GT(MeanLuma(FSurface.Grab()), plain + 20);
  int64_t shownAt = -1;
  const TBitmap& frame = FPlayer.CurrentFrame(shownAt);
  EXPECT_EQ(shownAt, heldAt);  // the same picture, brighter
  std::vector<uint32_t> framePixels;
  for (int y = 0; y < frame.Height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(frame.Scanline(y));
    framePixels.insert(framePixels.end(), row, row + frame.Width());
  }
  EXPECT_GT(MeanLuma(framePixels), plain + 20);

  FPlayer.Resume();
  EXPECT_FALSE(FPlayer.Refilter(true));
  ASSERT_TRUE(WaitForState(psEnd));
  ASSERT_TRUE(RoundTrip());
  const double atTheEnd = MeanLuma(FSurface.Grab());
  brightness = -50;
  ASSERT_TRUE(FPlayer.Refilter(true));
  EXPECT_LT(MeanLuma(FSurface.Grab()), atTheEnd - 40);
  FPlayer.Stop(true);
  EXPECT_FALSE(FPlayer.Refilter(true));
}

TEST_F(FFPlayTest, InvalidFilterTextEndsThePlayback) {
  TLogCapture log;
  FPlayer.SetVideoFilters("nosuchfilter=1");
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForState(psStop));
  EXPECT_TRUE(log.Contains(llError, "configure_video_filters() failed: "));
}

TEST_F(FFPlayTest, FourPlayersPlayTogetherAndStopAlone) {
  // The dummy driver has a single output device; the disk driver, writing
  // into nothing, paces as many devices as asked for in real time. Set
  // before the first start of sound in this process.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  constexpr int Count = 4;
  std::vector<std::unique_ptr<TMemorySurface>> surfaces;
  std::vector<std::unique_ptr<TRecorder>> recorders;
  std::vector<std::unique_ptr<TFFPlayer>> players;
  for (int i = 0; i < Count; ++i) {
    players.push_back(std::make_unique<TFFPlayer>());
    recorders.push_back(std::make_unique<TRecorder>());
    surfaces.push_back(std::make_unique<TMemorySurface>(FixtureWidth / (i + 1), FixtureHeight / (i + 1)));
    ASSERT_TRUE(players[i]->LoadAVLib("", true)) << players[i]->LastErrMsg();
    recorders[i]->Attach(*players[i]);
    ASSERT_TRUE(players[i]->Open(FixturePath(FixtureAvi), surfaces[i].get())) << players[i]->LastErrMsg();
  }
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(recorders.begin(), recorders.end(), [](auto& r) { return r->AudioHooks > 5; });
  }));
  players[0]->Stop(true);
  std::vector<int> hooks;
  for (int i = 1; i < Count; ++i) hooks.push_back(recorders[i]->AudioHooks);
  EXPECT_TRUE(WaitFor([&] {
    for (int i = 1; i < Count; ++i)
      if (recorders[i]->AudioHooks <= hooks[i - 1] + 3) return false;
    return true;
  }));
  for (int i = 0; i < Count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(recorders[i]->OnlyOwnSender);
    EXPECT_GT(surfaces[i]->Presents(), 0);
    EXPECT_EQ(recorders[i]->Count(psStop), i == 0 ? 1 : 0);
  }
}

TEST_F(FFPlayTest, SeekToTheStartOfAnOffsetFileShowsItsFirstPicture) {
  // Playback runs no faster than the clock: a position counted from the
  // start is at most the time since playing began, plus the sound the
  // device holds. A busy machine only makes that time longer.
  const auto microsecondsSince = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  };
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(OpenFixture(FixtureTransportStream, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitFor([&] { return !FRecorder.Positions.empty(); }));
  // Times are counted from the file's start, not from its 1.4 s offset.
  EXPECT_LT(FRecorder.Positions.front().Value, 200000 + microsecondsSince(opened));
  ASSERT_TRUE(WaitForPosition(400000));
  FPlayer.Pause();
  FPlayer.Seek(0, TSeekFlags{}, true);
  int64_t shownAt = -1;
  TBitmap shown = FPlayer.CurrentFrame(shownAt);
  // The sound starts a little before the first picture.
  EXPECT_GE(shownAt, 0);
  EXPECT_LT(shownAt, 1000000 / FixtureFrameRate);
  TFormatConverter reference;
  ASSERT_TRUE(DecodePictureAt(FixturePath(FixtureTransportStream), shownAt, reference));
  EXPECT_GT(Psnr(shown, reference.Bitmap()), 35.0);
  const size_t before = FRecorder.Positions.size();
  const auto resumed = std::chrono::steady_clock::now();
  FPlayer.Resume();
  ASSERT_TRUE(WaitFor([&] { return FRecorder.Positions.size() > before; }));
  // Resumed from the seek's start, not from where it was paused (0.4 s on).
  EXPECT_LT(FRecorder.Positions[before].Value, 200000 + microsecondsSince(resumed));
}

TEST_F(FFPlayTest, PictureKeepsItsShapeWhenTheSurfaceChanges) {
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface, true)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitFor([&] { return FSurface.Presents() > 0; }));
  FSurface.Resize(640, 240);
  EXPECT_TRUE(WaitFor([&] { return FSurface.LastTarget() == TSurfaceRect{160, 0, 320, 240}; }));
  EXPECT_EQ(FPlayer.ScreenWidth(), 640);
  FPlayer.SetAspectRatio(-1.0f);  // stretch to the surface
  EXPECT_TRUE(WaitFor([&] { return FSurface.LastTarget() == TSurfaceRect{0, 0, 640, 240}; }));
  FPlayer.SetAspectRatio(1.0f);
  EXPECT_TRUE(WaitFor([&] { return FSurface.LastTarget() == TSurfaceRect{200, 0, 240, 240}; }));
}

TEST_F(FFPlayTest, APictureSizeChangeRebuildsThePicturePath) {
  const std::string folder = ScratchFolder();
  std::string joined;
  for (const auto& [width, height] : {std::pair{320, 240}, std::pair{160, 120}}) {
    TVideoSpec video;
    video.Encoders = {"mpeg2video"};
    video.Width = width;
    video.Height = height;
    video.FrameCount = 15;
    video.GopSize = 5;
    video.Draw = MovingTestPattern();
    const std::string part = folder + StrFormat("/part%d.ts", width);
    std::string error;
    ASSERT_TRUE(WriteMediaFile(part, TMediaFileSpec{part, "mpegts", {video}, {}, {}, {}}, error)) << error;
    std::ifstream in(part, std::ios::binary);
    joined += std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string file = folder + "/sizes.ts";
  std::ofstream(file, std::ios::binary) << joined;

  TLogCapture log;
  FRecorder.Attach(FPlayer);
  ASSERT_TRUE(FPlayer.Open(file, &FSurface)) << FPlayer.LastErrMsg();
  const std::string changed = "Frame changed from size:320x240(yuv420p) to size:160x120(yuv420p)";
  ASSERT_TRUE(WaitFor([&] { return log.Contains(llInfo, changed); })) << log.Text();
  const int presents = FSurface.Presents();
  EXPECT_TRUE(WaitFor([&] { return FSurface.Presents() > presents; }));
}

namespace {

decltype(&SDL_OpenAudioDevice) RealOpenAudioDevice = nullptr;
int RefusedChannels = 0;  // requests for this many channels or more fail
int GrantedChannels = 0;

SDL_AudioDeviceID RefusingOpenAudioDevice(const char* device, int capture, const SDL_AudioSpec* desired,
                                          SDL_AudioSpec* obtained, int changes) {
  if (desired->channels >= RefusedChannels) return 0;
  const SDL_AudioDeviceID id = RealOpenAudioDevice(device, capture, desired, obtained, changes);
  GrantedChannels = obtained->channels;
  return id;
}

}  // namespace

TEST_F(FFPlayTest, RefusedChannelCountsFallBackTowardsMono) {
  TAudioSpec six;
  six.Encoders = {"pcm_s16le"};
  six.Channels = 6;
  six.SampleCount = FixtureSampleRate / 4;
  six.Fill = SineTone(FixtureToneHz);
  const std::string file = ScratchFolder() + "/six.wav";
  std::string error;
  ASSERT_TRUE(WriteMediaFile(file, TMediaFileSpec{file, "wav", {}, {six}, {}, {}}, error)) << error;

  struct TCase {
    int Refused;
    bool Opens;
    std::vector<int> Logged;
  };
  const TCase cases[] = {{2, true, {6, 4, 2}}, {1, false, {6, 4, 2, 1}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Refused);
    TLogCapture log;
    TFFPlayer player;
    ASSERT_TRUE(player.LoadAVLib("", true));
    RealOpenAudioDevice = player.SdlApi().SDL_OpenAudioDevice;
    player.SdlApi().SDL_OpenAudioDevice = &RefusingOpenAudioDevice;
    RefusedChannels = c.Refused;
    GrantedChannels = 0;
    EXPECT_EQ(player.Open(file, nullptr), c.Opens) << player.LastErrMsg();
    std::vector<int> logged;
    for (const TCapturedLine& line : log.Lines()) {
      int channels = 0;
      if (line.Level == llError && std::sscanf(line.Text.c_str(), "SDL_OpenAudio (%d channels): ", &channels) == 1)
        logged.push_back(channels);
    }
    EXPECT_EQ(logged, c.Logged);
    if (c.Opens) {
      EXPECT_EQ(GrantedChannels, 1);
    } else {
      EXPECT_TRUE(log.Contains(llError, "No more channel combinations to try, audio open failed"));
      EXPECT_EQ(player.LastErrMsg(), file + ": could not open codecs, no stream to play.");
    }
  }
}

namespace {

// A server on the loopback for one client: it accepts, sends the given
// bytes and then says nothing more until it is destroyed.
class TStallingServer {
public:
  explicit TStallingServer(std::string bytes) : FBytes(std::move(bytes)) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 1) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    FPort = ntohs(address.sin_port);
    FAcceptedFuture = FAccepted.get_future();
    FThread = std::thread([this] {
      FConnection = accept(FListener, nullptr, nullptr);
      if (FConnection >= 0 && !FBytes.empty()) send(FConnection, FBytes.data(), FBytes.size(), MSG_NOSIGNAL);
      FAccepted.set_value();
    });
  }
  ~TStallingServer() {
    shutdown(FListener, SHUT_RDWR);  // releases an accept that nobody answered
    if (FThread.joinable()) FThread.join();
    if (FConnection >= 0) close(FConnection);
    if (FListener >= 0) close(FListener);
  }
  std::string Url() const { return StrFormat("tcp://127.0.0.1:%d", FPort); }
  int Port() const { return FPort; }
  // Waits until a client connected and got the bytes.
  void WaitAccepted() { FAcceptedFuture.wait(); }

private:
  std::string FBytes;
  int FListener = -1;
  int FConnection = -1;
  int FPort = 0;
  std::promise<void> FAccepted;
  std::future<void> FAcceptedFuture;
  std::thread FThread;
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A picture whose header claims more pixels than the program decodes is
// refused at the opening with that reason, before any memory is spent on
// it, whether the container states the size or only the decoder reads it.
TEST_F(FFPlayTest, OversizedPicturesAreRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {FixtureHugeScreenGif, "16000x16000"}, {FixtureHugerScreenGif, "30000x30000"}, {FixtureHugePng, "16000x16000"}};
  for (const auto& [fixture, size] : cases) {
    SCOPED_TRACE(fixture);
    EXPECT_FALSE(FPlayer.Open(FixturePath(fixture), &FSurface));
    EXPECT_EQ(FPlayer.LastErrMsg(), FixturePath(fixture) + ": the picture size " + size +
                                        " is more than the 100 megapixels this program decodes");
    EXPECT_EQ(FPlayer.State(), psStop);
  }
}

// The input's own time-out (30 s) would end the wait as well; the log tells
// which one did.
TEST_F(FFPlayTest, StopGivesUpAnOpenThatWaitsForTheNetwork) {
  TLogCapture log;
  TStallingServer server("");
  ASSERT_GT(server.Port(), 0);
  // Once the server accepted, the host stops the player from its main
  // thread while Open still waits for the input.
  std::atomic<bool> stopped{false};
  std::thread host([&] {
    server.WaitAccepted();
    SyncCall([&] {
      FPlayer.Stop(true);
      stopped = true;
    });
  });
  const bool opened = FPlayer.Open(server.Url(), &FSurface);
  EXPECT_TRUE(WaitFor([&] { return stopped.load(); }));
  host.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(log.Contains(llInfo, "connecting/reading broken")) << log.Text();
  EXPECT_FALSE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
  EXPECT_EQ(FPlayer.State(), psStop);
}

TEST_F(FFPlayTest, StopEndsAPlaybackWhoseNetworkInputStalls) {
  TLogCapture log;
  const std::string bytes = FileBytes(FixturePath(FixtureAvi));
  TStallingServer server(bytes.substr(0, bytes.size() * 6 / 10));
  ASSERT_GT(server.Port(), 0);
  FRecorder.Attach(FPlayer);
  ASSERT_TRUE(FPlayer.Open(server.Url(), &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(200000));
  FPlayer.Stop(true);
  EXPECT_FALSE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
  // Every thread of the playback ended: its last state was delivered, once,
  // and the player is free for the next file.
  EXPECT_EQ(FRecorder.Count(psStop), 1);
  EXPECT_EQ(FRecorder.States.back(), psStop);
  EXPECT_EQ(FPlayer.CurrentPTS(), -1);
  EXPECT_EQ(FPlayer.CurrentFrame().Width(), 0);
  ASSERT_TRUE(FPlayer.Open(FixturePath(FixtureAvi), &FSurface, true)) << FPlayer.LastErrMsg();
  EXPECT_TRUE(WaitForState(psPause));
  FPlayer.Stop(true);
}

TEST(PlayerSound, MixingAtAVolumeScalesTheSamplesWhateverTheBufferHeld) {
  std::string error;
  const TSdlApi* sdl = AcquireSharedSdl("", SDLLibraryFileName, error);
  ASSERT_NE(sdl, nullptr) << error;
  const std::vector<int16_t> source{0, 1000, -1000, 20000, -20000, 32767};
  struct TCase {
    int Volume;
    std::vector<int16_t> Expected;
  };
  const TCase cases[] = {
      {128, source},
      {64, {0, 500, -500, 10000, -10000, 16383}},
      {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Volume);
    std::vector<int16_t> device(source.size(), 12345);  // what the device's buffer held
    MixSamples(*sdl, reinterpret_cast<uint8_t*>(device.data()), reinterpret_cast<const uint8_t*>(source.data()),
               static_cast<int>(source.size() * 2), c.Volume);
    EXPECT_EQ(device, c.Expected);
  }
}

TEST(PlayerEventRing, CoalescesBurstsAndDropsTheOldest) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<TRingEventKind, int64_t>> Put;
    std::vector<std::pair<TRingEventKind, int64_t>> Expected;
  };
  std::vector<TCase> cases = {
      {"one kind coalesces to the newest", {{rkPosition, 1}, {rkPosition, 2}, {rkPosition, 3}}, {{rkPosition, 3}}},
      {"kinds alternate", {{rkPosition, 1}, {rkState, psPause}, {rkPosition, 2}},
       {{rkPosition, 1}, {rkState, psPause}, {rkPosition, 2}}},
  };
  TCase overflow{"a full ring drops its oldest", {}, {}};
  for (int i = 0; i < 12; ++i) overflow.Put.push_back({i % 2 ? rkState : rkPosition, i});
  for (int i = 2; i < 12; ++i) overflow.Expected.push_back({i % 2 ? rkState : rkPosition, i});
  cases.push_back(overflow);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEventRing ring;
    for (const auto& [kind, value] : c.Put) ring.Put(kind, value);
    std::vector<std::pair<TRingEventKind, int64_t>> got;
    for (TRingEvent e = ring.Get(); e.Kind != rkNone; e = ring.Get()) got.push_back({e.Kind, e.Value});
    EXPECT_EQ(got, c.Expected);
    EXPECT_FALSE(ring.WaitNotEmpty(std::chrono::milliseconds(0)));
  }
}

TEST(PlayerSubtitles, PaletteColoursBecomeTheirLimitedRangeValues) {
  struct TCase {
    uint32_t Argb;
    uint32_t Yuva;
  };
  // Reference values of BT.601 limited range; alpha passes through.
  const TCase cases[] = {
      {0xFFFFFFFF, 0xFFEB8080},  // white
      {0x80000000, 0x80108080},  // black, half transparent
      {0xFFFF0000, 0xFF515AF0},  // red
      {0x0000FF00, 0x00913622},  // green, clear
      {0xFF0000FF, 0xFF29F06E},  // blue
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Argb);
    EXPECT_EQ(PaletteEntryToYuva(c.Argb), c.Yuva);
  }
}

namespace {

// A small YUV 4:2:0 picture in memory, black in limited range.
struct TSmallPicture {
  static constexpr int Width = 8;
  static constexpr int Height = 6;
  std::vector<uint8_t> Y = std::vector<uint8_t>(Width * Height, 16);
  std::vector<uint8_t> U = std::vector<uint8_t>(Width * Height / 4, 128);
  std::vector<uint8_t> V = std::vector<uint8_t>(Width * Height / 4, 128);
  AVFrame Frame{};
  TSmallPicture() {
    Frame.format = AV_PIX_FMT_YUV420P;
    Frame.width = Width;
    Frame.height = Height;
    Frame.data[0] = Y.data();
    Frame.data[1] = U.data();
    Frame.data[2] = V.data();
    Frame.linesize[0] = Width;
    Frame.linesize[1] = Frame.linesize[2] = Width / 2;
  }
};

}  // namespace

TEST(PlayerSubtitles, BlendingCoversExactlyTheRectangleInsideThePicture) {
  const uint32_t red = PaletteEntryToYuva(0xFFFF0000);
  const uint32_t halfWhite = PaletteEntryToYuva(0x80FFFFFF);
  struct TCase {
    const char* Name;
    int X, Y, W, H;
    uint32_t Colour;  // the palette entry the bitmap's index 1 names
    uint8_t Index;    // the bitmap's index for every pixel
    uint8_t Luma;     // expected inside the rectangle (clipped)
    uint8_t Cb, Cr;   // expected in every chroma block it touches
  };
  const TCase cases[] = {
      {"odd edges, opaque", 1, 1, 4, 3, red, 1, 81, 90, 240},
      {"half transparent", 2, 2, 2, 2, halfWhite, 1, (16 * 127 + 235 * 128) / 255, 128, 128},
      {"index beyond the palette is clear", 2, 2, 2, 2, red, 7, 16, 128, 128},
      {"partly outside the picture", 6, 4, 6, 6, red, 1, 81, 90, 240},
      {"wholly outside the picture", 9, 1, 2, 2, red, 1, 16, 128, 128},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmallPicture picture;
    std::vector<uint8_t> bitmap(size_t(c.W) * c.H, c.Index);
    uint32_t palette[4] = {0, c.Colour, 0, 0};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = c.X;
    rect.y = c.Y;
    rect.w = c.W;
    rect.h = c.H;
    rect.nb_colors = 4;
    rect.data[0] = bitmap.data();
    rect.linesize[0] = c.W;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle subtitle{};
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    BlendSubtitle(picture.Frame, subtitle);
    const auto inside = [&](int x, int y) { return x >= c.X && x < c.X + c.W && y >= c.Y && y < c.Y + c.H; };
    for (int y = 0; y < TSmallPicture::Height; ++y)
      for (int x = 0; x < TSmallPicture::Width; ++x)
        EXPECT_EQ(picture.Y[y * TSmallPicture::Width + x], inside(x, y) ? c.Luma : 16) << x << "," << y;
    for (int cy = 0; cy < TSmallPicture::Height / 2; ++cy)
      for (int cx = 0; cx < TSmallPicture::Width / 2; ++cx) {
        const bool touched = inside(2 * cx, 2 * cy) || inside(2 * cx + 1, 2 * cy) || inside(2 * cx, 2 * cy + 1) ||
                             inside(2 * cx + 1, 2 * cy + 1);
        EXPECT_EQ(picture.U[cy * TSmallPicture::Width / 2 + cx], touched ? c.Cb : 128) << cx << "," << cy;
        EXPECT_EQ(picture.V[cy * TSmallPicture::Width / 2 + cx], touched ? c.Cr : 128) << cx << "," << cy;
      }
  }
}

namespace {

// Whether the box is (nearly all) white in a 32-bit picture.
bool BoxIsWhite(const std::function<uint32_t(int, int)>& pixel, const TFixtureSubtitle& box) {
  int white = 0;
  for (int y = box.Y; y < box.Y + box.Height; ++y)
    for (int x = box.X; x < box.X + box.Width; ++x) {
      const uint32_t p = pixel(x, y);
      if (((p >> 16) & 0xFF) > 225 && ((p >> 8) & 0xFF) > 225 && (p & 0xFF) > 225) ++white;
    }
  return white > box.Width * box.Height * 9 / 10;
}

bool BoxIsWhite(const TBitmap& bitmap, const TFixtureSubtitle& box) {
  if (bitmap.Width() < box.X + box.Width || bitmap.Height() < box.Y + box.Height) return false;
  return BoxIsWhite([&](int x, int y) { return reinterpret_cast<const uint32_t*>(bitmap.Scanline(y))[x]; }, box);
}

bool BoxIsWhite(const std::vector<uint32_t>& pixels, const TFixtureSubtitle& box) {
  return BoxIsWhite([&](int x, int y) { return pixels[size_t(y) * FixtureWidth + x]; }, box);
}

}  // namespace

TEST_F(FFPlayTest, SubtitlesAppearOnThePicturesOfTheirTime) {
  const TFixtureSubtitle& low = FixtureSubtitles[0];
  const TFixtureSubtitle& high = FixtureSubtitles[1];
  ASSERT_TRUE(OpenFixture(FixtureSubtitleMkv, &FSurface)) << FPlayer.LastErrMsg();
  // Each box shows on the pictures of its own time, alone.
  for (const TFixtureSubtitle* box : {&low, &high}) {
    SCOPED_TRACE(box->StartMs);
    const TFixtureSubtitle& other = box == &low ? high : low;
    int64_t pts = -1;
    TBitmap shown;
    ASSERT_TRUE(WaitFor([&] {
      shown = FPlayer.CurrentFrame(pts);
      return BoxIsWhite(shown, *box);
    }));
    EXPECT_GE(pts, box->StartMs * 1000);
    EXPECT_LE(pts, box->EndMs * 1000);
    EXPECT_FALSE(BoxIsWhite(shown, other));
  }
  // The last pictures come after the last box's end.
  int64_t pts = -1;
  TBitmap shown;
  ASSERT_TRUE(WaitFor([&] {
    shown = FPlayer.CurrentFrame(pts);
    return pts > high.EndMs * 1000;
  }));
  EXPECT_FALSE(BoxIsWhite(shown, high));
  EXPECT_FALSE(BoxIsWhite(shown, low));
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> pixels = FSurface.Grab();
    return !BoxIsWhite(pixels, low) && !BoxIsWhite(pixels, high) && Summarize(pixels).Colours > 20u;
  }));
}

TEST_F(FFPlayTest, APausedSeekToTheStartShowsTheFirstPictureAndItsSubtitleLater) {
  const TFixtureSubtitle& low = FixtureSubtitles[0];
  ASSERT_TRUE(OpenFixture(FixtureSubtitleMkv, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitFor([&] { return BoxIsWhite(FPlayer.CurrentFrame(), low); }));
  FPlayer.Pause();
  FPlayer.Seek(0, TSeekFlags{}, true);
  int64_t pts = -1;
  TBitmap shown = FPlayer.CurrentFrame(pts);
  EXPECT_LT(pts, low.StartMs * 1000);
  EXPECT_FALSE(BoxIsWhite(shown, low));
  // Played again from the start, the box comes back in its time.
  FPlayer.Resume();
  ASSERT_TRUE(WaitFor([&] {
    shown = FPlayer.CurrentFrame(pts);
    return BoxIsWhite(shown, low);
  }));
  EXPECT_GE(pts, low.StartMs * 1000);
}

TEST(PlayerReading, ReadsAheadUntilTheQueuesHoldEnough) {
  const TQueueFill absent{};
  const TQueueFill few{true, false, EnoughPackets, 1000};
  const TQueueFill plenty{true, false, EnoughPackets + 1, 1000};
  const TQueueFill aborted{true, true, 0, 0};
  const TQueueFill huge{true, false, 1, MaxQueueBytes};
  struct TCase {
    const char* Name;
    std::initializer_list<TQueueFill> Queues;
    bool Infinite;
    bool Enough;
  };
  const TCase cases[] = {
      {"every stream has plenty", {plenty, plenty, absent}, false, true},
      {"one stream has few", {plenty, few, absent}, false, false},
      {"an aborted stream needs nothing", {plenty, aborted, absent}, false, true},
      {"the bytes together pass the limit", {huge, few, plenty}, false, true},
      {"a live source has no byte limit", {huge, few, plenty}, true, false},
      {"a live source still stops at enough packets", {plenty, plenty, absent}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadAheadIsEnough(c.Queues, c.Infinite), c.Enough);
  }
}

TEST(PlayerSound, SoundFollowsAnotherMasterClockBySamplesWithinLimits) {
  constexpr int Samples = 1152;
  constexpr int Rate = 44100;
  struct TCase {
    const char* Name;
    double BufferSeconds;
    std::vector<double> Differences;  // one per frame
    int LastWanted;                   // for the last frame
  };
  const auto repeat = [](double difference, int count) { return std::vector<double>(count, difference); };
  const auto joined = [](std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const TCase cases[] = {
      {"the first frames only learn the difference", 0.0001, repeat(0.001, TAudioSync::AverageFrames), Samples},
      {"a steady lead adds its samples", 0.0001, repeat(0.001, 30), Samples + 44},
      {"a steady lag removes its samples", 0.0001, repeat(-0.001, 30), Samples - 44},
      {"at most 10 % more", 0.0001, repeat(0.5, 30), Samples * 110 / 100},
      {"at most 10 % fewer", 0.0001, repeat(-0.5, 30), Samples * 90 / 100},
      {"a difference below twice the buffer is left alone", 0.0232, repeat(0.02, 30), Samples},
      {"an unknown clock changes nothing", 0.0001, joined(repeat(0.001, 30), {std::nan("")}), Samples},
      {"a jump of 10 s starts the average over", 0.0001, joined(repeat(0.001, 30), joined({12.0}, repeat(0.001, 19))),
       Samples},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAudioSync sync;
    sync.Reset(c.BufferSeconds);
    int wanted = 0;
    for (double difference : c.Differences) wanted = sync.WantedSamples(Samples, difference, Rate);
    EXPECT_EQ(wanted, c.LastWanted);
  }
}

namespace {

// The 16-bit samples of a PCM WAV file's data chunk.
std::vector<int16_t> WavSamples(const std::string& bytes) {
  const size_t data = bytes.find("data");
  if (data == std::string::npos || data + 8 > bytes.size()) return {};
  std::vector<int16_t> samples((bytes.size() - data - 8) / 2);
  std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
  return samples;
}

// The 16-bit samples of a raw file without the silence the device played
// while no sound was decoded: at the start, and runs of at least 32 silent
// frames (a loaded machine may keep the reader away for a moment).
std::vector<int16_t> HeardSamples(const std::string& bytes, int channels) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const size_t frames = samples.size() / channels;
  const auto silent = [&](size_t frame) {
    return std::all_of(&samples[frame * channels], &samples[(frame + 1) * channels], [](int16_t s) { return s == 0; });
  };
  constexpr size_t SilentRun = 32;
  std::vector<int16_t> heard;
  for (size_t frame = 0; frame < frames;) {
    size_t end = frame;
    while (end < frames && silent(end)) ++end;
    if (end > frame && (heard.empty() || end - frame >= SilentRun)) {
      frame = end;
      continue;
    }
    end = std::min(end + 1, frames);  // a short pause and the sound after it
    heard.insert(heard.end(), samples.begin() + frame * channels, samples.begin() + end * channels);
    frame = end;
  }
  return heard;
}

}  // namespace

// What the device got, read back from SDL's disk driver: the file holds
// every byte the callback produced.
TEST_F(FFPlayTest, TheDeviceGetsTheSoundAtTheChosenVolume) {
  const std::vector<int16_t> source = WavSamples(FileBytes(FixturePath(FixtureWav)));
  ASSERT_GT(source.size(), size_t(FixtureSampleRate));
  struct TCase {
    int Volume;
    bool Mute;
  };
  const TCase cases[] = {{128, false}, {64, false}, {128, true}};
  setenv("SDL_AUDIODRIVER", "disk", 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.Volume << (c.Mute ? " muted" : ""));
    const std::string output = ScratchFolder() + StrFormat("/device_%d_%d.raw", c.Volume, c.Mute);
    // Read when the device opens.
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    {
      TFFPlayer player;
      ASSERT_TRUE(player.LoadAVLib("", true)) << player.LastErrMsg();
      TRecorder recorder;
      recorder.Attach(player);
      player.SetAudioVolume(c.Volume);
      player.SetMute(c.Mute);
      ASSERT_TRUE(player.Open(FixturePath(FixtureWav), nullptr)) << player.LastErrMsg();
      ASSERT_TRUE(WaitFor([&] { return recorder.LastPosition() >= 600000; }));
      player.Stop(true);
    }
    const std::string bytes = FileBytes(output);
    constexpr size_t Compared = FixtureSampleRate / 2 * FixtureChannels;  // 0.5 s
    ASSERT_GT(bytes.size() / 2, Compared);
    const std::vector<int16_t> heard = HeardSamples(bytes, FixtureChannels);
    if (c.Mute) {
      EXPECT_TRUE(heard.empty()) << heard.size();
      continue;
    }
    // The tone starts with a silent frame, then each sample scaled by the
    // volume and nothing else added.
    const auto expected = [&](size_t i) {
      return static_cast<int16_t>(source[i + FixtureChannels] * c.Volume / SDL_MIX_MAXVOLUME);
    };
    ASSERT_GE(heard.size(), Compared);
    size_t matching = 0;
    while (matching < Compared && heard[matching] == expected(matching)) ++matching;
    EXPECT_EQ(matching, Compared);
  }
}

TEST_F(FFPlayTest, ScalerOptionsApplyToOneOpenOnly) {
  constexpr int Bilinear = 2;
  constexpr int Point = 0x10;
  constexpr int Bicubic = 4;  // the default
  ASSERT_EQ(FPlayer.Options().RouteOption("sws_flags", "bilinear"), 0);
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface, true)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FPlayer.SwsFlags(), Bilinear);
  // Options given during a playback are for the next open, which stops the
  // playback itself ...
  ASSERT_EQ(FPlayer.Options().RouteOption("sws_flags", "neighbor"), 0);
  ASSERT_TRUE(FPlayer.Open(FixturePath(FixtureAvi), &FSurface, true)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FPlayer.SwsFlags(), Point);
  // ... and each open starts from the defaults.
  ASSERT_TRUE(FPlayer.Open(FixturePath(FixtureAvi), &FSurface, true)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FPlayer.SwsFlags(), Bicubic);
  // Stopped by the host, the playback takes its options with it.
  ASSERT_EQ(FPlayer.Options().RouteOption("sws_flags", "bilinear"), 0);
  FPlayer.Stop(true);
  ASSERT_TRUE(FPlayer.Open(FixturePath(FixtureAvi), &FSurface, true)) << FPlayer.LastErrMsg();
  EXPECT_EQ(FPlayer.SwsFlags(), Bicubic);
}

// Every playback's close ends the logger's run of repeated library lines,
// whether it played or its open failed: the repeats are announced, and the
// next line that equals them is not swallowed.
TEST(PlayerLog, ClosingEndsTheRunOfRepeatedLibraryLines) {
  const struct {
    const char* Name;
    std::string File;
    bool Opens;
  } cases[] = {
      {"a playback", FixturePath(FixtureAvi), true},
      {"a failed open", ScratchFolder() + "/missing.avi", false},
  };
  // At the panic level the playback's own messages stay out of the run.
  TLogCapture log(false, llPanic);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemorySurface surface(FixtureWidth, FixtureHeight);
    TFFPlayer player;
    ASSERT_TRUE(player.LoadAVLib("", true)) << player.LastErrMsg();
    lav::av_log(nullptr, AV_LOG_QUIET, "%s", "");  // a run of its own
    log.Clear();
    for (int i = 0; i < 3; ++i) lav::av_log(nullptr, AV_LOG_PANIC, "%s", "again\n");
    EXPECT_EQ(player.Open(c.File, &surface, true), c.Opens) << player.LastErrMsg();
    player.Stop(true);
    lav::av_log(nullptr, AV_LOG_PANIC, "%s", "again\n");
    const std::vector<std::string> expected{"again", "    Last message repeated 2 times", "again"};
    EXPECT_EQ(log.Texts(), expected) << log.Text();
  }
}

namespace {

// Puts a stand-in into a bound library entry point while the object lives.
// Made before the player starts its threads and undone after they ended, so
// each of their calls sees one or the other.
template <typename TEntry>
class TReplacedEntry {
public:
  TReplacedEntry(TEntry& entry, TEntry standIn) : FEntry(entry), FOriginal(entry) { entry = standIn; }
  ~TReplacedEntry() { FEntry = FOriginal; }
  TReplacedEntry(const TReplacedEntry&) = delete;
  TReplacedEntry& operator=(const TReplacedEntry&) = delete;

private:
  TEntry& FEntry;
  TEntry FOriginal;
};

// The real entry points the stand-ins below pass other calls on to.
decltype(lav::av_dict_copy) RealDictCopy = nullptr;
decltype(lav::av_dict_set) RealDictSet = nullptr;
decltype(lav::av_strdup) RealStrdup = nullptr;
decltype(lav::swr_init) RealSwrInit = nullptr;
decltype(lav::swr_convert) RealSwrConvert = nullptr;
std::atomic<int> SwrInits{0};

// The player copies its options on the host's thread; the playback's own
// copies are made on its threads.
int DictCopyFailingInThePlayback(AVDictionary** dst, const AVDictionary* src, int flags) {
  return IsMainThread() ? RealDictCopy(dst, src, flags) : AVERROR(ENOMEM);
}

int DictSetFailingForThreads(AVDictionary** dict, const char* key, const char* value, int flags) {
  return std::strcmp(key, "threads") == 0 ? AVERROR(ENOMEM) : RealDictSet(dict, key, value, flags);
}

char* StrdupFailingForScalerFlags(const char* text) {
  return text && std::strncmp(text, "flags=", 6) == 0 ? nullptr : RealStrdup(text);
}

// The first start succeeds; starting afresh fails.
int SwrInitFailingAfterTheFirst(SwrContext* context) {
  return ++SwrInits > 1 ? AVERROR(ENOMEM) : RealSwrInit(context);
}

// Says the room was filled, as a frame too long for the buffer would.
int SwrConvertFillingTheRoom(SwrContext* context, uint8_t** out, int outCount, const uint8_t** in, int inCount) {
  const int converted = RealSwrConvert(context, out, outCount, in, inCount);
  return converted < 0 ? converted : outCount;
}

}  // namespace

// A library call that fails while a playback is set up fails that set-up,
// in the player's words, instead of playing without what was asked for.
TEST_F(FFPlayTest, FailuresWhileSettingUpArePlayerErrors) {
  const std::string file = FixturePath(FixtureAvi);
  const std::string noStream = file + ": could not open codecs, no stream to play.";
  const struct {
    const char* Name;
    const char* Option;  // with the value "0" for the open, or none
    std::function<std::shared_ptr<void>()> Fail;
    bool Opens;
    std::string Stored;  // LastErrMsg after a failed open
    std::string Logged;  // an error line
  } cases[] = {
      {"format options not copied", "probesize",
       [] {
         RealDictCopy = lav::av_dict_copy;
         return std::make_shared<TReplacedEntry<decltype(lav::av_dict_copy)>>(lav::av_dict_copy,
                                                                              &DictCopyFailingInThePlayback);
       },
       false, ErrorText(file, AVERROR(ENOMEM)), ErrorText(file, AVERROR(ENOMEM))},
      {"decoder options not copied", "lowres",
       [] {
         RealDictCopy = lav::av_dict_copy;
         return std::make_shared<TReplacedEntry<decltype(lav::av_dict_copy)>>(lav::av_dict_copy,
                                                                              &DictCopyFailingInThePlayback);
       },
       false, noStream, "avcodec_open2() failed."},
      {"decoder threads not set", nullptr,
       [] {
         RealDictSet = lav::av_dict_set;
         return std::make_shared<TReplacedEntry<decltype(lav::av_dict_set)>>(lav::av_dict_set,
                                                                             &DictSetFailingForThreads);
       },
       false, noStream, "avcodec_open2() failed."},
      {"scaler flags not copied into the picture path", nullptr,
       [] {
         RealStrdup = lav::av_strdup;
         return std::make_shared<TReplacedEntry<decltype(lav::av_strdup)>>(lav::av_strdup,
                                                                           &StrdupFailingForScalerFlags);
       },
       true, "", ErrorText("configure_video_filters() failed", AVERROR(ENOMEM))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    TRecorder recorder;
    TFFPlayer player;
    ASSERT_TRUE(player.LoadAVLib("", true)) << player.LastErrMsg();
    recorder.Attach(player);
    if (c.Option) {
      ASSERT_EQ(player.Options().RouteOption(c.Option, "0"), 0);
    }
    {
      const std::shared_ptr<void> failing = c.Fail();
      EXPECT_EQ(player.Open(file, &FSurface), c.Opens) << player.LastErrMsg();
      // A picture path that cannot be built ends the playback.
      if (c.Opens) {
        EXPECT_TRUE(WaitFor([&] { return recorder.Saw(psStop); }));
      }
      player.Stop(true);
    }
    if (!c.Opens) {
      EXPECT_EQ(player.LastErrMsg(), c.Stored);
    }
    EXPECT_TRUE(log.Contains(llError, c.Logged)) << log.Text();
  }
}

// Starting the resampler afresh after a frame filled the whole buffer may
// fail; the broken resampler is then reported and replaced, never used.
TEST_F(FFPlayTest, AResamplerThatCannotStartAfreshIsReportedAndReplaced) {
  TLogCapture log;
  RealSwrInit = lav::swr_init;
  RealSwrConvert = lav::swr_convert;
  SwrInits = 0;
  {
    TReplacedEntry<decltype(lav::swr_init)> init(lav::swr_init, &SwrInitFailingAfterTheFirst);
    TReplacedEntry<decltype(lav::swr_convert)> convert(lav::swr_convert, &SwrConvertFillingTheRoom);
    ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
    // The first start, the failed fresh start, and a new resampler for the
    // next frame.
    EXPECT_TRUE(WaitFor([] { return SwrInits >= 3; }));
    FPlayer.Stop(true);
  }
  EXPECT_TRUE(log.Contains(llWarning, "warning: audio buffer is probably too small"));
  EXPECT_TRUE(log.Contains(llError, "Cannot create sample rate converter for conversion of ")) << log.Text();
  EXPECT_FALSE(log.Contains(llError, "swr_convert() failed")) << log.Text();
}

// Paused, a seek past the last picture shows none; the caller waiting for
// it must still get back.
TEST_F(FFPlayTest, APausedSeekPastTheLastPictureReturns) {
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface, true)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForState(psPause));
  ASSERT_TRUE(WaitFor([&] { return FSurface.Presents() > 0; }));
  const int64_t pastTheEnd = static_cast<int64_t>(FileBytes(FixturePath(FixtureAvi)).size()) * 4;
  // On a thread of its own, so that a wait that never ends fails the test
  // instead of hanging it: stopping the player ends the wait.
  std::atomic<bool> returned{false};
  std::thread seeker([&] {
    FPlayer.Seek(pastTheEnd, TSeekFlags{sfByte}, true);
    returned = true;
  });
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
  FPlayer.Stop(true);
  seeker.join();
  EXPECT_EQ(FPlayer.State(), psStop);
}

namespace {

template <typename TEntry>
std::shared_ptr<void> Replace(TEntry& entry, TEntry standIn, TEntry& real) {
  real = entry;
  return std::make_shared<TReplacedEntry<TEntry>>(entry, standIn);
}

decltype(lav::av_buffersink_get_frame_flags) RealSinkGet = nullptr;
decltype(lav::av_buffersrc_add_frame_flags) RealSourceAdd = nullptr;
decltype(lav::av_frame_make_writable) RealMakeWritable = nullptr;
decltype(lav::avcodec_send_packet) RealSendPacket = nullptr;
decltype(lav::av_read_pause) RealReadPause = nullptr;
decltype(lav::av_read_play) RealReadPlay = nullptr;
std::atomic<int> PicturesPassed{0};
std::atomic<bool> SourcePaused{false};

// The picture path works for a few pictures, then breaks.
int SinkBreakingAfterAFewPictures(AVFilterContext* sink, AVFrame* frame, int flags) {
  if (PicturesPassed >= 5) return AVERROR(EIO);
  const int ret = RealSinkGet(sink, frame, flags);
  if (ret >= 0) ++PicturesPassed;
  return ret;
}

int SourceBreakingAfterAFewPictures(AVFilterContext* source, AVFrame* frame, int flags) {
  return ++PicturesPassed > 5 ? AVERROR(EIO) : RealSourceAdd(source, frame, flags);
}

int MakeWritableFailing(AVFrame*) { return AVERROR(ENOMEM); }

// Decoders take their packets, but not the request to give out the rest.
int SendPacketRefusingTheDrain(AVCodecContext* codec, const AVPacket* packet) {
  return packet ? RealSendPacket(codec, packet) : AVERROR(EINVAL);
}

int ReadPauseNoted(AVFormatContext* context) {
  SourcePaused = true;
  return RealReadPause(context);
}

// As a server that does not take up the stream again would answer.
int ReadPlayFailing(AVFormatContext*) { return AVERROR(EIO); }

}  // namespace

// A library call that fails while a file plays is reported in the player's
// words; the playback ends when its pictures cannot go on, and goes on when
// only a part of the work is lost.
TEST_F(FFPlayTest, FailuresWhilePlayingAreReportedAndEndOrSpareThePlayback) {
  const struct {
    const char* Name;
    const char* File;
    std::function<std::vector<std::shared_ptr<void>>()> Fail;
    bool PauseAndResume;
    bool Ends;  // else it plays to its end
    std::vector<std::pair<TLogLevel, std::string>> Logged;
  } cases[] = {
      {"the picture path's sink breaks", FixtureAvi,
       [] {
         return std::vector{Replace(lav::av_buffersink_get_frame_flags, &SinkBreakingAfterAFewPictures, RealSinkGet)};
       },
       false, true, {{llError, ErrorText("av_buffersink_get_frame_flags() failed", AVERROR(EIO))}}},
      {"the picture path's source breaks", FixtureAvi,
       [] {
         return std::vector{
             Replace(lav::av_buffersrc_add_frame_flags, &SourceBreakingAfterAFewPictures, RealSourceAdd)};
       },
       false, true, {{llError, ErrorText("av_buffersrc_add_frame_flags() failed", AVERROR(EIO))}}},
      {"no picture for the hooks to draw into", FixtureAvi,
       [] { return std::vector{Replace(lav::av_frame_make_writable, &MakeWritableFailing, RealMakeWritable)}; },
       false, false, {{llWarning, ErrorText("av_frame_make_writable() failed", AVERROR(ENOMEM))}}},
      {"the decoders cannot be drained", FixtureWebm,
       [] { return std::vector{Replace(lav::avcodec_send_packet, &SendPacketRefusingTheDrain, RealSendPacket)}; },
       false, false,
       {{llWarning, StrFormat("Error: get_video_frame() return %d", AVERROR(EINVAL))},
        {llInfo, "avcodec_decode_audio3() failed"}}},
      {"the source does not take up the stream again", FixtureAvi,
       [] {
         return std::vector{Replace(lav::av_read_pause, &ReadPauseNoted, RealReadPause),
                            Replace(lav::av_read_play, &ReadPlayFailing, RealReadPlay)};
       },
       true, false, {{llWarning, ErrorText("av_read_play() failed", AVERROR(EIO))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    TMemorySurface surface(FixtureWidth, FixtureHeight);
    TRecorder recorder;
    TFFPlayer player;
    ASSERT_TRUE(player.LoadAVLib("", true)) << player.LastErrMsg();
    recorder.Attach(player);
    std::atomic<int> hooks{0};
    player.SetVideoHook(true);
    player.OnVideoHook = [&](TFFBaseComponent*, TBitmap*, int64_t, bool&) { ++hooks; };
    PicturesPassed = 0;
    SourcePaused = false;
    {
      const std::vector<std::shared_ptr<void>> failing = c.Fail();
      ASSERT_TRUE(player.Open(FixturePath(c.File), &surface)) << player.LastErrMsg();
      if (c.PauseAndResume) {
        ASSERT_TRUE(WaitFor([&] { return recorder.LastPosition() >= 200000; }));
        player.Pause();
        // The reader pauses the source before it is asked to go on.
        ASSERT_TRUE(WaitFor([] { return SourcePaused.load(); }));
        player.Resume();
      }
      // The end comes when no packet with data is left; a decoder may take
      // its request to drain after that.
      for (const auto& [level, text] : c.Logged)
        EXPECT_TRUE(WaitFor([&] { return log.Contains(level, text); })) << text << "\n" << log.Text();
      if (c.Ends) {
        EXPECT_TRUE(WaitFor([&] { return recorder.Saw(psStop); })) << log.Text();
      } else {
        EXPECT_TRUE(WaitFor([&] { return recorder.Saw(psEnd); })) << log.Text();
        EXPECT_FALSE(recorder.Saw(psStop));
      }
      player.Stop(true);
    }
  }
}

namespace {

decltype(lav::avformat_seek_file) RealSeekFile = nullptr;
std::atomic<bool> SeekExecuted{false};

int SeekFileNoted(AVFormatContext* context, int stream, int64_t minimum, int64_t target, int64_t maximum, int flags) {
  const int ret = RealSeekFile(context, stream, minimum, target, maximum, flags);
  SeekExecuted = true;
  return ret;
}

}  // namespace

// A seek with waiting returns on a picture from after the seek, even when a
// picture from before it was still on its way through the picture path.
TEST_F(FFPlayTest, ASeekWhilePlayingReturnsOnAPictureOfTheNewPlace) {
  SeekExecuted = false;
  const std::shared_ptr<void> noted = Replace(lav::avformat_seek_file, &SeekFileNoted, RealSeekFile);
  // The video hook holds one picture on the video thread until released.
  std::mutex lock;
  std::condition_variable changed;
  bool hold = false;
  bool held = false;
  bool released = false;
  std::vector<int64_t> hooked;
  bool delayNext = false;  // the picture after the held one
  const auto release = [&] {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  };
  std::atomic<bool> returned{false};
  int64_t lastHooked = -1;
  std::thread seeker;
  // However the test ends, nothing is left waiting, and the player stops
  // before what its hook uses is gone.
  const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
    release();
    FPlayer.Stop(true);
    if (seeker.joinable()) seeker.join();
  });
  FPlayer.SetVideoHook(true);
  FPlayer.OnVideoHook = [&](TFFBaseComponent*, TBitmap*, int64_t pts, bool&) {
    std::unique_lock<std::mutex> guard(lock);
    if (hold && !held) {
      held = true;
      changed.notify_all();
      changed.wait(guard, [&] { return released; });
      delayNext = true;
    } else if (delayNext) {
      delayNext = false;
      // The seek's first picture takes its time, which gives a wait that
      // returned on the picture from before every chance to show; a wait
      // that works cannot return meanwhile, so this never decides the
      // outcome.
      changed.wait_for(guard, std::chrono::milliseconds(500), [&] { return returned.load(); });
    }
    hooked.push_back(pts);
  };
  ASSERT_TRUE(OpenFixture(FixtureAvi, &FSurface)) << FPlayer.LastErrMsg();
  ASSERT_TRUE(WaitForPosition(200000));
  {
    std::unique_lock<std::mutex> guard(lock);
    hold = true;
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; }));
  }
  seeker = std::thread([&] {
    FPlayer.Seek(1000000, TSeekFlags{}, true);
    std::lock_guard<std::mutex> guard(lock);
    lastHooked = hooked.empty() ? -1 : hooked.back();
    returned = true;
    changed.notify_all();
  });
  // The picture from before goes on once the seek was executed.
  EXPECT_TRUE(WaitFor([] { return SeekExecuted.load(); }));
  release();
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_GE(lastHooked, 800000);
}
