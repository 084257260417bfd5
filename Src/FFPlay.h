#pragma once
// The player component: plays one media file or URL into a host's surface
// with sound through the player's own audio device, and reports positions
// and states to the host in the main thread. Several players may play at
// once in one process; each has its own threads, device and events.
//
// Without a surface a player plays sound only.
//
// Assign the event handlers and hooks before Open: the player's threads
// read them while a file plays.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FFBaseComponent.h"
#include "FFDecode.h"
#include "FFLog.h"
#include "FFPlay/EventRing.h"
#include "FFPlay/Playback.h"
#include "FFPlay/PlayerEvents.h"
#include "FFPlay/PlayerTypes.h"
#include "FFUtils/FormatConverter.h"
#include "VideoSurface.h"
#include "libsdl.h"

class TCustomPlayer : public TFFBaseComponent {
public:
  TCustomPlayer();
  ~TCustomPlayer() override;
  TCustomPlayer(const TCustomPlayer&) = delete;
  TCustomPlayer& operator=(const TCustomPlayer&) = delete;

  // Loads the media libraries from the folder and, with withSDL, SDL too.
  bool LoadAVLib(const std::string& libraryFolder, bool withSDL = true);
  // Binds the process's SDL library; every player shares the first one loaded.
  bool LoadSDL(const std::string& folder, const std::string& fileName = SDLLibraryFileName);
  bool AVLibLoaded() const;
  bool SDLLoaded() const;

  // Plays the file into the surface (sound only without one), starting
  // paused on the first picture when asked.
  bool Open(const std::string& fileName, TVideoSurface* surface, bool paused = false);
  // Ends the playback; the option set starts again from its defaults.
  void Stop(bool wait);
  void Pause();
  void Resume();
  // Microseconds from the file's start (bytes with sfByte). With wait, until
  // the seek was done and its first picture is there.
  void Seek(int64_t position, TSeekFlags flags = TSeekFlags{}, bool wait = false);
  // The picture last shown, in the player's bitmap (0 x 0 without one).
  TBitmap& CurrentFrame();
  TBitmap& CurrentFrame(int64_t& pts);
  // Shows the last picture again (after the host moved the surface).
  void UpdateScreenPosition();
  // While paused or after the last picture: runs the picture shown through
  // the video filters again, so that it shows the values their live
  // variables hold now (playing on, the next picture does that by itself).
  // With wait, until that picture is on the surface. False when there is
  // nothing to redo: nothing open, playing on, or no filters.
  bool Refilter(bool wait = false);

