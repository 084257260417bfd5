#pragma once
// The conversion engine: a task as the option parser and the file opening
// have set it up, with the state of its run. The run itself (set-up of
// codecs and headers, the main loop, frame timing) works on these fields;
// the hooks and the preview are stages of their own (HookStage.h,
// PreviewStage.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bitmap.h"
#include "FFmpeg/ActiveSegment.h"
#include "FFUtils/FormatConverter.h"
#include "FFmpeg/CodecRegistry.h"
#include "FFmpeg/ConvertThread.h"
#include "FFmpeg/HookStage.h"
#include "FFmpeg/PauseGate.h"
#include "FFmpeg/PreviewStage.h"
#include "FFmpeg/RunState.h"
#include "FFmpeg/RunCounters.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"

// An event that stays set until it is reset; waiting on a set event returns
// at once.
class TManualResetEvent {
public:
  explicit TManualResetEvent(bool initiallySet) : FSet(initiallySet) {}
  TManualResetEvent(const TManualResetEvent&) = delete;
  TManualResetEvent& operator=(const TManualResetEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  bool IsSet() const;
  // True when the event was set within the time-out.
  bool WaitFor(std::chrono::milliseconds timeout) const;

private:
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FSet;
};

// The outcome of a step of the transcode set-up (TranscodeSetup.cpp): 0, or
// a negative code with its reason. A step fails either by raising (through
// RaiseTaskError) or by returning a failure, never both, and writes no
// LastError: the run (Transcode) alone turns a returned failure into its
// own, in one step.
struct TSetupResult {
  int Code = 0;
  std::string Reason;
  // The set-up logs the stream mapping, then the reason at error level, and
  // leaves the wording of the task's error to the run; otherwise the reason
  // is the task's error at once and nothing is mapped.
  bool AfterMapping = false;

  bool Failed() const { return Code < 0; }
  static TSetupResult Stop(int code, std::string reason) { return {code, std::move(reason), false}; }
  static TSetupResult AfterMap(int code, std::string reason) { return {code, std::move(reason), true}; }
};

class TCustomFFmpeg : public TCustomFFmpegOpt {
public:
  // Bytes of the subtitle encoding buffer, allocated on first use.
  static constexpr int SubtitleBufferSize = 1048576;

  TCustomFFmpeg();
  // Stops a worker still running, waits for it (serving the main thread's
  // synchronised calls on the main thread), joins the worker and the
  // terminate delivery thread, and releases everything. Called from the
  // task's own worker or delivery thread (a terminate handler freeing its
  // task) it does not wait for itself: that thread is handed to a reaper
  // that joins it once it has ended, and the thread touches the task no more
  // after the terminate link returns.
  ~TCustomFFmpeg() override;

  // Starts a run. Refused (nullptr) while running, after the end, or while
  // a terminate notice of a never-started task is being delivered. A task
  // without output or input file is terminated as failed at once (the
  // terminate link is called in the calling thread) and nullptr returned.
  // threaded: the worker, created suspended at the priority (the caller
  // calls Resume; the task owns and joins it). Not threaded: the whole run
  // in the calling thread, nullptr.
  TConvertThread* Start(bool threaded, TThreadPriority priority);
  // Running: Abort(wait). Never started: the terminate notice is delivered
  // from a thread of the engine's own (exactly once), and wait blocks until
  // that delivery has returned. After the end nothing happens (with wait,
  // an earlier delivery still in progress is waited for). Waits of the main
  // thread serve its synchronised calls. From the task's own worker (a
  // handler of the run), wait does not wait: the run ends once the handler
  // returns.
  void Stop(bool wait);
  // The stop request: the loop ends at its next test, blocking calls are
  // interrupted, the outputs still get their trailers. A suspended worker is
  // resumed. wait: until the worker has ended (not from the worker itself).
  void Abort(bool wait = false);
  // Holds the run between two steps of its loop until Resume: nothing is
  // read or written meanwhile, and the paused time counts towards neither
  // the stall watch nor the speed. A stop ends the pause. Any thread, also
  // before the start (the run then waits at its first step).
  void Pause() { FPause.Pause(); }
  void Resume() { FPause.Resume(); }
  bool Paused() const { return FPause.Paused(); }
  // The run waits in its pause now (not still finishing the step under way).
  bool HeldByPause() const { return FPause.Holding(); }
  // The worker of a threaded start (also after its end), or nullptr.
  TConvertThread* WorkerThread() const { return FRun.Worker(); }

