// The display refresh on the play thread: picks the picture due now (or
// drops a late one), shows it in the host's surface, draws the sound's waves
// when there is no picture, and reports positions and the end.
#include <algorithm>
#include <cmath>

#include "FFPlay/Playback.h"
#include "MyUtils.h"

namespace {
int EvenDown(double value) { return static_cast<int>(std::floor(value)) & ~1; }
}  // namespace

void TPlayback::Refresh() {
  // A tick queued just before a pause would otherwise show one more picture
  // and move the position the host saw last.
  if (FPaused && !FForceRefresh && !FPausedSeek && !FFirstFrames) {
    FRefreshPending = false;
    return;
  }
  if (!AudioIsMaster() && FRealtime && !FPaused) AdjustExternalClockSpeed();
  if (!FSettings.DisableDisplay && HasAudio() && FShowMode != smVideo) DrawWaves();
  bool lateDrop = false;
  bool due = true;
  if (HasVideo()) due = DisplayNextPicture(lateDrop);
  if (due) {
    if (!lateDrop) ReportPosition();
    FForceRefresh = false;
  }
  FRefreshPending = false;
}

// False when the next picture is not due yet: nothing else happens then.
bool TPlayback::DisplayNextPicture(bool& lateDrop) {
  std::unique_lock<std::mutex> lock(FPictLock);
  for (;;) {
    if (FPictSize == 0) {
      // A dropped picture's time only moves the clock forward: after the
      // last picture the clock runs on, and stepping back would report an
      // earlier position than the one before.
      if (FFrameLastDroppedPts != NoClock && FFrameLastDroppedPts > FFrameLastPts &&
          FFrameLastDroppedPts > FVideoClockT.Get(FPaused)) {
        UpdateVideoTime(FFrameLastDroppedPts, FFrameLastDroppedPos, FVideoQueue.Serial());
        FFrameLastDroppedPts = NoClock;
      }
      lock.unlock();
      if (FForceRefresh) Redraw();
      return true;
    }
    const int index = FPictRead;
    TPictureSlot& slot = FSlots[index];
    if (FPausedSeek == 1) slot.Skip = true;
    const auto advance = [this] {
      FPictRead = (FPictRead + 1) % PictureSlots;
      --FPictSize;
      FPictCond.notify_all();
    };
    if (slot.Skip) {
      advance();
      continue;
    }
    if (!FPaused) {
      const double lastDuration = slot.Pts - FFrameLastPts;
      if (FFrameLastPts != NoClock && lastDuration > 0 && lastDuration < FMaxFrameDuration)
        FFrameLastDuration = lastDuration;
      const double delay = TargetDelay(FFrameLastDuration);
      const double now = ClockNow();
      if (now < FFrameTimer + delay) return false;
      if (delay > 0) FFrameTimer += delay * std::max(1.0, std::floor((now - FFrameTimer) / delay));
      UpdateVideoTime(slot.Pts, slot.Pos, slot.Serial);
      if (FPictSize > 1) {
        const TPictureSlot& next = FSlots[(index + 1) % PictureSlots];
        const double duration = next.Pts - slot.Pts;
        if (!FIsCapture && now > FFrameTimer + duration) {
          ++FLateDrops;
          lateDrop = true;
          advance();
          continue;
        }
      }
    } else {
      UpdateVideoTime(slot.Pts, slot.Pos, slot.Serial);
    }
    if (HasSubtitles()) BlendDueSubtitle(slot);
    FLastShown = index;
    AVFramePtr picture;
    if (!FSettings.DisableDisplay && FShowMode == smVideo && slot.Frame) {
      picture.reset(lav::av_frame_alloc());
      if (picture && lav::av_frame_ref(picture.get(), slot.Frame.get()) < 0) picture.reset();
    }
    if (!FFirstFrames) advance();
    lock.unlock();
    if (picture) ShowPicture(picture.get());
    // Only now is the paused seek's picture on the surface, which a caller
    // waiting for the seek looks at next. A seek requested meanwhile keeps
    // its own mark.
    int shownSeek = 2;
    FPausedSeek.compare_exchange_strong(shownSeek, 0);
    return true;
  }
}

void TPlayback::UpdateVideoTime(double pts, int64_t pos, int serial) {
  (void)pos;
  FVideoClockT.Set(pts, ClockNow());
  FFrameLastPts = pts;
  if (serial == FVideoQueue.Serial()) FExternalClock.SyncTo(pts, FPaused);
}

double TPlayback::TargetDelay(double delay) {
  const double diff = FVideoClockT.Get(FPaused) - MasterClock();
  const double threshold = std::max(0.01, delay);
  if (std::fabs(diff) < 10.0) {
    if (diff <= -threshold)
      delay = 0.0;
    else if (diff >= threshold)
      delay = 2.0 * delay;
  }
  return delay;
}