  float AspectRatio() const { return FLive.AspectRatio; }
  void SetAspectRatio(float value);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver value) { FAudioDriver = value; }
  // Ignored: pictures always go to the host's surface.
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver value) { FVideoDriver = value; }
  TAudioVolume AudioVolume() const { return FLive.Volume; }
  void SetAudioVolume(TAudioVolume value);
  bool Mute() const { return FLive.Mute; }
  void SetMute(bool value) { FLive.Mute = value; }
  bool DisableAudio() const { return FDisableAudio; }
  void SetDisableAudio(bool value) { FDisableAudio = value; }
  bool DisableVideo() const { return FDisableVideo; }
  void SetDisableVideo(bool value) { FDisableVideo = value; }
  bool DisableDisplay() const { return FDisableDisplay; }
  void SetDisableDisplay(bool value) { FDisableDisplay = value; }
  int ScreenWidth() const { return FLive.ScreenWidth; }
  void SetScreenWidth(int value) { FLive.ScreenWidth = value; }
  int ScreenHeight() const { return FLive.ScreenHeight; }
  void SetScreenHeight(int value) { FLive.ScreenHeight = value; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
  bool VideoHook() const { return FVideoHook; }
  void SetVideoHook(bool value) { FVideoHook = value; }
  bool FrameHook() const { return FFrameHook; }
  void SetFrameHook(bool value) { FFrameHook = value; }
  bool AudioHook() const { return FAudioHook; }
  void SetAudioHook(bool value) { FAudioHook = value; }
  const std::string& VideoFilters() const { return FVideoFilters; }
  void SetVideoFilters(const std::string& value) { FVideoFilters = value; }
  // The scaler flags of the last open, read from its "sws_flags" option
  // (Options().RouteOption("sws_flags", ...) before Open).
  int SwsFlags() const { return FSwsFlags; }

  const std::string& FileName() const { return FFileName; }
  TVideoSurface* ScreenHandle() const { return FSurface; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  TPlayState State() const { return FState; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  bool WithSDL() const { return FWithSDL; }
  TFFDecoder& Decoder() { return FDecoder; }
  TFFOptions& Options() { return FOptions; }
  // The SDL entry points the player calls; a copy of the shared ones.
  TSdlApi& SdlApi() { return FSdl; }

  TFileOpenEvent OnFileOpen;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;
  TVideoHookEvent OnVideoHook;
  TFrameHookEvent OnFrameHook;
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

private:
  // What the playback's threads ask of the player. A member rather than a
  // base: its dispatch stays intact while the player's destructor runs and
  // still waits for those threads.
  class THostLink : public TPlaybackHost {
  public:
    explicit THostLink(TCustomPlayer& player) : FPlayer(player) {}
    void Log(TLogLevel level, const std::string& text) override { FPlayer.Log(level, text); }
    void SetOpenError(const std::string& text) override { FPlayer.SetError(text, true); }
    void ChangeState(TPlayState state) override { FPlayer.ChangeState(state); }
    void QueuePosition(int64_t position) override { FPlayer.QueuePosition(position); }
    void BeforeFindStreamInfo(AVFormatContext* context) override { FPlayer.BeforeFindStreamInfo(context); }
    bool WantsPictureHooks() override { return FPlayer.WantsPictureHooks(); }
    void RunVideoHook(AVFrame* picture, int64_t pts) override { FPlayer.RunVideoHook(picture, pts); }
    void RunFrameHook(AVFrame* picture, int64_t pts) override { FPlayer.RunFrameHook(picture, pts); }
    void RunAudioHook(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels) override {
      FPlayer.RunAudioHook(pts, samples, size, sampleRate, channels);
    }
    void PushPlayerEvent(TPlayerEvent event) override { FPlayer.FPlayerEvents.Push(event); }
    void SetCurrentPTS(int64_t position) override { FPlayer.FCurrentPTS = position; }

  private:
    TCustomPlayer& FPlayer;
  };

  void Log(TLogLevel level, const std::string& text);
  void ChangeState(TPlayState state);
  void QueuePosition(int64_t position);
  void BeforeFindStreamInfo(AVFormatContext* context);
  bool WantsPictureHooks();
  void RunVideoHook(AVFrame* picture, int64_t pts);
  void RunFrameHook(AVFrame* picture, int64_t pts);
  void RunAudioHook(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels);

  void SetError(const std::string& text, bool store);
  // Runs the handler in the main thread when asked to, else right here.
  void Dispatch(const std::function<void()>& handler);
  void NotifyFileOpen(TPlayback& playback);
  std::shared_ptr<TPlayback> CurrentPlayback();

  void StopPlayback(bool wait);
  void ReadSwsFlags();
  void PlayThread();
  void HandlePlayerEvents();
  void ClosePlayback();
  void EventThread();
  void StartEventThread();
  void StopEventThread();
  void WaitForPlayThread();
  void ReleaseFinished();

  TFFDecoder FDecoder;
  TFFOptions FOptions;
  TFormatConverter FFrameConverter;
  TFormatConverter FHookConverter;
  TSdlApi FSdl;
  bool FSdlBound = false;
  bool FWithSDL = true;

  TPlaybackLive FLive;
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  bool FDisableAudio = false;
  bool FDisableVideo = false;
  bool FDisableDisplay = false;
  bool FTriggerEventInMainThread = true;
  std::atomic<bool> FVideoHook{false};
  std::atomic<bool> FFrameHook{false};
  std::atomic<bool> FAudioHook{false};
  std::string FVideoFilters;
  int FSwsFlags = 4;

  std::string FFileName;
  TVideoSurface* FSurface = nullptr;
  std::string FLastErrMsg;
  std::atomic<TPlayState> FState{psStop};
  std::atomic<int64_t> FCurrentPTS{-1};

  // Held by the play thread while it handles one event, and by whoever
  // replaces or reads the playback.
  std::mutex FStateLock;
  std::shared_ptr<TPlayback> FPlayback;
  std::shared_ptr<TPlayback> FOpening;
  // Closed playbacks whose input the decoder may still describe; released
  // on the main thread once the decoder let go of it.
  std::shared_ptr<TPlayback> FFinished;
  bool FAudioStarted = false;

  TPlayerEventQueue FPlayerEvents;
  std::thread FPlayThread;
  TSignal FPlayThreadDone{true};

  TEventRing FRing;
  std::thread FEventThread;
  std::atomic<bool> FEventThreadTerminated{false};
  std::atomic<bool> FEventThreadFinished{true};
  std::mutex FHookLock;  // one hook bitmap for the video thread
  // Set first thing in the destructor: the host's handlers are no longer called.
  std::atomic<bool> FDestroying{false};
  THostLink FHostLink{*this};
};

class TFFPlayer : public TCustomPlayer {
public:
  TFFPlayer() = default;
};
