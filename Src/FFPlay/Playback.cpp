// A playback's life: opening, pausing, seeking requests and closing.
#include "FFPlay/Playback.h"

#include <chrono>

#include "NativeFilters/NativeFilters.h"
#include "FFPlay/MainThreadWait.h"


TPlayback::TPlayback(TPlaybackHost& host, TPlaybackLive& live, TPlaybackSettings settings)
    : FHost(host), FLive(live), FSettings(std::move(settings)), FSdl(*FSettings.Sdl) {
  if (FSettings.StartPaused) {
    FPaused = true;
    FFirstFrames = 1;
  }
  const double now = ClockNow();
  FAudioClockT.Set(0.0, now);
  FVideoClockT.Set(0.0, now);
}

TPlayback::~TPlayback() { Close(); }

bool TPlayback::Open() {
  FReadThread = std::thread([this] { ReadThread(); });
  WaitPumping([this] { return FOpenStatus != 0; });
  return FOpenStatus > 0;
}

void TPlayback::StartRefresh() {
  FPlayStarted.Set();
  if (FSettings.Surface) FSeenSurfaceSize = FSettings.Surface->PixelSize();
  FRefreshThread = std::thread([this] {
    while (!FAbortRequest) {
      PollSurfaceSize();
      if (!FRefreshPending && (!FPaused || FForceRefresh || FPausedSeek || FFirstFrames)) {
        FRefreshPending = true;
        FHost.PushPlayerEvent(TPlayerEvent{peRefresh});
      }
      const int periodMs = FShowMode == smWaves ? 20 : 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
  });
}

void TPlayback::Interrupt() {
  FAbortRequest = true;
  FInterruptStart = 0;
  FContinueRead.notify_all();
}

void TPlayback::Close() {
  if (FClosed) return;
  FClosed = true;
  Interrupt();
  FAudioQueue.Abort();
  FVideoQueue.Abort();
  FSubtitleQueue.Abort();
  WakeDecodingThreads();
  if (FReadThread.joinable()) FReadThread.join();
  if (FRefreshThread.joinable()) FRefreshThread.join();
  CloseStreamComponents();
  {
    std::lock_guard<std::mutex> guard(FPictLock);
    for (TPictureSlot& slot : FSlots) {
      slot.Frame.reset();
      slot.Source.reset();
    }
    FLastShown = -1;
  }
  // The logger folds identical library lines until a run ends; without this
  // the playback's last repeats went unreported and the first line of
  // whatever runs next could be taken for one more of them.
  lav::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TPlayback::WakeDecodingThreads() {
  // Taking each lock once orders the aborts before any later check of a
  // waiter, so none can miss the wake-up between its check and its wait.
  { std::lock_guard<std::mutex> guard(FPictLock); }
  FPictCond.notify_all();
  { std::lock_guard<std::mutex> guard(FSubLock); }
  FSubCond.notify_all();
}

void TPlayback::TogglePause() {
  FSeekDone.Wait(std::chrono::milliseconds(250));
  FSeekDone.Set();
  const bool wasPaused = FPaused;
  const double external = FExternalClock.Get(wasPaused);
  if (wasPaused) {
    const double now = ClockNow();
    const double pts = FVideoClockT.Pts();
    const double drift = FVideoClockT.Drift();
    {
      std::lock_guard<std::mutex> guard(FPictLock);
      FFrameTimer += now + drift - pts;
    }
    // Inputs that really pause (network streams) moved on meanwhile; a
    // file that cannot pause continues where it stopped.
    FVideoClockT.Set(FReadPauseReturn != AVERROR(ENOSYS) ? drift + now : pts, now);
    FPaused = false;
  } else {
    if (HasVideo()) {
      FFirstPictureAfterSeek.Wait(std::chrono::milliseconds(250));
      FFirstPictureAfterSeek.Set();
    }
    FPaused = true;
  }
  if (external != NoClock) FExternalClock.Set(external, ClockNow());
}

void TPlayback::RequestSeek(int64_t position, int64_t relative, int flags) {
  if (FSeekReq) return;
  FPausedSeek = FPaused ? 1 : 0;
  FSeekPos = position;
  FSeekRel = relative;
  FSeekFlags = flags;
  FSeekDone.Reset();
  FSeekReq = true;
  FContinueRead.notify_all();
}

void TPlayback::WaitSeek() {
  const auto over = [this] { return FAbortRequest || FClosed; };
  WaitPumping([&] { return over() || FSeekDone.IsSet(); });
  if (HasVideo()) WaitPumping([&] { return over() || FFirstPictureAfterSeek.IsSet(); });
  // Paused, the new picture is shown by the next refresh, and the caller
  // looks at it right after the wait, however long the refresh takes.
  if (HasVideo() && FPaused) WaitPumping([&] { return over() || FPausedSeek == 0 || SeekShowsNoPicture(); });
}

bool TPlayback::SeekShowsNoPicture() const {
  if (FVideoThreadEnded) return true;
  // The decoder gave out everything after the seek's flush: a picture it
  // gave is queued already (the mark is 2 until it is shown); none means a
  // seek beyond the last picture. Read in this order: the flush clears the
  // drained mark before it sets the flush mark.
  return FFlushSeen && FVideoDrained && FPausedSeek != 2;
}

bool TPlayback::LastShownPicture(AVFramePtr& picture, double& pts) {
  std::lock_guard<std::mutex> guard(FPictLock);
  if (FLastShown < 0 || !FSlots[FLastShown].Frame) return false;
  picture.reset(lav::av_frame_alloc());
  if (!picture || lav::av_frame_ref(picture.get(), FSlots[FLastShown].Frame.get()) < 0) return false;
  pts = FSlots[FLastShown].Pts;
  return true;
}

bool TPlayback::CanRefilter() const {
  return HasVideo() && !FSettings.VideoFilters.empty() && !FSettings.DisableDisplay && (FPaused || FEndReached);
}

uint64_t TPlayback::RequestRefilter() { return ++FRefilterAsked; }

void TPlayback::WaitRefilter(uint64_t ticket) {
  WaitPumping([&] { return FAbortRequest || RefilterDone(ticket); });
}

int TPlayback::VideoWidth() const { return FVideoCodec ? FVideoCodec->width : -1; }

int TPlayback::VideoHeight() const { return FVideoCodec ? FVideoCodec->height : -1; }

double TPlayback::MasterClock() const {
  return AudioIsMaster() ? FAudioClockT.Get(FPaused) : FExternalClock.Get(FPaused);
}

TVideoFilter::TVideoFilter() = default;
TVideoFilter::~TVideoFilter() = default;