  // Releases whatever the task owns: the records (see ReleaseRecords), the
  // subtitle buffer, the video statistics file and its name, and the codec
  // registries. A second call does nothing.
  void ReleaseAll();

  // The output streams the loop serves: all of them, or with a joined
  // output the JoinStreamCount streams of the current segment.
  int FirstActiveStream() const { return FSegment.First(); }
  int LastActiveStream() const { return FSegment.Last(); }

  bool Running() const { return FRun.Running(); }
  // The run began (set-up included): a stopped or failed task with it false
  // never converted anything.
  bool Started() const { return FRun.Started(); }
  bool Completed() const { return FRun.Completed(); }
  bool Terminated() const { return FRun.Terminated(); }
  bool Failed() const { return FRun.Failed(); }
  const std::string& FailMessage() const { return FRun.FailMessage(); }
  // What the run wants said even though it ended well (an output stream
  // that got no packet), one line each; empty otherwise.
  const std::string& Warnings() const { return FRun.Warnings(); }
  // The local files the outputs were left under (read after the end).
  const std::vector<std::string>& OutputsLeft() const { return FRun.OutputsLeft(); }

  // Least time between two progress reports; the component sets its
  // ProgressInterval (ms) × 1000 before each start.
  int64_t ProgressInterval() const { return FLinks.ProgressInterval(); }
  void SetProgressInterval(int64_t microseconds) { FLinks.SetProgressInterval(microseconds); }
  int64_t PreviewInterval() const { return FPreview.Interval(); }

  // The progress and terminate links (RunState.h); each may be empty.
  void SetProgressLink(TProgressLink link) { FLinks.SetProgress(std::move(link)); }
  void SetTerminateLink(TTerminateLink link) { FLinks.SetTerminate(std::move(link)); }
  void SetPreviewBitmapLink(TPreviewBitmapLink link) { FPreview.SetLink(std::move(link)); }
  // The hook links are read by the run thread without a lock: set them
  // before Start.
  void SetAudioInputHookLink(TAudioHookLink link) { FHooks.SetAudioInputHookLink(std::move(link)); }
  void SetAudioOutputHookLink(TAudioHookLink link) { FHooks.SetAudioOutputHookLink(std::move(link)); }
  void SetVideoInputHookLink(TVideoHookLink link) { FHooks.SetVideoInputHookLink(std::move(link)); }
  void SetVideoOutputHookLink(TVideoHookLink link) { FHooks.SetVideoOutputHookLink(std::move(link)); }
  void SetFrameInputHookLink(TFrameHookLink link) { FHooks.SetFrameInputHookLink(std::move(link)); }
  void SetFrameOutputHookLink(TFrameHookLink link) { FHooks.SetFrameOutputHookLink(std::move(link)); }

  // Bit 0 preview window, bit 1 preview bitmaps. Under DisplayLock, from any
  // thread, also while the task runs; clearing bit 0 frees the window, and
  // any call makes the next preview convert afresh.
  void SetDisplayFlags(uint8_t flags) { FPreview.SetDisplayFlags(flags); }
  uint8_t DisplayFlags() const { return FPreview.DisplayFlags(); }
  // The depth of the bitmaps of both converters (hook and preview): 8, 15,
  // 16, 24 or 32; another value raises EFFError "Invalid BitsPixel %d" and
  // keeps the depth. Before Start.
  void SetBitsPixel(int bits) {
    // The first raises for an invalid depth before anything changed.
    FHooks.SetBitsPixel(bits);
    FPreview.SetBitsPixel(bits);
  }
  int BitsPixel() const { return FHooks.BitsPixel(); }

