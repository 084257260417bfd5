/*
 * Implements the player: Open builds a TPlayback from the player's properties and option set, then
 * runs two threads for it. The play thread takes requests from FPlayerEvents and runs each one
 * against the playback while holding FStateLock. The event thread drains FRing and hands positions
 * and states to the host through Dispatch. Stop queues quit requests and waits while pumping. If
 * the play thread does not answer, Stop closes the playback itself under the lock. A closed
 * playback is parked in FFinished until the decoder has dropped its input. The hook and event
 * methods at the end serve the playback's threads through THostLink, and FDestroying mutes each of
 * them.
 */
#include "FFPlay.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "FFLoad.h"
#include "FFUtils/Options.h"
#include "FFPlay/MainThreadWait.h"
#include "FFPlay/SharedSdl.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"
#include "SyncCall.h"

TCustomPlayer::TCustomPlayer() = default;

// The order matters. FDestroying is set first so no host handler runs during teardown. Then the
// playback is stopped and its play thread joined, then the event thread is stopped, and only then
// is the parked playback released.
TCustomPlayer::~TCustomPlayer() {
  // The threads still read the handlers: they are muted, not cleared.
  FDestroying = true;
  StopPlayback(true);
  WaitForPlayThread();
  StopEventThread();
  ReleaseFinished();
}

// On a library failure the loader's error becomes LastErrMsg and SDL is not tried. With withSDL
// false the result is true without SDL, and AVLibLoaded then ignores SDL.
bool TCustomPlayer::LoadAVLib(const std::string& libraryFolder, bool withSDL) {
  FFLoader().SetLibraryPath(libraryFolder);
  if (!FFLoader().LoadLibs(AllLibraries)) {
    FLastErrMsg = FFLoader().LastError();
    return false;
  }
  // Initialized only once the libraries are bound; Stop also resets the options only when they are
  // loaded.
  FOptions.Init();
  // Filter texts may name the program's own colour filters.
  RegisterColourFilters();
  FWithSDL = withSDL;
  return !withSDL || LoadSDL(libraryFolder, SDLLibraryFileName);
}

bool TCustomPlayer::LoadSDL(const std::string& folder, const std::string& fileName) {
  std::string error;
  const TSdlApi* api = AcquireSharedSdl(folder, fileName, error);
  if (!api) {
    // Clears the copy on failure so that no entry points of an earlier binding stay callable.
    FSdl = TSdlApi{};
    FSdlBound = false;
    FLastErrMsg = error;
    return false;
  }
  // FSdl holds its own copy of the shared table; SdlApi hands out this copy.
  FSdl = *api;
  FSdlBound = true;
  return true;
}

bool TCustomPlayer::AVLibLoaded() const {
  return FFLoader().LibsLoaded(AllLibraries) && (!FWithSDL || SDLLoaded());
}

bool TCustomPlayer::SDLLoaded() const { return FSdlBound; }

void TCustomPlayer::SetError(const std::string& text, bool store) {
  Log(llError, text);
  if (store) FLastErrMsg = text;
}

void TCustomPlayer::Log(TLogLevel level, const std::string& text) { GlobalLogger().Log(this, level, text); }

void TCustomPlayer::Dispatch(const std::function<void()>& handler) {
  if (FTriggerEventInMainThread)
    SyncCall(handler);
  else
    handler();
}

std::shared_ptr<TPlayback> TCustomPlayer::CurrentPlayback() {
  // Copied under the lock: the caller's reference keeps the playback alive even if the play thread
  // closes it meanwhile.
  std::lock_guard<std::mutex> guard(FStateLock);
  return FPlayback;
}

