#pragma once
// The encoder component: the one object through which an application
// converts files. Each conversion is a task (one input with its option text,
// then one or more outputs); the component keeps them in order, runs them
// one after another in the calling thread or on worker threads with a
// bounded number at once, and reports progress, the end of each task, the
// end of the whole batch (task index -1), preview pictures and hooks on the
// frames and samples.
//
// Threads. Every operation belongs to the main thread. Progress, preview,
// before-find-stream-info and terminate handlers run in the main thread
// (through SyncCall) while TriggerEventInMainThread is set; hook handlers
// run in the thread that converts and must not touch user-interface objects.
// Handlers of one event family never run at the same time. Assigning or
// detaching a handler is safe while tasks run. Terminate notices come from
// the encoder's one notice thread, in the order the tasks ended, the end of
// the batch last; a batch without workers raises them in its caller, each
// after its task has returned.
//
// Locks: the scheduler's (when tasks start, whether the batch has ended),
// the notice queue's, and one per event family raised from the workers
// (its shared record). None is held while another is taken or while a
// handler or a task's start runs, apart from the family locks, held across
// their own handler.
//
// Waiting. Stop(true), ClearTasks and the destructor, called in the main
// thread, keep serving SyncCall while they wait, so workers raising events
// meanwhile do not block them. One wait cannot be served: a handler of
// OnProgress (or any event raised from a worker through SyncCall) that calls
// Stop(true) deadlocks, because the worker waits for the handler while the
// handler waits for the worker. Call Stop(false) there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFBaseComponent.h"
#include "FFDecode.h"
#include "FFEncode/EventSlot.h"
#include "FFEncode/Records.h"
#include "FFEncode/NoticeThread.h"
#include "FFEncode/Scheduler.h"
#include "FFmpeg/ConvertThread.h"
#include "FFEncode/Task.h"

// The tasks of an encoder, owned, in list order.
class TFFmpegList {
public:
  TFFmpegList() = default;
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  int Add(std::unique_ptr<TFFmpeg> task);
  void Clear();
  // Raises EFFError "List index out of bounds (%d)" for an index outside the list.
  void Delete(int index);
  TFFmpeg* Item(int index) const;
  int IndexOf(const TCustomFFmpeg* task) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  void StopAll(bool wait);
  void SetDisplayFlags(uint8_t flags);

private:
  void CheckIndex(int index) const;

  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

class TCustomEncoder : public TFFBaseComponent {
public:
  // Sender is the encoder, except for OnBeforeFindStreamInfo: the task that
  // opens the file.
  using TProgressEvent = std::function<void(TCustomEncoder* Sender, PProgressInfo AProgressInfo)>;
  using TTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
  using TPreviewBitmapEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
  using TVideoHookEvent = std::function<void(TCustomEncoder* Sender, PHookInfo AHookInfo)>;
  using TFrameHookEvent = std::function<void(TCustomEncoder* Sender, PFrameHookInfo AHookInfo)>;
  using TAudioHookEvent =
      std::function<void(TCustomEncoder* Sender, int32_t ATaskIndex, const int64_t APTS, uint8_t* ASample,
                         int32_t ASize, int32_t ASampleRate, int32_t AChannels, AVSampleFormat ASampleFormat)>;
  using TBeforeFindStreamInfoEvent = std::function<void(TFFmpeg* Sender, AVFormatContext* AFormatContext)>;

  TCustomEncoder();
  // Detaches every handler, stops the batch and waits for every task and
  // every terminate delivery, serving SyncCall in the main thread meanwhile.
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  // Whether all eight media libraries are loaded; loads them from the folder
  // (false with the loader's text in LastErrMsg) and makes the colour
  // filters "nativeeq" and "nativehue" available to option texts.
  bool AVLibLoaded() const;
  bool LoadAVLib(const std::string& folder);

  // A task for one input file: its index, or a negative value with the
  // reason in LastErrMsg (the list is then unchanged). options may be null.
  // Raises EFFError "Cannot AddTask while working." during and after a batch.
  int AddTask(const std::string& fileName, TInputOptions* options = nullptr);
  // One more input of a task, to be joined with the task's others into an
  // output whose record has Join set: the input's index in the task, or a
  // negative value with the reason in LastErrMsg (the task is then as it
  // was). Inputs come before the task's outputs. Raises the working error,
  // and EFFError for an index outside the list.
  int AddInput(int TaskIndex, const std::string& fileName, TInputOptions* options = nullptr);
  // One more output of a task: 0 or more, or a negative value with the
  // reason in LastErrMsg. Hook switches apply to the whole task. Raises the
  // working error, and EFFError for an index outside the list.
  int SetOutput(int TaskIndex, const std::string& fileName, TOutputOptions* options = nullptr);
  void RemoveTask(int TaskIndex);
  // Frees every task and resets the run state; refused only while a batch
  // runs ("Cannot ClearTasks while working.").
  void ClearTasks();
  // ThreadCount > 0: at most that many tasks on worker threads, the call
  // returns at once. Otherwise every task runs to its end in this call. The
  // end-of-batch notice follows every task's notice; an empty list ends the
  // batch at once.
  void StartTask(int ThreadCount);
  // Ends the batch early: running tasks stop (their outputs are completed
  // files), unstarted ones report their end without running. With Wait the
  // call returns once every task has ended.
  void Stop(bool Wait);

