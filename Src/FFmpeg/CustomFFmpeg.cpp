#include "FFmpeg/CustomFFmpeg.h"

#include "FFLog.h"
#include "MyUtils.h"
#include "SyncCall.h"

void TManualResetEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSet = true;
  }
  FChanged.notify_all();
}

void TManualResetEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSet = false;
}

bool TManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSet;
}

bool TManualResetEvent::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, timeout, [this] { return FSet; });
}

std::mutex& CodecListLock() {
  static std::mutex lock;
  return lock;
}

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg() {
  // A worker still converting is told to stop (the interrupt callbacks end
  // whatever blocking call it is in) and waited for; the main thread keeps
  // serving the worker's synchronised calls meanwhile. Only then are the
  // threads joined and the task's memory released (never while a thread of
  // the task can still touch it). On the task's own thread nothing waits:
  // the thread is handed to the reaper.
  Abort(true);
  FRun.ReleaseThreads();
  try {
    Cleanup();
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, e.what());
  }
}

void TCustomFFmpeg::ReleaseAll() {
  // The codec contexts go with the records, which closes them.
  FOpenCodecs.Forget();
  ReleaseRecords();
  FSubtitleBuffer.reset();
  FVStatsFile.reset();
  ForgetVideoStatsFile();
}

void TCustomFFmpeg::SetActiveRange() { SelectSegment(FSegment.Segment()); }

void TCustomFFmpeg::SelectSegment(int32_t segment) {
  FSegment.Select(segment, Join(), JoinStreamCount(), static_cast<int32_t>(OutputStreams().size()));
}