bool TCustomPlayer::Open(const std::string& fileName, TVideoSurface* surface, bool paused) {
  if (!FFLoader().LibsLoaded(AllLibraries)) {
    SetError("LibAV not loaded.", true);
    return false;
  }
  // Checked even when the libraries were loaded with withSDL false, so such a player cannot open.
  if (!FSdlBound) {
    SetError("SDL not loaded.", true);
    return false;
  }
  // The options are meant for this open: the stop keeps them.
  StopPlayback(true);
  // Read before FOptions.Init below resets the scaler options.
  ReadSwsFlags();
  ReleaseFinished();
  // Drops events left over from the previous playback, so they are not delivered for this one.
  FRing.Clear();
  FPlayerEvents.Clear();
  if (IsMainThread()) ProcessSyncCalls();

  // No display implies no video decoding either.
  if (FDisableDisplay) FDisableVideo = true;
  if (!FDisableAudio) {
    std::string error;
    if (!StartSdlAudio(FSdl, FAudioDriver, error)) {
      SetError(StrFormat("Could not initialize SDL with ScreenHandle(%llu): %s",
                         static_cast<unsigned long long>(surface ? surface->SurfaceId() : 0), error.c_str()),
               true);
      return false;
    }
    FAudioStarted = true;
    if (const char* driver = FSdl.SDL_GetCurrentAudioDriver()) Log(llDebug, StrFormat("using audio driver: %s", driver));
  }

  TPlaybackSettings settings;
  settings.FileName = fileName;
  settings.StartPaused = paused;
  settings.DisableAudio = FDisableAudio;
  settings.DisableVideo = FDisableVideo;
  settings.DisableDisplay = FDisableDisplay;
  settings.VideoFilters = FVideoFilters;
  settings.SwsFlags = FSwsFlags;
  settings.TimeoutMs = Timeout();
  settings.Surface = FDisableDisplay ? nullptr : surface;
  settings.Sdl = &FSdl;
  // The codec options are copied only if the format options copied; either failure aborts the
  // open.
  const bool copied = CopyDictionary(settings.FormatOptions, FOptions.FormatOptions()) >= 0 &&
                      CopyDictionary(settings.CodecOptions, FOptions.CodecOptions()) >= 0;
  // Options given for this open apply to it alone.
  FOptions.Init();
  if (!copied) {
    SetError("av_mallocz() failed.", true);
    // The audio device is released only if this open started it.
    if (FAudioStarted) StopSdlAudio(FSdl);
    FAudioStarted = false;
    return false;
  }
  auto playback = std::make_shared<TPlayback>(FHostLink, FLive, std::move(settings));
  {
    // Published so that a Stop issued while the blocking open runs interrupts this playback
    // instead of waiting for it.
    std::lock_guard<std::mutex> guard(FStateLock);
    FOpening = playback;
  }
  const bool opened = playback->Open();
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    FOpening.reset();
  }
  // The open failed; the playback is closed here because no play thread exists yet to close it.
  if (!opened) {
    playback->Close();
    StopSdlAudio(FSdl);
    FAudioStarted = false;
    return false;
  }

  FFileName = fileName;
  FSurface = surface;
  FCurrentPTS = -1;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    // Only now does the playback become visible to Pause, Seek, CurrentFrame and the play thread.
    FPlayback = playback;
  }
  // The decoder now describes this playback's input; this is why closed playbacks are parked in
  // FFinished.
  FDecoder.SetFormatContext(playback->FormatContext());
  // Runs before the defaulting below, so a screen size the handler sets wins over the surface's
  // size.
  NotifyFileOpen(*playback);
  // Example: with ScreenWidth 0 and a 1280 x 720 surface, the screen becomes 1280 x 720.
  if (surface && (FLive.ScreenWidth <= 0 || FLive.ScreenHeight <= 0)) {
    const TSurfaceSize size = surface->PixelSize();
    FLive.ScreenWidth = size.Width;
    FLive.ScreenHeight = size.Height;
  }
  // The event thread must run before psPlay goes into the ring. The done signal is reset before
  // the play thread starts, so waiters do not see the last playback's completion.
  StartEventThread();
  FPlayThreadDone.Reset();
  ChangeState(psPlay);
  // The refresh thread first: a playback that fails at once is closed by
  // the play thread, which must find every thread it joins started.
  playback->StartRefresh();
  FPlayThread = std::thread([this] { PlayThread(); });
  return true;
}