void TPlayback::AdjustExternalClockSpeed() {
  const auto low = [](int stream, const TPacketQueue& queue) { return stream >= 0 && queue.NbPackets() <= 2; };
  const auto high = [](int stream, const TPacketQueue& queue) { return stream < 0 || queue.NbPackets() > 10; };
  double speed = FExternalClock.Speed();
  if (low(FVideoStream, FVideoQueue) || low(FAudioStream, FAudioQueue))
    speed = std::max(0.900, speed - 0.001);
  else if (high(FVideoStream, FVideoQueue) && high(FAudioStream, FAudioQueue))
    speed = std::min(1.010, speed + 0.001);
  else if (speed != 1.0)
    speed += 0.001 * (1.0 - speed) / std::fabs(1.0 - speed);
  FExternalClock.SetSpeed(speed, FPaused);
}

void TPlayback::ReportPosition() {
  if (FIsImage2) return;
  // Until a seek shows its first picture the clocks still tell the old place.
  if (FSeekReq || (HasVideo() && FAfterSeek)) return;
  bool picturesLeft = false;
  if (HasVideo()) {
    std::lock_guard<std::mutex> guard(FPictLock);
    // Until a picture was shown (after the start or a seek) the video clock
    // tells nothing about the file.
    if (FFrameLastPts == NoClock) return;
    picturesLeft = FPictSize > 0;
  }
  const double clock = HasVideo() ? FVideoClockT.Get(FPaused) : FAudioClockT.Get(FPaused);
  if (clock == NoClock) return;
  int64_t position = std::llround(clock * 1000000.0) - FStartTime;
  if (!HasVideo() && FAudioDuration > 0 && position > FAudioDuration && position < FDuration) position = FDuration;
  // Everything was played: the clocks stop short of the end by what the
  // device still holds, but the host's seek bar belongs at the end. The
  // last pictures decoded are still queued when the input ends; the end
  // comes after they were shown.
  const bool ended = FEndReached && !picturesLeft;
  if (ended && FDuration > 0) position = FDuration;
  // Between two pictures the video clock runs on; when the next one comes
  // late the clock steps back to its time. Positions only go forward
  // unless a seek moved them.
  const int serial = HasVideo() ? FVideoQueue.Serial() : FAudioQueue.Serial();
  if (serial == FReportSerial && FLastReported != AV_NOPTS_VALUE && position < FLastReported) return;
  FHost.SetCurrentPTS(position);
  if (FDuration > 0 && position >= FDuration) {
    position = FDuration;
    if (FLastReported != FDuration) FLastReported = 0;
  }
  if (FLastReported == AV_NOPTS_VALUE || std::llabs(position - FLastReported) > 20000) {
    FLastReported = position;
    FReportSerial = serial;
    FHost.QueuePosition(position);
  }
  if (ended && !FIsCapture) {
    if (!HasVideo() || !FEndNotified) FHost.ChangeState(psEnd);
    FEndNotified = true;
  } else {
    FEndNotified = false;
  }
}

TSurfaceSize TPlayback::DisplaySize(const AVFrame* picture) const {
  const int width = FLive.ScreenWidth;
  const int height = FLive.ScreenHeight;
  if (width > 0 && height > 0) return TSurfaceSize{width, height};
  if (!picture) return TSurfaceSize{640, 480};
  const AVRational aspect = picture->sample_aspect_ratio;
  const double ratio = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
  return TSurfaceSize{std::max(2, EvenDown(picture->width * ratio)), picture->height};
}

TSurfaceRect TPlayback::DisplayRect(const AVFrame* picture) const {
  double aspect = FLive.AspectRatio;
  if (aspect < 0 && FWidth > 0 && FHeight > 0) {
    aspect = double(FWidth) / FHeight;
  } else if (aspect <= 0) {
    const AVRational sar = picture->sample_aspect_ratio;
    const double ratio = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    aspect = ratio * picture->width / picture->height;
    if (aspect <= 0) aspect = 1.0;
  }
  int height = FHeight;
  int width = EvenDown(height * aspect);
  if (width > FWidth) {
    width = FWidth;
    height = EvenDown(width / aspect);
  }
  TSurfaceRect rect;
  rect.Left = (FWidth - width) / 2;
  rect.Top = (FHeight - height) / 2;
  rect.Width = std::max(width, 1);
  rect.Height = std::max(height, 1);
  return rect;
}

void TPlayback::ShowPicture(const AVFrame* picture) {
  TVideoSurface* surface = FSettings.Surface;
  if (!surface) return;
  const TSurfaceSize size = DisplaySize(picture);
  FWidth = size.Width;
  FHeight = size.Height;
  const TSurfaceRect rect = DisplayRect(picture);
  FDisplayScaler.reset(lav::sws_getCachedContext(FDisplayScaler.release(), picture->width, picture->height,
                                                 static_cast<AVPixelFormat>(picture->format), rect.Width, rect.Height,
                                                 AV_PIX_FMT_RGB32, FSettings.SwsFlags, nullptr, nullptr, nullptr));
  if (!FDisplayScaler) {
    FHost.Log(llError, "Cannot initialize the conversion context");
    return;
  }
  FDisplayBitmap.SetBitsPerPixel(32);
  FDisplayBitmap.SetSize(rect.Width, rect.Height);
  uint8_t* planes[4] = {FDisplayBitmap.Bits()};
  const int strides[4] = {FDisplayBitmap.Stride()};
  if (lav::sws_scale(FDisplayScaler.get(), picture->data, picture->linesize, 0, picture->height, planes, strides) < 0)
    return;
  surface->Present(FDisplayBitmap, rect, size);
  FLastRect = rect;
}