  // Runs the task in the calling thread, from the set-up to the terminate
  // notice (Start(false, ...)). False when it cannot start (already running
  // or terminated); a task without inputs or outputs is terminated as failed
  // at once.
  bool RunInCallingThread();

private:
  // The engine's tests reach the steps below through their task class, the
  // one friend (tests/EngineTestTask.h); nothing else outside the engine
  // calls them.
  friend class TEngineTask;

  // Transcode set-up (TranscodeSetup.cpp) --------------------------------------
  // The first step of a run, once every input and output is open and every
  // graph is built: gives each output stream its codec parameters (copied
  // from the source for a stream copy, from the filter graph's sink for an
  // encoder), opens the two-pass statistics, the encoders and the decoders,
  // writes the output headers, logs the stream mapping and, when every
  // output is RTP, the session description. The first failure, whose reason
  // is logged after the mapping when it came after it.
  TSetupResult PrepareStreams();
  // Opens the decoder of a decoded input stream; every input stream gets its
  // timestamp prediction reset.
  TSetupResult OpenInputDecoder(int index);
  // The comma-separated times of "force_key_frames" in the encoder's time
  // base.
  void ParseForcedKeyFrames(const std::string& text, TOutputStream& ost, AVCodecContext* encCtx);
  // The session description of all outputs.
  void LogSdp();

  // Stream mapping (StreamMapping.cpp) -----------------------------------------
  // The output formats and the "Stream mapping:" lines.
  void LogStreamMapping();

  // Start and stop (Threads.cpp) ------------------------------------------------
  // The checks and the state change of a start: 1 started, 0 terminated at
  // once (no input or output), -1 refused. makeWorker runs with the change,
  // under the run state's lock.
  int BeginRun(const TRunState::TWorkerMaker& makeWorker = {});