void TCustomPlayer::NotifyFileOpen(TPlayback& playback) {
  if (!OnFileOpen) return;
  // An image2 sequence reports duration 0. Without video, or with a non-positive width, both sizes
  // become -1.
  const int64_t duration = playback.IsImage2() ? 0 : playback.Duration();
  int width = playback.HasVideo() ? playback.VideoWidth() : -1;
  int height = playback.HasVideo() ? playback.VideoHeight() : -1;
  if (width <= 0) width = height = -1;
  int screenWidth = FLive.ScreenWidth;
  int screenHeight = FLive.ScreenHeight;
  Dispatch([&] {
    if (OnFileOpen) OnFileOpen(this, duration, width, height, screenWidth, screenHeight);
  });
  // The locals go back into FLive after the handler ran, so any change the handler made to them
  // becomes the screen size.
  FLive.ScreenWidth = screenWidth;
  FLive.ScreenHeight = screenHeight;
}

void TCustomPlayer::Stop(bool wait) {
  StopPlayback(wait);
  // Options given after an open wait for the next one, unless the host ends
  // the playback itself.
  if (FFLoader().LibsLoaded(AllLibraries)) FOptions.Init();
}

// Accepts sws_flags only in 1..INT_MAX. A zero, negative or missing value keeps the previous
// FSwsFlags, which starts at 4.
void TCustomPlayer::ReadSwsFlags() {
  if (!FOptions.ScalerOptions()) FOptions.Init();
  int64_t flags = 0;
  if (FOptions.ScalerOptions() && lav::av_opt_get_int(FOptions.ScalerOptions(), "sws_flags", 0, &flags) >= 0 &&
      flags > 0 && flags <= INT_MAX)
    FSwsFlags = static_cast<int>(flags);
}

void TCustomPlayer::StopPlayback(bool wait) {
  std::shared_ptr<TPlayback> playback;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    if (FOpening) {
      // The open is still in progress (this runs inside its wait): make the
      // library's blocking calls give up.
      FOpening->Interrupt();
      return;
    }
    playback = FPlayback;
  }
  // A paused playback is resumed before the quit request is queued.
  if (playback) {
    if (playback->Paused()) Resume();
    FPlayerEvents.Push(TPlayerEvent{peQuit});
  }
  // Without wait the quit is only queued; the play thread closes the playback later.
  if (!wait) return;
  int attempts = 0;
  const auto playThreadDone = [this] { return FPlayThreadDone.IsSet(); };
  // Each round waits 100 ms, then tries the state lock for up to 20 more slices of 5 ms. The lock
  // is released at the end of the round.
  while (FPlayThread.joinable() && !WaitPumping(playThreadDone, 100)) {
    // The play thread holds the state lock for one event at a time; a close
    // that hangs holds it longer.
    std::unique_lock<std::mutex> lock(FStateLock, std::try_to_lock);
    for (int tries = 0; !lock.owns_lock() && tries < 20 && !playThreadDone(); ++tries) {
      WaitPumping(playThreadDone, 5);
      lock.try_lock();
    }
    // No lock, or the playback is already closed: keep waiting for the play thread.
    if (!lock.owns_lock() || !FPlayback) continue;
    FPlayerEvents.Push(TPlayerEvent{peQuit});
    ++attempts;
    // The play thread did not get to the quit request: a read that hangs on
    // the network keeps its close waiting. Close here, under the lock, so
    // the play thread finds the playback gone.
    if ((attempts > 10 && FPlayback->ReaderInRead()) || attempts > 20) ClosePlayback();
  }
  WaitForPlayThread();
  // The play thread's final ChangeState(psStop) queued a stop for the event thread, so it finishes
  // on its own.
  WaitPumping([this] { return FEventThreadFinished.load(); });
  StopEventThread();
}