void TPlayback::Redraw() {
  AVFramePtr picture;
  double pts = 0;
  if (HasVideo() && !FSettings.DisableDisplay && LastShownPicture(picture, pts)) ShowPicture(picture.get());
}

void TPlayback::Refilter() {
  // Requests made while the slider moved are answered by one picture with
  // the values of now.
  const uint64_t asked = FRefilterAsked;
  if (FRefilterDone >= asked) return;
  // Playing on, the next picture goes through the filters by itself.
  if (CanRefilter()) RefilterShownPicture();
  FRefilterDone = asked;
}

void TPlayback::RefilterShownPicture() {
  int index;
  const AVFrame* shown;
  double pts;
  AVFramePtr source;
  {
    std::lock_guard<std::mutex> guard(FPictLock);
    if (FLastShown < 0 || !FSlots[FLastShown].Source) return;
    index = FLastShown;
    shown = FSlots[index].Frame.get();
    pts = FSlots[index].Pts;
    source.reset(lav::av_frame_clone(FSlots[index].Source.get()));
  }
  if (!source) return;
  AVFramePtr picture = FilterAgain(std::move(source));
  if (!picture) return;
  RunPictureHooks(picture.get(), pts);
  AVFramePtr display;
  {
    std::lock_guard<std::mutex> guard(FPictLock);
    TPictureSlot& slot = FSlots[index];
    // Only this thread shows pictures, but the slot is the video thread's
    // once the display moved past it: a picture of its own there now is
    // not to be replaced.
    if (FLastShown != index || slot.Frame.get() != shown) return;
    slot.Frame = std::move(picture);
    slot.SubtitleBlended = false;
    if (HasSubtitles()) BlendDueSubtitle(slot);
    if (FShowMode == smVideo) display.reset(lav::av_frame_clone(slot.Frame.get()));
  }
  if (display) ShowPicture(display.get());
}

void TPlayback::Resize(int width, int height) {
  FLive.ScreenWidth = width;
  FLive.ScreenHeight = height;
  FForceRefresh = true;
  Redraw();
}

// Refresh thread: the host's surface changes size like a window does, and
// the play thread hears of it as a resize, paused or not.
void TPlayback::PollSurfaceSize() {
  if (!FSettings.Surface) return;
  const TSurfaceSize size = FSettings.Surface->PixelSize();
  if (size == FSeenSurfaceSize) return;
  FSeenSurfaceSize = size;
  FHost.PushPlayerEvent(TPlayerEvent{peResize, size.Width, size.Height});
}

void TPlayback::DrawWaves() {
  TVideoSurface* surface = FSettings.Surface;
  if (!surface) return;
  const TSurfaceSize size = DisplaySize(nullptr);
  FWidth = size.Width;
  FHeight = size.Height;
  const int channels = std::max(1, FHwParams.Channels());
  int start;
  {
    std::lock_guard<std::mutex> guard(FSampleLock);
    if (FPaused) {
      start = FLastIStart;
    } else {
      // Show what is heard now: back from the newest sample by what the
      // device has not played yet.
      int delay = FAudioWriteBufSize / (2 * channels);
      delay -= static_cast<int>((ClockNow() - FAudioCallbackTime) * FHwParams.SampleRate);
      delay += 2 * FWidth;
      delay = std::max(delay, FWidth);
      start = ((FSampleArrayIndex - delay * channels) % SampleArraySize + SampleArraySize) % SampleArraySize;
      FLastIStart = start;
    }
  }
  FDisplayBitmap.SetBitsPerPixel(32);
  FDisplayBitmap.SetSize(FWidth, FHeight);
  std::fill(FDisplayBitmap.Bits(), FDisplayBitmap.Bits() + FDisplayBitmap.SizeInBytes(), 0);
  const auto white = [this](int x, int y) {
    if (x >= 0 && x < FWidth && y >= 0 && y < FHeight)
      reinterpret_cast<uint32_t*>(FDisplayBitmap.Scanline(y))[x] = 0xFFFFFFFFu;
  };
  const int band = FHeight / channels;
  const int scale = band * 9 / 20;
  {
    std::lock_guard<std::mutex> guard(FSampleLock);
    for (int ch = 0; ch < channels; ++ch) {
      const int centre = ch * band + band / 2;
      int index = (start + ch) % SampleArraySize;
      for (int x = 0; x < FWidth; ++x) {
        const int length = (FSampleArray[index] * scale) >> 15;
        const int top = length < 0 ? centre + length : centre;
        for (int y = top; y < top + std::abs(length); ++y) white(x, y);
        index = (index + channels) % SampleArraySize;
      }
    }
  }
  for (int ch = 1; ch < channels; ++ch)
    for (int x = 0; x < FWidth; ++x) white(x, ch * band);
  surface->Present(FDisplayBitmap, TSurfaceRect{0, 0, FWidth, FHeight}, size);
}
