#pragma once
// One playback of a player: the read thread fills packet queues, the video
// thread decodes through a filter graph into a small picture queue, the
// subtitle thread decodes bitmap subtitles for the pictures, the audio
// device's callback decodes and mixes sound, and the player's play thread
// refreshes the display on the refresh thread's ticks. Sound is the master
// clock; without sound an external clock paced by the wall clock is.
//
// The playback owns every thread it starts and joins them in Close().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AVPtr.h"
#include "FFLog.h"
#include "FFPlay/AudioSync.h"
#include "FFPlay/Clock.h"
#include "FFPlay/PacketQueue.h"
#include "FFPlay/PlayerEvents.h"
#include "FFPlay/PlayerTypes.h"
#include "FFPlay/Subtitles.h"
#include "VideoSurface.h"
#include "libsdl.h"

// What a playback asks of its player.
class TPlaybackHost {
public:
  virtual ~TPlaybackHost() = default;
  virtual void Log(TLogLevel level, const std::string& text) = 0;
  // The reason an open failed, for the player's LastErrMsg (also logged).
  virtual void SetOpenError(const std::string& text) = 0;
  virtual void ChangeState(TPlayState state) = 0;
  virtual void QueuePosition(int64_t position) = 0;
  virtual void BeforeFindStreamInfo(AVFormatContext* context) = 0;
  // Hooks; they run on the decoding threads and may change the picture.
  virtual bool WantsPictureHooks() = 0;
  virtual void RunVideoHook(AVFrame* picture, int64_t pts) = 0;
  virtual void RunFrameHook(AVFrame* picture, int64_t pts) = 0;
  virtual void RunAudioHook(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels) = 0;
  virtual void PushPlayerEvent(TPlayerEvent event) = 0;
  virtual void SetCurrentPTS(int64_t position) = 0;
};

// What the player fixes for one playback when it opens.
struct TPlaybackSettings {
  std::string FileName;
  bool StartPaused = false;
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  std::string VideoFilters;
  int SwsFlags = 4;
  int TimeoutMs = 30000;
  TVideoSurface* Surface = nullptr;
  const TSdlApi* Sdl = nullptr;
  // Copies of the player's options at the open: the player resets its own
  // set right after.
  AVDictionaryPtr FormatOptions;
  AVDictionaryPtr CodecOptions;
};

// Values the host changes while a playback runs.
struct TPlaybackLive {
  std::atomic<int> Volume{128};
  std::atomic<bool> Mute{false};
  std::atomic<float> AspectRatio{0.0f};
  std::atomic<int> ScreenWidth{0};
  std::atomic<int> ScreenHeight{0};
};

class TNativeFilterSet;
// The picture path's filter graph, rebuilt whenever the decoded size or
// format changes.
struct TVideoFilter {
  TVideoFilter();
  ~TVideoFilter();
  AVFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  std::unique_ptr<TNativeFilterSet> Natives;
};

enum TShowMode : uint8_t { smNone, smVideo, smWaves };

struct TPictureSlot {
  AVFramePtr Frame;  // YUV 4:2:0 at an even size
  // The decoded picture Frame was filtered from, kept only when there are
  // filters to run it through again (Refilter).
  AVFramePtr Source;
  double Pts = 0.0;
  int64_t Pos = -1;
  int Serial = 0;
  bool Skip = false;
  bool SubtitleBlended = false;  // the due subtitle is in Frame already
};

struct TAudioParams {
  int SampleRate = 0;
  TChannelLayout Layout;
  AVSampleFormat Format = AV_SAMPLE_FMT_S16;
  int Channels() const { return Layout.get().nb_channels; }
  int FrameSize() const { return Channels() * lav::av_get_bytes_per_sample(Format); }
  int BytesPerSecond() const { return SampleRate * FrameSize(); }
};

class TPlayback {
public:
  static constexpr int PictureSlots = 4;
  static constexpr int MaxQueuedPictures = 2;
  static constexpr int SampleArraySize = 524288;
  static constexpr int MaxSubtitlePictures = 4;

