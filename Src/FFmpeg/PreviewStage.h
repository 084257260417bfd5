#pragma once
// The preview of a task: at most one picture per preview interval, either to
// the preview-bitmap link or into the task's preview window. The task owns
// one stage and is its only caller; the stage alone writes the fields below
// (Preview.cpp). One lock of the process, DisplayLock in Preview.cpp, guards
// the display flags and the window's ownership of every task.
#include <cstdint>
#include <functional>
#include <memory>

#include "AVPtr.h"
#include "Bitmap.h"
#include "FFUtils/FormatConverter.h"
#include "FFmpeg/Previewer.h"

class TCustomFFmpeg;

using TPreviewBitmapLink = std::function<void(TCustomFFmpeg* ATask, TBitmap* ABitmap, int64_t PTS, int32_t FrameNumber)>;

class TPreviewStage {
public:
  // task: handed to the link and the sender of the stage's log lines.
  explicit TPreviewStage(TCustomFFmpeg* task) : FTask(task) {}
  TPreviewStage(const TPreviewStage&) = delete;
  TPreviewStage& operator=(const TPreviewStage&) = delete;

  // Settings, before the run (except the flags).
  void SetLink(TPreviewBitmapLink link) { FLink = std::move(link); }
  // Least time between two previews, microseconds.
  int64_t Interval() const { return FInterval; }
  void SetInterval(int64_t microseconds) { FInterval = microseconds; }
  // The depth of the preview bitmaps (see TFormatConverter).
  void SetBitsPixel(int bits) { FConverter.SetBitsPixel(bits); }

  // Bit 0 preview window, bit 1 preview bitmaps. From any thread, also while
  // the task runs; clearing bit 0 frees the window, and any call makes the
  // next preview convert afresh.
  void SetDisplayFlags(uint8_t flags);
  uint8_t DisplayFlags() const;
  // Some flag is set: the pictures to be encoded are shown.
  bool Shown() const { return DisplayFlags() != 0; }

  // Run thread ------------------------------------------------------------------
  // The converter of the preview bitmaps, lent to the output video hook (see
  // THookStage::ProcessOutputPicture).
  TFormatConverter& Converter() { return FConverter; }
  // At most one preview per Interval: preview bitmaps through their link,
  // or else the preview window. bitmapCurrent: the converter's bitmap
  // already shows the frame.
  void PreviewFrame(AVFrame* frame, bool bitmapCurrent, int64_t pts, int32_t frameNumber);
  // The preview window goes and the preview times start afresh.
  void Close();

private:
  // Under DisplayLock: the flags take effect. With bit 0 cleared the preview
  // window is detached and returned, to be freed once the lock is released
  // (freeing it waits for the main thread, which may itself be waiting for
  // the lock).
  [[nodiscard]] std::shared_ptr<TPreviewer> ApplyDisplayFlags(uint8_t flags);
  // Draws in the preview window; false when it is closed.
  bool ShowPreviewWindow(const TBitmap& bitmap, int64_t pts, int32_t frameNumber);

  TCustomFFmpeg* const FTask;
  TPreviewBitmapLink FLink;
  int64_t FInterval = 100000;  // microseconds
  // Run thread only. The converter is also used by the output video hook.
  TFormatConverter FConverter;
  int64_t FLastPreviewTime = 0;  // microseconds; 0 after creation and after each Close
  // The preview window, created on the first preview it shows; guarded by
  // DisplayLock, used outside it (its drawing waits for the main thread).
  std::shared_ptr<TPreviewer> FPreviewer;
  // Bit 0 preview window, bit 1 preview bitmaps; guarded by DisplayLock.
  uint8_t FDisplayFlags = 0;
  uint8_t FDisplayFlagsChanged = 0;
};
