/*
 * Manages the encoder's tasks: loading the media libraries, creating a task for an input file,
 * adding inputs and outputs to a task, and removing or clearing tasks, plus the display and
 * interval settings the tasks share. A new task is built, linked to the encoder's dispatchers and
 * opened, and joins the list only when its input opened. Calls that change tasks first ask the
 * scheduler and raise EFFError while it reports work. Failures come back as a negative value with
 * the reason in FLastErrMsg, and exceptions from task calls are caught and turned into that form.
 */
#include "FFEncode.h"

#include <exception>

#include "FFLoad.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"

namespace {

// SetProgressInterval raises any smaller interval to this.
constexpr int LeastProgressInterval = 100;  // ms

}  // namespace

TCustomEncoder::TCustomEncoder() : FDecoder(std::make_unique<TFFDecoder>()) {}

TCustomEncoder::~TCustomEncoder() {
  // Handlers are detached before anything is stopped, so the tasks that are still ending find none
  // to call.
  OnAudioInputHook = nullptr;
  OnAudioOutputHook = nullptr;
  OnBeforeFindStreamInfo = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
  OnVideoInputHook = nullptr;
  OnVideoOutputHook = nullptr;
  OnFrameInputHook = nullptr;
  OnFrameOutputHook = nullptr;
  // Waits until every task has ended before the list is freed below.
  Stop(true);
  // Each task waits for its worker; the facts those workers post are then
  // all known, and the notice thread is the last to wait for.
  FTasks.Clear();
  FNotices.Close();
}

bool TCustomEncoder::AVLibLoaded() const { return FFLoader().LibsLoaded(AllLibraries); }

bool TCustomEncoder::LoadAVLib(const std::string& folder) {
  if (!LoadComponentLibs(folder, AllLibraries, FLastErrMsg)) return false;
  // Option texts may name the program's own colour filters; a host that
  // converts without ever opening a player needs them all the same.
  RegisterColourFilters();
  return true;
}

void TCustomEncoder::CheckWorking(const char* operation) {
  if (FScheduler.Working()) throw EFFError(StrFormat("Cannot %s while working.", operation));
}

// Bit 0 is the preview, bit 1 the preview bitmap; both on give 3.
uint8_t TCustomEncoder::DisplayFlags() const { return (FPreview ? 1 : 0) | (FPreviewBitmap ? 2 : 0); }

void TCustomEncoder::SetPreview(bool value) {
  FPreview = value;
  // Existing tasks get the new flags here; tasks made later take them in SetTaskLinks.
  FTasks.SetDisplayFlags(DisplayFlags());
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
  FPreviewBitmap = value;
  FTasks.SetDisplayFlags(DisplayFlags());
}

// E.g. 50 and 100 both store 100, while 250 stays 250.
void TCustomEncoder::SetProgressInterval(int ms) { FProgressInterval = ms <= LeastProgressInterval ? LeastProgressInterval : ms; }

// Run before every open, so the task uses the encoder's current strictness, time-outs and display
// flags, and its cleared last error holds only what this open reports.
void TCustomEncoder::SetTaskLinks(TFFmpeg& task) {
  task.SetOnBeforeFindStreamInfo(
      [this](TCustomFFmpegOpt* sender, AVFormatContext* context) { DispatchBeforeFindStreamInfo(sender, context); });
  task.SetPreviewBitmapLink([this](TCustomFFmpeg* sender, TBitmap* bitmap, int64_t pts, int32_t frameNumber) {
    DispatchPreviewBitmap(sender, bitmap, pts, frameNumber);
  });
  task.SetDisplayFlags(DisplayFlags());
  task.SetLastError(std::string());
  task.SetStrict(FStrictOptions);
  task.SetReadTimeout(Timeout());
  task.SetWriteTimeout(WriteTimeout());
}

