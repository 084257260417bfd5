#pragma once
// The hooks of a task: the application's links and the "vhook" modules that
// see decoded pictures before the graphs and filtered pictures before the
// encoders (on copies that the picture then continues as), and the sound on
// its way in and out. The task owns one stage and is its only caller; the
// stage alone writes the fields below.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "Bitmap.h"
#include "FFUtils/FormatConverter.h"
#include "FFmpeg/HookPicture.h"

class TCustomFFmpeg;

// The hook links the encoder component sets; each may be empty. The picture's
// planes may be changed in place or pointed elsewhere for the duration of the
// call (the engine copies from the pointers at once). Pixel and sample
// formats are the bound library's AVPixelFormat and AVSampleFormat numbers;
// times are microseconds.
using TAudioHookLink = std::function<void(TCustomFFmpeg* ATask, uint8_t* ASample, int32_t ASampleFormat,
                                          int32_t AChannels, int32_t ASampleRate, int32_t ASize, int64_t APTS)>;
using TVideoHookLink = std::function<void(TCustomFFmpeg* ATask, TBitmap* ABitmap, bool& AStopHook, bool& AUpdate,
                                          int64_t PTS, int32_t FrameNumber)>;
using TFrameHookLink = std::function<void(TCustomFFmpeg* ATask, TPicture* APicture, int64_t PTS, int32_t AWidth,
                                          int32_t AHeight, int32_t FrameNumber, int32_t APixFmt)>;

// A frame-processing module loaded by "vhook": its entry points as looked
// up by name (called with their C signatures) and the context its
// "Configure" made.
struct THookModule {
  HookConfigure Configure = nullptr;
  HookProcess Process = nullptr;
  HookRelease Release = nullptr;
  void* Context = nullptr;
};

class THookStage {
public:
  // Raises the task's error with the text; does not return.
  using TRaiseError = std::function<void(const std::string& text)>;

  // task: handed to every link and the sender of the stage's log lines.
  THookStage(TCustomFFmpeg* task, TRaiseError raise) : FTask(task), FRaise(std::move(raise)) {}
  THookStage(const THookStage&) = delete;
  THookStage& operator=(const THookStage&) = delete;

  // Links (Hooks.cpp) -----------------------------------------------------------
  // Read by the run thread without a lock: set them before the run starts.
  void SetAudioInputHookLink(TAudioHookLink link) { FAudioInputHookLink = std::move(link); }
  void SetAudioOutputHookLink(TAudioHookLink link) { FAudioOutputHookLink = std::move(link); }
  void SetVideoInputHookLink(TVideoHookLink link) { FVideoInputHookLink = std::move(link); }
  void SetVideoOutputHookLink(TVideoHookLink link) { FVideoOutputHookLink = std::move(link); }
  void SetFrameInputHookLink(TFrameHookLink link) { FFrameInputHookLink = std::move(link); }
  void SetFrameOutputHookLink(TFrameHookLink link) { FFrameOutputHookLink = std::move(link); }
  // What a stream copy cannot serve, as its set-up asks.
  bool HasVideoLinks() const { return FVideoInputHookLink || FVideoOutputHookLink; }
  bool HasFrameLinks() const { return FFrameInputHookLink || FFrameOutputHookLink; }
  bool HasAudioLinks() const { return FAudioInputHookLink || FAudioOutputHookLink; }
  // A picture about to be encoded goes through ProcessOutputPicture.
  bool HooksOutputPictures() const { return FVideoOutputHookLink || FFrameOutputHookLink; }

  // The depth of the input hook's bitmaps (see TFormatConverter); an invalid
  // one raises EFFError and keeps the depth. Before the run.
  void SetBitsPixel(int bits) { FConverter.SetBitsPixel(bits); }
  int BitsPixel() const { return FConverter.BitsPixel(); }

  // Pictures and sound (Hooks.cpp; run thread) ------------------------------------
  // A decoded picture before the graphs: deinterlacing, the frame and video
  // input hooks or the modules, on a copy. Returns the frame to go on with.
  AVFrame* ProcessInputPicture(AVFrame* frame, int32_t frameNumber, int64_t pts, bool deinterlace);
  // A picture before its encoder: the video and frame output hooks on a
  // copy. The video hook draws into the preview's converter, so that the
  // preview need not convert the picture again; bitmapCurrent: its bitmap
  // shows the picture that goes on.
  AVFrame* ProcessOutputPicture(AVFrame* frame, int64_t pts, int32_t frameNumber, TFormatConverter& previewConverter,
                                bool& bitmapCurrent);
  // The audio hooks, when set, see the samples in place.
  void ShowInputSamples(const AVFrame* frame, int sampleFormat, int channels, int sampleRate, int64_t pts) const;
  void ShowOutputSamples(const AVFrame* frame, int sampleFormat, int channels, int sampleRate, int64_t pts) const;

  // Modules (HookModules.cpp) -----------------------------------------------------
  // Loads and configures a module while the option text is parsed: argv[0]
  // names it, argv[argc] is nullptr. 0, or a negative code with the reason
  // in the library log.
  int AddModule(int argc, char** argv);
  // A module was added to this task; stays set after Release.
  bool ModulesLoaded() const { return FModulesLoaded; }

  // Each module's Release in load order (the libraries stay loaded), and the
  // copies' buffers and frames. After the run (HookModules.cpp).
  void Release();

private:
  [[noreturn]] void Raise(const std::string& text) const;
  // Converts, calls the link, writes the bitmap back when asked to; clears
  // the link when the hook asks to stop or a conversion fails. True when the
  // bitmap shows the picture that goes on.
  bool RunVideoHook(TVideoHookLink& link, TFormatConverter& converter, HookPicture& picture, AVPixelFormat format,
                    int width, int height, int64_t pts, int32_t frameNumber);
  bool CopyPicture(const AVFrame* frame, bool deinterlace, AVMemoryPtr<uint8_t>& buffer, int& bufferSize,
                   const char* allocFailure, HookPicture& copy);
  AVFrame* HookedFrame(AVFramePtr& view, const AVFrame* frame, const HookPicture& picture);
  void CallFrameHook(const TFrameHookLink& link, HookPicture& picture, int64_t pts, const AVFrame* frame,
                     int32_t frameNumber);
  void CallAudioHook(const TAudioHookLink& link, const AVFrame* frame, int sampleFormat, int channels, int sampleRate,
                     int64_t pts) const;

  TCustomFFmpeg* const FTask;
  const TRaiseError FRaise;
  TAudioHookLink FAudioInputHookLink;
  TAudioHookLink FAudioOutputHookLink;
  TVideoHookLink FVideoInputHookLink;   // cleared when its hook stops or fails
  TVideoHookLink FVideoOutputHookLink;  // likewise
  TFrameHookLink FFrameInputHookLink;
  TFrameHookLink FFrameOutputHookLink;
  std::vector<THookModule> FModules;  // in load order
  bool FModulesLoaded = false;
  // The input hook's bitmaps (the output hook borrows the preview's).
  TFormatConverter FConverter;
  // The copies the hooks work on; the buffers only grow.
  AVMemoryPtr<uint8_t> FInputBuffer;
  int FInputBufferSize = 0;
  AVMemoryPtr<uint8_t> FOutputBuffer;
  int FOutputBufferSize = 0;
  // The hooked pictures as frames without buffers of their own.
  AVFramePtr FInputView;
  AVFramePtr FOutputView;
};