  // Run (MainLoop.cpp; the end of a run in Termination.cpp) --------------------
  // The body of a run: Transcode, closing whatever codec is still open,
  // Cleanup and the terminate notice, each step guarded on its own.
  void Run();
  // Set-up, main loop, flushes, trailers, final report, codec closing.
  // Failures raise FFmpegException.
  void Transcode();
  // How the main loop ended: by a stop, by itself (no more output wanted,
  // no more input, an error), or by itself after a stall.
  enum TLoopEnd : int { leStopped, leByItself, leStalled };
  // timerStart moves on by the time the loop spent paused.
  TLoopEnd RunMainLoop(int64_t& timerStart);
  // One turn of the loop: the output stream furthest behind picks the input
  // to read. 0, AVERROR_EOF when nothing is left to read, or an error.
  int RunStep();
  // No stream is ready: those that waited for input get another chance, or
  // nothing is left (AVERROR_EOF).
  int RetryWaitingStreams();
  // The input a stream needs next (its graph's choice or its source);
  // nullptr when the graph needs none now.
  int InputWanted(TOutputStream& ost, TInputStream*& ist);
  int ReadInputFor(TOutputStream& ost, const TInputStream& ist);
  // Steps after the loop.
  void DrainDecoders();
  void WriteTrailers();
  // Created local files that got no packet, to go with the clean-up.
  void ListEmptyOutputs();
  // A stalled run that wrote nothing at all fails.
  void FailStallWithoutOutput();
  // The codecs the run closes itself leave the lists of open ones.
  void ForgetFinishedCodecs();
  // The trailers of RTP outputs, written also when the run fails.
  void WriteRtpTrailers();
  TOutputStream* PickOutputStream();
  bool OutputStillNeeded();
  int RequestFromGraph(TFilterGraph& graph, TInputStream*& ist);
  int ReadInput(int fileIndex);
  // The input has delivered all it will: a joined output goes on with the
  // next input, else the streams are drained. AVERROR(EAGAIN) or 0.
  int EndInputFile(int fileIndex);
  // Whether the packet lies past the file's cut, which then ends the stream;
  // whether every used stream of the file has reached it.
  bool PastInputCut(const TInputFile& file, TInputStream& ist, const AVPacket& pkt);
  bool InputCutReached(const TInputFile& file) const;
  // Whether a decoded frame of that start and length (microseconds, the
  // task's timeline) lies outside its file's cut.
  bool OutsideInputCut(const TInputStream& ist, int64_t startUs, int64_t durationUs) const;
  // A joined output goes on with the next input: the ended input's
  // decoders are drained and closed, the encoders drained and made anew,
  // and the next input's times start where the segment ended. Its steps
  // follow, in the order it takes them.
  void SwitchSegment(int fileIndex);
  // The ended input's last frames, held back in its decoders and graphs,
  // go out before the encoders are drained.
  void DrainEndedInput(int fileIndex);
  // Its decoders closed and its frames freed: the input is read no more.
  void CloseEndedInput(int fileIndex);
  // The ended segment's encoders give up their last packets, and the next
  // segment becomes current on encoders made anew: a drained encoder
  // takes no further frame.
  void RestartEncoders();
  // Fresh encoders set up like the first ones, lent to every later segment.
  void ReopenEncoders();
  // The later segments' output streams go on from the ended one's frame
  // counts and times: they write the same streams of the one output.
  void CarryStreamEnds(int fileIndex);
  // Where the segment whose streams start at firstStream ended, in seconds
  // of the output: the end of its pictures when it has any, else of the
  // latest of its streams.
  double SegmentEnd(int firstStream) const;
  // Its streams are done; the progress report shows the next ones.
  void MarkSegmentDone(int firstStream);
  // The next input's times, and its cut with them, move on by segmentEnd
  // (seconds), so that it starts where the segment ended.
  void ShiftNextInput(int fileIndex, double segmentEnd);
  bool AllInputsEnded() const;
  // Runs the loop, the flushes and the trailers; the trailers of RTP
  // outputs are written also when the run fails, as only they free the
  // muxer's buffers.
  void TranscodeBody();
  // The output files the run writes: a joined output is the first file.
  size_t WrittenOutputCount() const;
  // A write that failed inside an output's buffer (a full disk, a closed
  // pipe) stays in its I/O context rather than being returned by every
  // call; the run fails with it instead of reporting a damaged file as
  // converted.
  void CheckOutputWrites();
  // The progress report (Progress.cpp): at most one per ProgressInterval,
  // and the last one whatever the interval. inputIndex: the segment being
  // converted, -1 for the last report.
  void ReportProgress(int inputIndex, bool last, int64_t curTime, int64_t timerStart);
  struct TProgressReport;
  bool ProgressReportDue(bool last, int64_t curTime);
  // Bytes written into the first output so far, -1 when unknown.
  int64_t FirstOutputSize() const;
  void AddStreamFigures(TProgressReport& report, int inputIndex, bool last, int64_t elapsed);
  // The first picture stream's frame count, speed, quantiser and PSNR.
  void AddVideoFigures(TProgressReport& report, const TOutputStream& ost, bool last, int64_t elapsed);
  void AddPsnr(TProgressReport& report, const TOutputStream& ost);
  void AddSizeAndTime(TProgressReport& report);
  void AddDupDropCounts(TProgressReport& report);
  // To the link, the log and the "progress" output.
  void DeliverProgress(TProgressReport& report, int inputIndex, bool last);
  // The bytes of each kind and the muxing overhead, after the last report.
  void LogFinalSizes(int64_t totalSize);
  // The notice, once per task: after it returns the calling thread must not
  // touch the task (a handler may free it).
  void DeliverTerminate();
  // The end of a task stopped before it ran: what its set-up opened is
  // released as after a run (so an output file it created and never wrote
  // goes at once, not when the task is freed), then the notice.
  void EndUnstarted();
  // The end of a task started without an input or output file: released,
  // failed with the reason, then the notice.
  void EndWithoutFiles(const char* missing);
  void ReleaseOutputResources();
  void CloseListedCodecs();
  void Cleanup();
  // Rebases one packet's timestamps (offset, scale, discontinuities); the
  // packet belongs to ist.
  void CorrectPacketTimestamps(TInputFile& file, TInputStream& ist, AVPacket* pkt);