int TCustomEncoder::AddTask(const std::string& fileName, TInputOptions* options) {
  CheckWorking("AddTask");
  try {
    // The unique_ptr owns the task until Add; when the open fails or throws, the task is freed and
    // the list stays as it was.
    auto task = std::make_unique<TFFmpeg>(this);
    task->BuildOptionTable();
    SetTaskLinks(*task);
    const int result = task->OpenInput(fileName, options);
    if (result < 0) {
      FLastErrMsg = task->LastError();
      return result;
    }
    // Progress and terminate links are set only once the input has opened, that is, only on tasks
    // that will enter the list.
    task->SetProgressLink([this](TCustomFFmpeg* sender, int32_t inputIndex, int32_t frameNumber, int32_t fps,
                                 float quality, float bitRate, int64_t outputSize, int64_t outputTime,
                                 int64_t totalTime) {
      DispatchProgress(sender, inputIndex, frameNumber, fps, quality, bitRate, outputSize, outputTime, totalTime);
    });
    task->SetTerminateLink([this](TCustomFFmpeg* sender) { TaskTerminated(sender); });
    return FTasks.Add(std::move(task));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

int TCustomEncoder::AddInput(int TaskIndex, const std::string& fileName, TInputOptions* options) {
  CheckWorking("AddInput");
  TFFmpeg* task = FTasks.Item(TaskIndex);
  // An output maps its streams when it is opened: an input that comes
  // later would belong to none.
  if (!task->OutputFiles().empty()) {
    FLastErrMsg = StrFormat("Cannot add input %s: the task already has its output.", fileName.c_str());
    return -1;
  }
  // The links and settings are set again, since they may have changed after the task was made.
  SetTaskLinks(*task);
  try {
    const int result = task->OpenInput(fileName, options);
    if (result < 0) FLastErrMsg = task->LastError();
    return result;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

void TCustomEncoder::ConnectOutputHooks(TFFmpeg& task, const TOutputOptions& options) {
  // Each factory returns a link that captures the event slot by reference; the slots are members
  // of this encoder, so the link refers to the encoder's slot, not to a copy of a handler.
  const auto audioHook = [this](const TEventSlot<TAudioHookEvent>& event) {
    return [this, &event](TCustomFFmpeg* sender, uint8_t* sample, int32_t sampleFormat, int32_t channels,
                          int32_t sampleRate, int32_t size, int64_t pts) {
      DispatchAudioHook(event, sender, sample, sampleFormat, channels, sampleRate, size, pts);
    };
  };
  const auto videoHook = [this](const TEventSlot<TVideoHookEvent>& event) {
    return [this, &event](TCustomFFmpeg* sender, TBitmap* bitmap, bool& stopHook, bool& update, int64_t pts,
                          int32_t frameNumber) {
      DispatchVideoHook(event, sender, bitmap, stopHook, update, pts, frameNumber);
    };
  };
  const auto frameHook = [this](const TEventSlot<TFrameHookEvent>& event) {
    return [this, &event](TCustomFFmpeg* sender, TPicture* picture, int64_t pts, int32_t width, int32_t height,
                          int32_t frameNumber, int32_t pixFmt) {
      DispatchFrameHook(event, sender, picture, pts, width, height, frameNumber, pixFmt);
    };
  };
  if (options.AudioInputHook) task.SetAudioInputHookLink(audioHook(OnAudioInputHook));
  if (options.AudioOutputHook) task.SetAudioOutputHookLink(audioHook(OnAudioOutputHook));
  if (options.VideoInputHook) task.SetVideoInputHookLink(videoHook(OnVideoInputHook));
  if (options.VideoOutputHook) task.SetVideoOutputHookLink(videoHook(OnVideoOutputHook));
  // The bit depth is passed for every output given options, whether or not a hook is switched on.
  task.SetBitsPixel(options.BitsPixel);
  if (options.FrameInputHook) task.SetFrameInputHookLink(frameHook(OnFrameInputHook));
  if (options.FrameOutputHook) task.SetFrameOutputHookLink(frameHook(OnFrameOutputHook));
}

int TCustomEncoder::SetOutput(int TaskIndex, const std::string& fileName, TOutputOptions* options) {
  CheckWorking("SetOutput");
  TFFmpeg* task = FTasks.Item(TaskIndex);
  task->SetLastError(std::string());
  task->SetStrict(FStrictOptions);
  task->SetReadTimeout(Timeout());
  task->SetWriteTimeout(WriteTimeout());
  try {
    // Hooks are linked before the output is opened; without options no hook link is set.
    if (options) ConnectOutputHooks(*task, *options);
    const int result = task->OpenOutput(fileName, options);
    if (result < 0) {
      FLastErrMsg = task->LastError();
      return result;
    }
    // The engine finds an output without streams only when the task starts,
    // after the batch began; a sound-only output of a file without sound is
    // a file this task can never convert, so it is refused with the output.
    const AVFormatContext* oc = task->OutputFiles().back()->format_ctx.get();
    // Only formats flagged AVFMT_NOSTREAMS may have an output without streams; for any other
    // format such an output is refused here.
    if (oc->nb_streams == 0 && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      FLastErrMsg = StrFormat(
          "Output file %s would contain no stream: its options leave out every stream the input has (such as a "
          "sound-only output of a file without sound).",
          fileName.c_str());
      return -1;
    }
    return result;
  } catch (const std::exception& e) {
    // A raised task error is already the task's last error; it is said once.
    const std::string& taskError = task->LastError();
    // E.g. task error "X" and exception "Y" give "X\r\nY"; when both are "X", only "X" is kept.
    FLastErrMsg = taskError.empty() || taskError == e.what() ? e.what() : taskError + "\r\n" + e.what();
    return -1;
  }
}

void TCustomEncoder::RemoveTask(int TaskIndex) {
  CheckWorking("RemoveTask");
  FTasks.Delete(TaskIndex);
}

void TCustomEncoder::ClearTasks() {
  // Busy rather than CheckWorking: clearing is refused only while the batch runs, so a finished
  // batch can be cleared.
  if (FScheduler.Busy()) throw EFFError("Cannot ClearTasks while working.");
  FTasks.Clear();
  FLastErrMsg.clear();
  // Resetting the scheduler leaves no batch state behind, so tasks can be added again.
  FScheduler.Reset();
}
