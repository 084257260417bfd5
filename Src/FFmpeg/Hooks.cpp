// The hooks of a run: decoded pictures on their way into the filter graphs
// and filtered pictures on their way into the encoders are copied, shown to
// the application (as plane pointers or as a bitmap) and to "vhook" modules,
// and continue as the hooks left them; audio samples are shown in place.
#include <cinttypes>
#include <cstring>

#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpeg/Deinterlace.h"
#include "MyUtils.h"

static_assert(sizeof(HookPicture) == 96, "modules see eight plane pointers and eight line sizes");
static_assert(offsetof(AVFrame, data) == offsetof(HookPicture, data) &&
                  offsetof(AVFrame, linesize) == offsetof(HookPicture, linesize),
              "a hook picture is the head of a frame");

namespace {

HookPicture PictureOf(const AVFrame* frame) {
  HookPicture picture{};
  for (int i = 0; i < 8; ++i) {
    picture.data[i] = frame->data[i];
    picture.linesize[i] = frame->linesize[i];
  }
  return picture;
}

TPicture ConverterPicture(const HookPicture& picture) {
  TPicture result;
  for (int i = 0; i < 4; ++i) {
    result.Data[i] = picture.data[i];
    result.Linesize[i] = picture.linesize[i];
  }
  return result;
}

}  // namespace

bool TCustomFFmpeg::CopyPictureForHooks(const AVFrame* frame, bool deinterlace, AVMemoryPtr<uint8_t>& buffer,
                                        int& bufferSize, const char* allocFailure, HookPicture& copy) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const int size = lav::av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (size < 0) {
    GlobalLogger().Log(this, llError, "avpicture_get_size() returns error.");
    return false;
  }
  // The buffer only grows: a steady frame size allocates once per run.
  if (!buffer || bufferSize < size) {
    buffer.reset(static_cast<uint8_t*>(lav::av_malloc(static_cast<size_t>(size))));
    bufferSize = buffer ? size : 0;
    if (!buffer) {
      GlobalLogger().Log(this, llError, allocFailure);
      return false;
    }
  }
  copy = HookPicture{};
  if (lav::av_image_fill_arrays(copy.data, copy.linesize, buffer.get(), format, frame->width, frame->height, 1) < 0) {
    GlobalLogger().Log(this, llError, "avpicture_get_size() returns error.");
    return false;
  }
  const HookPicture source = PictureOf(frame);
  if (deinterlace) {
    if (DeinterlacePicture(copy, source, format, frame->width, frame->height)) return true;
    // The hooks still get a copy: they never write into the decoder's
    // buffers.
    GlobalLogger().Log(this, llWarning, "Deinterlacing failed.");
  }
  lav::av_image_copy(copy.data, copy.linesize, const_cast<const uint8_t**>(source.data), source.linesize, format,
                     frame->width, frame->height);
  return true;
}

AVFrame* TCustomFFmpeg::HookedFrame(AVFramePtr& view, const AVFrame* frame, const HookPicture& picture) {
  // A frame without buffers of its own: whoever takes a reference to it
  // (the filter source, the encoder) copies its planes at once, so the copy
  // buffer can take the next frame while the previous one is still queued.
  if (!view) {
    view.reset(lav::av_frame_alloc());
    if (!view) RaiseTaskError("av_frame_alloc() failed");
  }
  lav::av_frame_unref(view.get());
  if (lav::av_frame_copy_props(view.get(), frame) < 0) RaiseTaskError("av_frame_copy_props() failed");
  view->format = frame->format;
  view->width = frame->width;
  view->height = frame->height;
  for (int i = 0; i < 8; ++i) {
    view->data[i] = picture.data[i];
    view->linesize[i] = picture.linesize[i];
  }
  view->extended_data = view->data;
  return view.get();
}

bool TCustomFFmpeg::RunVideoHook(TVideoHookLink& link, TFormatConverter& converter, HookPicture& picture,
                                 AVPixelFormat format, int width, int height, int64_t pts, int32_t frameNumber) {
  if (!converter.PictureToBitmap(ConverterPicture(picture), format, true, height, width)) {
    GlobalLogger().Log(this, llError, converter.LastError());
    link = nullptr;
    return false;
  }
  bool stop = false;
  bool update = true;
  try {
    link(this, &converter.Bitmap(), stop, update, pts, frameNumber);
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, std::string("Error occurs VideoHook event: ") + e.what());
    update = false;
  }
  bool current = update;
  if (update) {
    converter.CopyFromBitmap();
    if (converter.CurrentIsConverted() &&
        !converter.BitmapToPicture(ConverterPicture(picture), format, height, width)) {
      GlobalLogger().Log(this, llError, converter.LastError());
      stop = true;
      current = false;
    }
  }
  if (stop) link = nullptr;
  return current;
}

AVFrame* TCustomFFmpeg::ProcessInputPicture(TInputStream& ist, AVFrame* frame) {
  ++ist.hook_frame_count;
  const int64_t pts = ist.pts;
  const bool hooks = FFrameInputHookLink || FVideoInputHookLink || !FHookModules.empty();
  if (!OptionValues().Deinterlace && !hooks) return frame;
  HookPicture picture;
  if (!CopyPictureForHooks(frame, OptionValues().Deinterlace != 0, FPreprocessBuffer, FPreprocessBufferSize,
                           "memory malloc error in pre_process_video_frame().", picture))
    return frame;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (FFrameInputHookLink) CallFrameHook(FFrameInputHookLink, picture, pts, frame, ist.hook_frame_count);
  if (FVideoInputHookLink) {
    RunVideoHook(FVideoInputHookLink, FHookConverter, picture, format, frame->width, frame->height, pts,
                 ist.hook_frame_count);
  } else {
    for (const THookModule& module : FHookModules)
      module.Process(module.Context, &picture, format, frame->width, frame->height, pts);
  }
  return HookedFrame(FInputHookView, frame, picture);
}

AVFrame* TCustomFFmpeg::ProcessOutputPicture(AVFrame* frame, int64_t pts, int32_t frameNumber, bool& bitmapCurrent) {
  bitmapCurrent = false;
  HookPicture picture;
  if (!CopyPictureForHooks(frame, false, FOutputHookBuffer, FOutputHookBufferSize, "hook buf malloc error.", picture))
    return frame;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (FVideoOutputHookLink)
    bitmapCurrent = RunVideoHook(FVideoOutputHookLink, FPreview.Converter, picture, format, frame->width,
                                 frame->height, pts, frameNumber);
  if (FFrameOutputHookLink) CallFrameHook(FFrameOutputHookLink, picture, pts, frame, frameNumber);
  return HookedFrame(FOutputHookView, frame, picture);
}

void TCustomFFmpeg::CallFrameHook(const TFrameHookLink& link, HookPicture& picture, int64_t pts, const AVFrame* frame,
                                  int32_t frameNumber) {
  // The handler may point planes elsewhere: the engine goes on from there.
  TPicture planes = ConverterPicture(picture);
  link(this, &planes, pts, frame->width, frame->height, frameNumber, frame->format);
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = planes.Data[i];
    picture.linesize[i] = planes.Linesize[i];
  }
}

void TCustomFFmpeg::CallAudioHook(const TAudioHookLink& link, const AVFrame* frame, int sampleFormat, int channels,
                                  int sampleRate, int64_t pts) {
  // Planar formats: the first plane only, while the size counts every
  // channel (what handlers have always been given).
  const int bytes = lav::av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleFormat));
  link(this, frame->data[0], sampleFormat, channels, sampleRate, frame->nb_samples * channels * bytes, pts);
}