  // Decoding (Decoding.cpp) ----------------------------------------------------
  // One demuxed packet (or, with none, the end of the input) of an input
  // stream: timestamp prediction, decoding into the stream's graphs and
  // stream copies. 0 or a negative code.
  int FeedPacket(TInputStream& ist, const AVPacket* pkt);
  // The stream's predicted times before its first packet, and the next
  // times once they are unknown.
  void StartTimestampPrediction(TInputStream& ist, const AVPacket* pkt);
  // A packet's decoding time is the stream's time from now on.
  void TakePacketTimestamp(TInputStream& ist, const AVPacket& pkt);
  // Decodes into the graphs or the subtitle encoders; without a packet the
  // decoder is drained and the graphs hear of the end.
  int DecodeStreamPacket(TInputStream& ist, const AVPacket* pkt);
  // A stream that is not decoded advances by the packet's duration.
  void PredictCopiedTimestamps(TInputStream& ist, const AVPacket& pkt);
  void CopyPacketToOutputs(TInputStream& ist, const AVPacket* pkt);
  // Decodes a packet of sound or pictures (none: drains the decoder) into
  // the stream's graphs; the end of stream is the caller's.
  int DecodeMediaPacket(TInputStream& ist, const AVPacket* pkt);
  int DecodeAudioFrame(TInputStream& ist, AVFrame* frame);
  int DecodeVideoFrame(TInputStream& ist, AVFrame* frame, const AVPacket* pkt);
  int DecodeSubtitle(TInputStream& ist, AVPacket* pkt, bool& gotOutput);
  // End of stream to every graph input of the stream.
  void SendEndOfStream(TInputStream& ist);
  void PushFrameToFilters(TInputStream& ist, AVFrame* frame, int flags);
  void RateEmulationWait(TInputStream& ist);
  // Bitmap subtitles drawn into a picture for graphs that overlay them.
  void Sub2VideoUpdate(TInputStream& ist, const AVSubtitle* sub);
  void Sub2VideoPush(TInputStream& ist, int64_t pts);
  void Sub2VideoHeartbeat(TInputStream& ist, int64_t pts);
  void Sub2VideoCopyRect(uint8_t* dst, int dstLinesize, int w, int h, const AVSubtitleRect* r);
  bool OutputTakesPacket(const TOutputStream& ost, const TInputStream& ist, int istIndex) const;

  // Hook modules (HookModules.cpp) ----------------------------------------------
  // "vhook" and "VideoHookBitsPixel": modules are loaded and configured while
  // the text is parsed; a depth applies to both converters.
  TOptResult OptVideoHook(TOptContext* ctx, const std::string& name, const std::string& arg) override;
  TOptResult OptVideoHookBitsPixel(TOptContext* ctx, const std::string& name, const std::string& arg) override;
  // The output hooks and the preview of a picture about to be encoded;
  // returns the frame to encode (FrameOutput.cpp).
  AVFrame* ShowOutputPicture(const TOutputStream& ost, AVFrame* frame);