  TPlayback(TPlaybackHost& host, TPlaybackLive& live, TPlaybackSettings settings);
  ~TPlayback();
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  // Starts the read thread and waits (running main-thread calls) until the
  // input is open; false with the reason given to the host.
  bool Open();
  // Stops every thread and releases everything; safe to call again.
  void Close();
  // After the host saw the file open: the play thread runs, pictures and
  // refresh ticks may flow.
  void StartRefresh();
  // Asks a pending open or a blocked read to give up.
  void Interrupt();

  // Play thread.
  void Refresh();
  void Redraw();
  void Resize(int width, int height);

  void TogglePause();
  bool Paused() const { return FPaused; }
  // Seek request; position in the stream's microseconds (bytes with
  // AVSEEK_FLAG_BYTE). Ignored while a seek is pending.
  void RequestSeek(int64_t position, int64_t relative, int flags);
  // Waits, running main-thread calls, until a requested seek is done and
  // its picture shown.
  void WaitSeek();

  // Copies the picture last shown; false when there is none.
  bool LastShownPicture(AVFramePtr& picture, double& pts);

  // Filters with live values change a standing picture only when it goes
  // through them again. Any thread: true while paused or after the last
  // picture, with filters to run. RequestRefilter returns the ticket that
  // RefilterDone reports handled, whether the picture was redone or the
  // playback moved on meanwhile.
  bool CanRefilter() const;
  uint64_t RequestRefilter();
  bool RefilterDone(uint64_t ticket) const { return FRefilterDone >= ticket || FClosed; }
  // Waits, running main-thread calls, until the ticket was handled.
  void WaitRefilter(uint64_t ticket);
  // Play thread: runs the picture shown through a fresh copy of the filters
  // and shows it again.
  void Refilter();

  AVFormatContext* FormatContext() const { return FFormat.get(); }
  int64_t Duration() const { return FDuration; }
  int64_t StartTime() const { return FStartTime; }
  bool IsImage2() const { return FIsImage2; }
  bool HasVideo() const { return FVideoStream >= 0; }
  bool HasAudio() const { return FAudioStream >= 0; }
  bool HasSubtitles() const { return FSubtitleStream >= 0; }
  double FrameDuration() const { return FFrameDuration; }
  int VideoWidth() const;
  int VideoHeight() const;
  bool ReaderInRead() const { return FReaderInRead; }
  bool Seeking() const { return FSeekReq; }
  const std::string& AudioDriverName() const { return FAudioDriverName; }

  // For the audio device's callback.
  void FillAudio(uint8_t* stream, int length);

private:
  // After a queue was aborted: the threads waiting for room see it.
  void WakeDecodingThreads();

  // Reading (ReadThread.cpp).
  void ReadThread();
  bool OpenInput();
  void ReadLoop();
  void ExecuteSeek();
  bool QueuesFull() const;
  void HandleReadError(int ret);
  void ReportSourcePauseFailure(const char* what, int ret);
  void FinishReading(bool failed);
  bool OpenStreamComponent(int index);
  void CloseStreamComponents();
  static int InterruptCallback(void* opaque);
  bool IsRealtime() const;

  // Sound (AudioOutput.cpp).
  bool OpenAudioDevice(const AVChannelLayout& wantedLayout, int wantedRate);
  int DecodeAudioFrame();
  int ReceiveAudioFrame();
  int ResampleAudioFrame(int wantedSamples);
  int SynchronizeAudio(int samples, int sampleRate);
  void MixAudio(uint8_t* stream, const uint8_t* source, int length);
  void StoreSamples(const uint8_t* data, int size);
  static void AudioCallback(void* opaque, uint8_t* stream, int length);