  const std::string& LastErrMsg() const { return FLastErrMsg; }
  TFFDecoder& Decoder() { return *FDecoder; }
  int TaskCount() const { return FTasks.Count(); }
  TFFmpeg* Task(int index) const { return FTasks.Item(index); }

  bool StrictOptions() const { return FStrictOptions; }
  void SetStrictOptions(bool value) { FStrictOptions = value; }
  bool Preview() const { return FPreview; }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool value);
  // Milliseconds; values up to 100 are stored as 100.
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int ms);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority value) { FThreadPriority = value; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }

  TEventSlot<TAudioHookEvent> OnAudioInputHook;
  TEventSlot<TAudioHookEvent> OnAudioOutputHook;
  TEventSlot<TBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  TEventSlot<TPreviewBitmapEvent> OnPreviewBitmap;
  TEventSlot<TProgressEvent> OnProgress;
  TEventSlot<TTerminateEvent> OnTerminate;
  TEventSlot<TVideoHookEvent> OnVideoInputHook;
  TEventSlot<TVideoHookEvent> OnVideoOutputHook;
  TEventSlot<TFrameHookEvent> OnFrameInputHook;
  TEventSlot<TFrameHookEvent> OnFrameOutputHook;

private:
  // Raises EFFError "Cannot %s while working." while the batch state is set.
  void CheckWorking(const char* operation);
  uint8_t DisplayFlags() const;
  void SetTaskLinks(TFFmpeg& task);
  void ConnectOutputHooks(TFFmpeg& task, const TOutputOptions& options);
  int OpenTaskInput(TFFmpeg& task, const std::string& fileName, TInputOptions* options);

  // The run (Batch.cpp) -----------------------------------------------------
  // Starts the tasks the scheduler lets start now, on their workers.
  void StartAllowedTasks();
  // The next task the scheduler lets start, with its progress interval set;
  // nullptr when none may start.
  TFFmpeg* TakeNextTask();
  // The terminate link of every task, in whichever thread the task ended:
  // posts the fact and nothing else.
  void TaskTerminated(TCustomFFmpeg* task);
  // On the notice thread (or the caller of a batch without workers): counts
  // the end, lets the next tasks start, raises the notice and, after the
  // last task, the end of the batch.
  void HandleTaskEnd(const TTerminateInfo& info, bool inMainThread);
  void RaiseEndOfBatch(bool inMainThread);
  void RaiseTerminate(const TTerminateInfo& info, bool inMainThread);

  // Dispatchers of the task links -------------------------------------------
  void RaiseInMainThread(const std::function<void()>& call) const;
  void DispatchBeforeFindStreamInfo(TCustomFFmpegOpt* task, AVFormatContext* context);
  void DispatchProgress(TCustomFFmpeg* task, int32_t inputIndex, int32_t frameNumber, int32_t fps, float quality,
                        float bitRate, int64_t outputSize, int64_t outputTime, int64_t totalTime);
  void DispatchPreviewBitmap(TCustomFFmpeg* task, TBitmap* bitmap, int64_t pts, int32_t frameNumber);
  void DispatchVideoHook(const TEventSlot<TVideoHookEvent>& event, TCustomFFmpeg* task, TBitmap* bitmap,
                         bool& stopHook, bool& update, int64_t pts, int32_t frameNumber);
  void DispatchFrameHook(const TEventSlot<TFrameHookEvent>& event, TCustomFFmpeg* task, TPicture* picture,
                         int64_t pts, int32_t width, int32_t height, int32_t frameNumber, int32_t pixFmt);
  void DispatchAudioHook(const TEventSlot<TAudioHookEvent>& event, TCustomFFmpeg* task, uint8_t* sample,
                         int32_t sampleFormat, int32_t channels, int32_t sampleRate, int32_t size, int64_t pts);

  std::string FLastErrMsg;
  bool FStrictOptions = true;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  std::atomic<int> FProgressInterval{500};
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};

  // The shared records of the events raised from workers, each filled and
  // raised under its family's lock, which also keeps two handlers of one
  // family from running at once. Before-find-stream-info and terminate
  // notices have no shared record: the first comes only from AddTask in the
  // main thread, the second from one thread at a time (see FNotices).
  TProgressInfo FProgressInfo;
  TPreviewInfo FPreviewInfo;
  THookInfo FHookInfo;
  TFrameHookInfo FFrameHookInfo;
  std::mutex FProgressLock;       // FProgressInfo, OnProgress calls
  std::mutex FPreviewBitmapLock;  // FPreviewInfo, OnPreviewBitmap calls
  std::mutex FVideoHookLock;      // FHookInfo, both video hook calls
  std::mutex FFrameHookLock;      // FFrameHookInfo, both frame hook calls
  std::mutex FAudioHookLock;      // both audio hook calls

  std::unique_ptr<TFFDecoder> FDecoder;
  TFFmpegList FTasks;

  // When tasks start and when the batch has ended; it has its own lock.
  TBatchScheduler FScheduler;

  // Declared last: the facts it handles use everything above, so it is
  // closed (in the destructor) and goes first.
  TNoticeThread FNotices;
};

// The component as an application places it.
class TFFEncoder : public TCustomEncoder {
public:
  TFFEncoder() = default;
};