  // Frame output (FrameOutput.cpp) ---------------------------------------------
  int DrainFilters();
  void EncodeVideoFrame(AVFormatContext* oc, TOutputStream& ost, AVFrame* frame);
  void EncodeAudioFrame(AVFormatContext* oc, TOutputStream& ost, AVFrame* frame);
  void EncodeSubtitle(AVFormatContext* oc, TOutputStream& ost, AVSubtitle* sub, TInputStream& ist);
  void CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt);
  // Writes a packet through the stream's bitstream filters; the packet is
  // left blank.
  void MuxPacket(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost);
  void WritePacket(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost);
  // Takes every packet the encoder has ready after a frame (or the end);
  // returns the size of the last one, 0 when none came out.
  int ReceiveEncodedPackets(AVFormatContext* oc, TOutputStream& ost, bool draining, const char* failure);
  bool WithinRecordingTime(TOutputStream& ost);
  void FlushEncoders();
  // Drains the bitstream filter chains before the trailers.
  void FlushBitstreamFilters();
  void WriteVideoStats(TOutputStream& ost, int frameSize);
  int VideoSyncMode(const AVFormatContext* oc) const;

  // Output commit (OutputCommit.cpp) --------------------------------------------
  // After the trailers: closes the output files (their last write), fails
  // the run for an output that got no packet (unless it was stopped) and
  // gives each temporary file its real name.
  void FinishOutputFiles(bool stopped);
  // Warnings of a whole output that is not what was asked: much shorter
  // than its input or cut range, or a video stream above the maximum rate
  // its encoder was given (OutputCommit.cpp).
  void WarnOfShortfalls(size_t fileIndex);

  // The run's own state (CustomFFmpeg.cpp; the buffers: FrameOutput.cpp) --------
  // The current segment's streams made the active range again.
  void SetActiveRange();
  // Least time between two preview bitmaps, in microseconds.
  void SetPreviewInterval(int64_t microseconds) { FPreview.SetInterval(microseconds); }
  // Makes the segment current, and with it the output streams the loop
  // serves (see SetActiveRange).
  void SelectSegment(int32_t segment);
  const TOpenCodecs& OpenCodecs() const { return FOpenCodecs; }
  // The subtitle encoding buffer (SubtitleBufferSize bytes) and the video
  // statistics file, made on first use; a failure raises the task's error.
  uint8_t* SubtitleBuffer();
  FILE* VideoStatsFile();
  bool HoldsSubtitleBuffer() const { return FSubtitleBuffer != nullptr; }
  bool HoldsVideoStatsFile() const { return FVStatsFile != nullptr; }

  // Transcode set-up steps (TranscodeSetup.cpp), in the order PrepareStreams
  // runs them; the first failure ends the list.
  TSetupResult RunSetupSteps();
  void StartRealTimeClocks();
  TSetupResult CheckOutputsHaveStreams();
  TSetupResult FinishComplexGraphs();
  TSetupResult SetStreamParameters();
  TSetupResult OpenEncoders();
  // A second pass's bit rate below what its first pass's statistics allow
  // at the coarsest quantiser is raised to it (PassTwoFloor.h), unless the
  // output's rate floor check gives a reason to stop instead.
  TSetupResult RaiseRateToPassTwoFloor(TOutputStream& ost);
  void PrepareBitstreamFilters();
  TSetupResult OpenDecoders();
  void DiscardUnusedPrograms();
  TSetupResult WriteHeaders();
  bool AllOutputsRtp() const;
  // The stream a copied or encoded stream comes from, or nullptr.
  TInputStream* SourceStream(const TOutputStream& ost) const;
  // The output streams with encoders and bitstream filters of their own:
  // all of them, or a joined output's first segment.
  size_t OwnStreamCount() const;
  // Disposition and raw sample traits a stream takes from its source.
  void TakeSourceTraits(TOutputStream& ost);
  // Steps of the set-up for one output stream.
  TSetupResult SetCopyParameters(TOutputStream& ost);
  // The time base a copied stream asks the muxer for, and the ticks per
  // picture it stands for.
  struct TCopyTiming {
    AVRational TimeBase{0, 1};
    int TicksPerFrame = 1;
  };
  TSetupResult CopySourceParameters(TOutputStream& ost, const TInputStream& ist, const AVFormatContext* oc);
  TCopyTiming CopiedStreamTiming(const TOutputStream& ost, const TInputStream& ist, const AVFormatContext* oc) const;
  TSetupResult SetCopiedMediaParameters(TOutputStream& ost, const TInputStream& ist, AVRational givenAspect);
  // Why a video stream cannot be copied (something needs its decoded
  // frames), or nullptr.
  const char* VideoCopyConflict() const;
  TSetupResult SetEncoderParameters(TOutputStream& ost, size_t position);
  // The sink of the graph that feeds a sound or picture encoder, made now
  // for a simple graph; nullptr for other streams.
  AVFilterContext* ConnectEncoderGraph(TOutputStream& ost, TInputStream* ist);
  // The one asked for, the graph's, the source's, 25 when nobody knows one;
  // an encoder of fixed rates gets the nearest it has unless it is forced.
  void ChooseEncoderFrameRate(TOutputStream& ost, const TInputStream* ist, AVFilterContext* sink);
  TSetupResult SetAudioEncoderParameters(TOutputStream& ost, AVFilterContext* sink);
  void SetVideoEncoderParameters(TOutputStream& ost, const TInputStream* ist, AVFilterContext* sink, bool shared);
  TSetupResult PrepareTwoPass(TOutputStream& ost, size_t position);
  // The first pass's measurement of an encoder without statistics, into
  // its log before the log closes.
  void WriteMeasuredPass(TOutputStream& ost);
  TSetupResult OpenEncoder(TOutputStream& ost);
  // The reason an encoder did not open, the same at set-up and when a
  // joined output reopens it.
  static std::string EncoderOpenFailureText(const TOutputStream& ost, AVMediaType type);
  void InitBitstreamFilters(TOutputStream& ost);