  // Pictures (VideoDecoder.cpp).
  void VideoThread();
  int GetVideoFrame(AVFrame* frame);
  int ConfigureVideoFilters(TVideoFilter& filter, const AVFrame* frame, bool announce = true);
  int FilterVideoFrame(TVideoFilter& filter, AVFrame* frame);
  int PushIntoFilter(TVideoFilter& filter, AVFrame* frame);
  bool DropEarly(const AVFrame* frame);
  // Before the picture at the seek's time: kept aside, not shown.
  bool BeforeSeekTarget(AVFrame* frame);
  bool QueuePicture(AVFramePtr picture, double pts, int64_t pos, int serial, const AVFrame* source);
  void RunPictureHooks(AVFrame* picture, double pts);
  // The source picture through a graph of its own; null when the graph
  // gave nothing for it (the reason is logged).
  AVFramePtr FilterAgain(AVFramePtr source);
  void FlushPictures();

  // Subtitles (SubtitleDecoder.cpp).
  void SubtitleThread();
  void DropSubtitlePictures();
  void BlendDueSubtitle(TPictureSlot& slot);

  // Display (Display.cpp).
  void ShowPicture(const AVFrame* picture);
  bool DisplayNextPicture(bool& lateDrop);
  void ReportPosition();
  void DrawWaves();
  void UpdateVideoTime(double pts, int64_t pos, int serial);
  double TargetDelay(double delay);
  void AdjustExternalClockSpeed();
  TSurfaceSize DisplaySize(const AVFrame* picture) const;
  TSurfaceRect DisplayRect(const AVFrame* picture) const;
  void PollSurfaceSize();

  void RefilterShownPicture();

  // After a paused seek: no picture is coming that the seek would show.
  bool SeekShowsNoPicture() const;

  // Paused, and no picture is wanted before the pause ends.
  bool HeldByPause() const { return FPaused && FPausedSeek == 0 && FFirstFrames == 0; }

  // Clocks.
  double MasterClock() const;
  bool AudioIsMaster() const { return FAudioStream >= 0; }

  TPlaybackHost& FHost;
  TPlaybackLive& FLive;
  TPlaybackSettings FSettings;
  const TSdlApi& FSdl;

  // Input.
  AVFormatInputPtr FFormat;
  std::atomic<int> FOpenStatus{0};
  std::atomic<bool> FAbortRequest{false};
  std::atomic<int64_t> FInterruptStart{INT64_MAX};
  std::atomic<bool> FReaderInRead{false};
  bool FIsImage2 = false;
  bool FIsCapture = false;
  bool FRealtime = false;
  int64_t FStartTime = 0;
  int64_t FDuration = -1;
  int64_t FAudioDuration = -1;
  double FMaxFrameDuration = 3600.0;
  double FFrameDuration = 0.04;
  bool FEofLogged = false;
  bool FErrorLogged = false;
  std::atomic<bool> FEof{false};
  std::atomic<bool> FEndReached{false};
  // Live sources are read as fast as they come: no byte limit on the queues.
  bool FInfiniteBuffer = false;
  bool FLastPaused = false;
  std::atomic<int> FReadPauseReturn{0};
  std::mutex FWaitLock;
  std::condition_variable FContinueRead;

  // Streams.
  int FAudioStream = -1;
  int FVideoStream = -1;
  AVCodecContextPtr FAudioCodec;
  AVCodecContextPtr FVideoCodec;
  TPacketQueue FAudioQueue;
  TPacketQueue FVideoQueue;
  int FSubtitleStream = -1;
  AVCodecContextPtr FSubtitleCodec;
  TPacketQueue FSubtitleQueue;

  // Pause and seek.
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FSeekReq{false};
  std::atomic<int64_t> FSeekPos{0};
  std::atomic<int64_t> FSeekRel{0};
  std::atomic<int> FSeekFlags{0};
  std::atomic<bool> FAfterSeek{false};
  std::atomic<bool> FFlushSeen{false};
  std::atomic<int> FPausedSeek{0};
  // Where the last seek asked to be, in seconds of the streams' clock;
  // NoClock for a seek by bytes. A seek lands on the key picture at or
  // before the time: each decoder, meeting the seek's flush, takes this as
  // the time before which it leaves out what it decodes, so that the
  // picture shown (and taken by a cut) is the one at the asked time however
  // far apart the key pictures are.
  std::atomic<double> FSeekTargetSec{NoClock};
  std::atomic<int> FFirstFrames{0};
  std::atomic<bool> FForceRefresh{false};
  std::atomic<bool> FRefreshPending{false};
  std::atomic<uint64_t> FRefilterAsked{0};
  std::atomic<uint64_t> FRefilterDone{0};
  TSignal FSeekDone{true};
  TSignal FFirstPictureAfterSeek{true};
  TSignal FPlayStarted;

