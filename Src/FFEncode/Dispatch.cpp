// The task links: each dispatcher tests its handler before any lock, fills
// its family's shared record under the family's plain lock (no family is
// raised again from inside its own handler), and raises the event
// in the main thread or in the converting thread. Handlers are read at the
// moment they are called.
#include "FFEncode.h"
#include "SyncCall.h"

void TCustomEncoder::RaiseInMainThread(const std::function<void()>& call) const {
  if (FTriggerEventInMainThread)
    SyncCall(call);
  else
    call();
}

void TCustomEncoder::DispatchBeforeFindStreamInfo(TCustomFFmpegOpt* task, AVFormatContext* context) {
  // Raised only from AddTask, in the main thread: no record to share, no
  // lock (a handler may add a task of its own).
  if (!OnBeforeFindStreamInfo) return;
  RaiseInMainThread([this, task, context] {
    if (TBeforeFindStreamInfoEvent handler = OnBeforeFindStreamInfo.Get()) handler(static_cast<TFFmpeg*>(task), context);
  });
}

void TCustomEncoder::DispatchProgress(TCustomFFmpeg* task, int32_t inputIndex, int32_t frameNumber, int32_t fps,
                                      float quality, float bitRate, int64_t outputSize, int64_t outputTime,
                                      int64_t totalTime) {
  if (!OnProgress) return;
  std::lock_guard<std::mutex> lock(FProgressLock);
  FProgressInfo = {FTasks.IndexOf(task), inputIndex, frameNumber, fps,       quality,
                   bitRate,              outputSize, outputTime,  totalTime};
  RaiseInMainThread([this] {
    if (TProgressEvent handler = OnProgress.Get()) handler(this, &FProgressInfo);
  });
}

void TCustomEncoder::DispatchPreviewBitmap(TCustomFFmpeg* task, TBitmap* bitmap, int64_t pts, int32_t frameNumber) {
  if (!OnPreviewBitmap) return;
  std::lock_guard<std::mutex> lock(FPreviewBitmapLock);
  FPreviewInfo = {FTasks.IndexOf(task), bitmap, frameNumber, pts};
  RaiseInMainThread([this] {
    if (TPreviewBitmapEvent handler = OnPreviewBitmap.Get()) handler(this, FPreviewInfo);
  });
}

void TCustomEncoder::DispatchVideoHook(const TEventSlot<TVideoHookEvent>& event, TCustomFFmpeg* task,
                                       TBitmap* bitmap, bool& stopHook, bool& update, int64_t pts,
                                       int32_t frameNumber) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(FVideoHookLock);
  FHookInfo = {FTasks.IndexOf(task), bitmap, frameNumber, pts, update, stopHook};
  if (TVideoHookEvent handler = event.Get()) handler(this, &FHookInfo);
  update = FHookInfo.Update;
  stopHook = FHookInfo.StopHook;
}

void TCustomEncoder::DispatchFrameHook(const TEventSlot<TFrameHookEvent>& event, TCustomFFmpeg* task,
                                       TPicture* picture, int64_t pts, int32_t width, int32_t height,
                                       int32_t frameNumber, int32_t pixFmt) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(FFrameHookLock);
  FFrameHookInfo = {FTasks.IndexOf(task), frameNumber, picture, static_cast<AVPixelFormat>(pixFmt),
                    width,                height,      pts};
  if (TFrameHookEvent handler = event.Get()) handler(this, &FFrameHookInfo);
}

void TCustomEncoder::DispatchAudioHook(const TEventSlot<TAudioHookEvent>& event, TCustomFFmpeg* task,
                                       uint8_t* sample, int32_t sampleFormat, int32_t channels, int32_t sampleRate,
                                       int32_t size, int64_t pts) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(FAudioHookLock);
  if (TAudioHookEvent handler = event.Get())
    handler(this, FTasks.IndexOf(task), pts, sample, size, sampleRate, channels,
            static_cast<AVSampleFormat>(sampleFormat));
}