  // Hooks and preview: stages of their own, each the only writer of its state.
  // The run hands them its pictures and sound (Decoding.cpp,
  // FrameOutput.cpp), the set-up asks them what a stream copy cannot serve
  // (TranscodeSetup.cpp), and the clean-up releases them (Termination.cpp).
  THookStage FHooks{this, [this](const std::string& text) { RaiseTaskError(text); }};
  TPreviewStage FPreview{this};

  // The life cycle and the component's links, each field with one writer
  // (RunState.h names them): the start and stop in Threads.cpp, the failure
  // and the notice in Termination.cpp, the completion at the end of the main
  // loop, the warnings when the outputs close.
  TRunState FRun;
  TRunLinks FLinks;
  // Closed and opened by Pause and Resume, waited on by the main loop.
  TPauseGate FPause;
  // The run's own state, each object with its writers said in its header:
  // the counters and what the progress reports remember (RunCounters.h),
  // the segment of a joined output (ActiveSegment.h), the open codecs
  // (CodecRegistry.h).
  TRunCounters FCounters;
  TReportHistory FReportHistory;
  TActiveSegment FSegment;
  TOpenCodecs FOpenCodecs;

  // The run's own buffers and files. ReleaseAll (CustomFFmpeg.cpp) frees
  // them with the records; otherwise each has one writer.
  // Made on first use by FrameOutput.cpp.
  AVMemoryPtr<uint8_t> FSubtitleBuffer;
  CFilePtr FVStatsFile;
  // The packet each read fills: made as the loop starts (MainLoop.cpp),
  // freed with the output resources (Termination.cpp).
  AVPacketPtr FReadPacket;
  // A stop ended the loop, and so the output is shorter than its input; a
  // stop that came while the loop ended by itself does not count. The stop
  // request itself is withdrawn meanwhile, so that the flushes and trailers
  // run as in any other run: a stopped output must still be a complete file.
  // Written by TranscodeBody (MainLoop.cpp).
  bool FStopped = false;
  // Local files this run created and wrote no packet into; they hold
  // nothing but headers and go with the clean-up. Listed after the trailers
  // (MainLoop.cpp), removed by the clean-up (Termination.cpp).
  std::vector<std::string> FEmptyOutputs;
};