  // Sound. The device's callback runs under FAudioLock: SDL's own locking
  // orders it after the open and before the close, but so that every
  // thread (and the thread checker) can see that, the sound state is set
  // up and torn down under the same lock.
  std::mutex FAudioLock;
  SDL_AudioDeviceID FAudioDevice = 0;
  std::string FAudioDriverName;
  TAudioParams FHwParams;
  TAudioParams FSourceParams;
  int FAudioHwBufSize = 0;
  SwrContextPtr FResampler;
  AVFramePtr FAudioFrame;
  std::vector<uint8_t> FResampleBuffer;
  std::vector<uint8_t> FSilence;
  const uint8_t* FAudioBuf = nullptr;
  int FAudioBufSize = 0;
  int FAudioBufIndex = 0;
  std::atomic<int> FAudioWriteBufSize{0};
  double FAudioClock = 0.0;  // end of the last decoded buffer; callback thread
  bool FAudioDrained = false;
  int FAudioPktSerial = 0;
  int FAudioClockSerial = -1;  // the serial FAudioClock belongs to
  double FAudioDropBefore = NoClock;  // callback thread: FSeekTargetSec of the last flush, until reached
  TClock FAudioClockT;
  TAudioSync FAudioSync;
  std::atomic<double> FAudioCallbackTime{0.0};
  std::mutex FSampleLock;
  std::vector<int16_t> FSampleArray;
  int FSampleArrayIndex = 0;
  int FLastIStart = 0;

  // Pictures.
  std::mutex FPictLock;
  std::condition_variable FPictCond;
  TPictureSlot FSlots[PictureSlots];
  int FPictRead = 0;
  int FPictWrite = 0;
  int FPictSize = 0;
  int FLastShown = -1;
  double FVideoClock = 0.0;  // prediction for pictures without time; video thread
  TClock FVideoClockT;
  double FFrameTimer = 0.0;
  double FFrameLastPts = NoClock;
  double FFrameLastDuration = 0.0;
  double FFrameLastDroppedPts = NoClock;
  int64_t FFrameLastDroppedPos = -1;
  double FFrameLastFilterDelay = 0.0;
  int FEarlyDrops = 0;
  int FLateDrops = 0;
  // Written by the video thread; a caller waiting for a paused seek reads them.
  std::atomic<bool> FVideoDrained{false};
  std::atomic<bool> FVideoThreadEnded{false};
  int FVideoPktSerial = 0;
  // Video thread: FSeekTargetSec of the last flush until a picture reaches
  // it, and the last picture left out before it, shown instead when the
  // file ends first (a seek to its very end).
  double FVideoDropBefore = NoClock;
  AVFramePtr FVideoHeldBack;

  // Decoded subtitles waiting for their time.
  std::mutex FSubLock;
  std::condition_variable FSubCond;
  std::deque<std::unique_ptr<TSubtitlePicture>> FSubPictures;

  // External clock.
  TClock FExternalClock;

  // Display; play thread.
  TShowMode FShowMode = smNone;
  int FWidth = 0;
  int FHeight = 0;
  TSurfaceSize FSeenSurfaceSize;
  TSurfaceRect FLastRect;
  SwsContextPtr FDisplayScaler;
  TBitmap FDisplayBitmap;
  int64_t FLastReported = AV_NOPTS_VALUE;
  int FReportSerial = -1;
  bool FEndNotified = false;

  std::thread FReadThread;
  std::thread FVideoThread;
  std::thread FSubtitleThread;
  std::thread FRefreshThread;
  std::atomic<bool> FClosed{false};
};