void TCustomPlayer::WaitForPlayThread() {
  if (!FPlayThread.joinable()) return;
  WaitPumping([this] { return FPlayThreadDone.IsSet(); });
  FPlayThread.join();
}

// A current playback keeps the parked one, since the decoder may now describe the new input.
void TCustomPlayer::ReleaseFinished() {
  std::shared_ptr<TPlayback> finished;
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    if (FPlayback) return;
    finished = std::move(FFinished);
  }
  // The decoder drops the input before finished goes out of scope and releases the closed
  // playback.
  if (FFLoader().LibsLoaded(DecoderLibraries)) FDecoder.SetFormatContext(nullptr);
}

void TCustomPlayer::Pause() {
  std::shared_ptr<TPlayback> playback = CurrentPlayback();
  // Does nothing when already paused; ChangeState then queues psPause for OnState.
  if (!playback || playback->Paused()) return;
  playback->TogglePause();
  ChangeState(psPause);
}

void TCustomPlayer::Resume() {
  std::shared_ptr<TPlayback> playback = CurrentPlayback();
  if (!playback || !playback->Paused()) return;
  playback->TogglePause();
  ChangeState(psResume);
}

void TCustomPlayer::Seek(int64_t position, TSeekFlags flags, bool wait) {
  std::shared_ptr<TPlayback> playback = CurrentPlayback();
  // A position of AV_NOPTS_VALUE is ignored.
  if (!playback || position == AV_NOPTS_VALUE) return;
  int64_t target = position;
  // Time seeks are clamped to the duration and shifted by the start time; byte seeks pass
  // unchanged.
  if (!flags.Contains(sfByte)) {
    if (playback->Duration() > 0) target = std::min(target, playback->Duration());
    if (playback->StartTime() != 0) {
      target += playback->StartTime();
      // Half a frame earlier, so that the first picture itself is found.
      if (position == 0) target -= std::llround(playback->FrameDuration() * AV_TIME_BASE / 2);
    }
  }
  playback->RequestSeek(target, 0, static_cast<int>(flags.ToBits()));
  if (wait) playback->WaitSeek();
}

TBitmap& TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrame(pts);
}

TBitmap& TCustomPlayer::CurrentFrame(int64_t& pts) {
  // The bitmap belongs to FFrameConverter and is overwritten by the next call.
  TBitmap& bitmap = FFrameConverter.Bitmap();
  pts = -1;
  std::shared_ptr<TPlayback> playback = CurrentPlayback();
  if (!playback || !playback->HasVideo()) {
    bitmap.SetSize(0, 0);
    return bitmap;
  }
  AVFramePtr picture;
  double seconds = 0.0;
  // Nothing shown yet: a zero-filled bitmap of the video's size, with pts left at -1.
  if (!playback->LastShownPicture(picture, seconds)) {
    bitmap.SetSize(playback->VideoWidth(), playback->VideoHeight());
    std::fill(bitmap.Bits(), bitmap.Bits() + bitmap.SizeInBytes(), 0);
    return bitmap;
  }
  // Relative to the file's start. Example: 2.5 s shown and a start of 1,000,000 µs give 1,500,000.
  pts = std::llround(seconds * AV_TIME_BASE) - playback->StartTime();
  if (!FFrameConverter.PictureToBitmap(TPicture::FromFrame(picture.get()), static_cast<AVPixelFormat>(picture->format),
                                       true, picture->height, picture->width))
    bitmap.SetSize(0, 0);
  return bitmap;
}

void TCustomPlayer::UpdateScreenPosition() {
  // The redraw runs on the play thread, under the state lock.
  if (CurrentPlayback()) FPlayerEvents.Push(TPlayerEvent{peRedraw});
}

bool TCustomPlayer::Refilter(bool wait) {
  std::shared_ptr<TPlayback> playback = CurrentPlayback();
  if (!playback || !playback->CanRefilter()) return false;
  // The ticket lets WaitRefilter wait for this request rather than an earlier one.
  const uint64_t ticket = playback->RequestRefilter();
  FPlayerEvents.Push(TPlayerEvent{peRefilter});
  if (wait) playback->WaitRefilter(ticket);
  return true;
}

void TCustomPlayer::SetAspectRatio(float value) {
  // Setting the same ratio again queues no redraw.
  if (value == FLive.AspectRatio) return;
  FLive.AspectRatio = value;
  if (CurrentPlayback()) FPlayerEvents.Push(TPlayerEvent{peRedraw});
}

void TCustomPlayer::SetAudioVolume(TAudioVolume value) { FLive.Volume = std::clamp(value, 0, SDL_MIX_MAXVOLUME); }

void TCustomPlayer::PlayThread() {
  // An exception is logged as fatal and still ends in the close below.
  try {
    HandlePlayerEvents();
  } catch (const std::exception& e) {
    Log(llFatal, std::string("PlayThread Exception: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> guard(FStateLock);
    ClosePlayback();
  }
  // The done signal comes last, after psStop is queued, so a joined play thread has always
  // reported its stop.
  FSdl.SDL_TLSCleanup();  // see the read thread
  ChangeState(psStop);
  FPlayThreadDone.Set();
}

void TCustomPlayer::HandlePlayerEvents() {
  for (;;) {
    TPlayerEvent event;
    // The 100 ms timeout lets the loop notice a close done by StopPlayback even when no event
    // arrives.
    const bool arrived = FPlayerEvents.Wait(event, std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(FStateLock);
    if (!FPlayback) return;  // closed by Stop
    if (!arrived) continue;
    switch (event.Kind) {
      case peQuit:
        return;
      case peRefresh:
        FPlayback->Refresh();
        break;
      case peRedraw:
        FPlayback->Redraw();
        break;
      case peResize:
        FPlayback->Resize(event.Width, event.Height);
        break;
      case peRefilter:
        FPlayback->Refilter();
        break;
    }
  }
}

// Holding the state lock.
void TCustomPlayer::ClosePlayback() {
  // The closed playback is parked in FFinished rather than destroyed; ReleaseFinished frees it.
  if (!FPlayback) return;
  FPlayback->Close();
  FFinished = std::move(FPlayback);
  if (FAudioStarted) StopSdlAudio(FSdl);
  FAudioStarted = false;
  FCurrentPTS = -1;
}

void TCustomPlayer::ChangeState(TPlayState state) {
  FState = state;
  // With OnState, a queued psStop ends the event thread once delivered. Without it, only psStop
  // queues rkStopThread, so the thread still ends.
  if (OnState)
    FRing.Put(rkState, state);
  else if (state == psStop)
    FRing.Put(rkStopThread, 0);
}

void TCustomPlayer::QueuePosition(int64_t position) {
  // Positions are queued only while a handler is assigned.
  if (OnPosition) FRing.Put(rkPosition, position);
}

void TCustomPlayer::StartEventThread() {
  // A thread left from the last playback is ended first; the flags are reset before the new one
  // starts.
  StopEventThread();
  FEventThreadTerminated = false;
  FEventThreadFinished = false;
  FEventThread = std::thread([this] { EventThread(); });
}

void TCustomPlayer::StopEventThread() {
  if (!FEventThread.joinable()) return;
  // The thread checks the flag between ring reads, which wait at most 100 ms.
  FEventThreadTerminated = true;
  WaitPumping([this] { return FEventThreadFinished.load(); });
  FEventThread.join();
}

void TCustomPlayer::EventThread() {
  const auto deliver = [this](const std::function<void()>& handler, const char* what) {
    // Handler exceptions are logged and do not end the thread; while destroying, nothing is
    // delivered.
    if (FDestroying) return;
    try {
      Dispatch(handler);
    } catch (const std::exception& e) {
      Log(llError, StrFormat("Error occurs %s: %s", what, e.what()));
    }
  };
  bool stopDelivered = false;
  while (!FEventThreadTerminated) {
    const TRingEvent event = FRing.Get();
    if (event.Kind == rkNone) {
      FRing.WaitNotEmpty(std::chrono::milliseconds(100));
      continue;
    }
    if (event.Kind == rkStopThread) break;
    if (event.Kind == rkPosition) {
      deliver([&] { if (OnPosition) OnPosition(this, event.Value); }, "OnPosition");
      continue;
    }
    const TPlayState state = static_cast<TPlayState>(event.Value);
    deliver([&] { if (OnState) OnState(this, state); }, "OnState");
    if (state == psStop) {
      stopDelivered = true;
      break;
    }
  }
  // Ended by termination or rkStopThread: the host still gets one psStop, unless the player is
  // being destroyed.
  if (!stopDelivered) deliver([&] { if (OnState) OnState(this, psStop); }, "OnState");
  FEventThreadFinished = true;
}

void TCustomPlayer::BeforeFindStreamInfo(AVFormatContext* context) {
  // Called while the playback opens; an exception from the handler is logged and the open goes on.
  if (FDestroying || !OnBeforeFindStreamInfo) return;
  try {
    Dispatch([&] { if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(this, context); });
  } catch (const std::exception& e) {
    Log(llError, StrFormat("Error occurs OnBeforeFindStreamInfo: %s", e.what()));
  }
}

bool TCustomPlayer::WantsPictureHooks() {
  // A hook runs only when both its flag and its handler are set.
  return !FDestroying && ((FVideoHook && OnVideoHook) || (FFrameHook && OnFrameHook));
}

void TCustomPlayer::RunVideoHook(AVFrame* picture, int64_t pts) {
  if (FDestroying || !FVideoHook || !OnVideoHook) return;
  // Serializes the single FHookConverter bitmap across calls.
  std::lock_guard<std::mutex> guard(FHookLock);
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  const TPicture planes = TPicture::FromFrame(picture);
  if (!FHookConverter.PictureToBitmap(planes, format, true, picture->height, picture->width)) {
    Log(llError, FHookConverter.LastError());
    return;
  }
  // The handler may clear update to leave the frame untouched; after an exception the frame also
  // stays as decoded.
  bool update = true;
  try {
    OnVideoHook(this, &FHookConverter.Bitmap(), pts, update);
  } catch (const std::exception& e) {
    Log(llError, std::string("Error occurs OnVideoHook: ") + e.what());
    return;
  }
  if (!update) return;
  // The edited bitmap is written back, and converted into the frame's planes only when a
  // conversion was needed on the way in.
  FHookConverter.CopyFromBitmap();
  if (FHookConverter.CurrentIsConverted() &&
      !FHookConverter.BitmapToPicture(planes, format, picture->height, picture->width))
    Log(llError, FHookConverter.LastError());
}

void TCustomPlayer::RunFrameHook(AVFrame* picture, int64_t pts) {
  if (FDestroying || !FFrameHook || !OnFrameHook) return;
  TAVPicture planes;
  // Only the plane pointers are copied, so the handler works on the frame's own memory for its
  // first three planes.
  for (int i = 0; i < 3; ++i) {
    planes.data[i] = picture->data[i];
    planes.linesize[i] = picture->linesize[i];
  }
  try {
    OnFrameHook(this, &planes, static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, pts);
  } catch (const std::exception& e) {
    Log(llError, std::string("Error occurs OnFrameHook: ") + e.what());
  }
}

void TCustomPlayer::RunAudioHook(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels) {
  if (FDestroying || !FAudioHook || !OnAudioHook) return;
  try {
    // An exception from the handler is logged and the audio goes on.
    OnAudioHook(this, pts, samples, size, sampleRate, channels);
  } catch (const std::exception& e) {
    Log(llError, std::string("Error occurs OnAudioHook: ") + e.what());
  }
}
