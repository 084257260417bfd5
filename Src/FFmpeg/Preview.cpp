// The preview of a run: at most one picture per preview interval, either to
// the preview-bitmap link or into the task's preview window. DisplayLock only
// guards the flags and the window's ownership; the link and the drawing are
// called without it, as both may wait for the main thread, and the main
// thread takes the lock to change the flags.
#include <mutex>

#include "FFLog.h"
#include "FFmpeg/PreviewStage.h"
#include "MyUtils.h"

namespace {

// Guards the display flags and the preview window of every task.
std::mutex& DisplayLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void TPreviewStage::SetDisplayFlags(uint8_t flags) {
  std::shared_ptr<TPreviewer> detached;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    detached = ApplyDisplayFlags(flags);
    FDisplayFlagsChanged = 1;
  }
}

uint8_t TPreviewStage::DisplayFlags() const {
  std::lock_guard<std::mutex> lock(DisplayLock());
  return FDisplayFlags;
}

std::shared_ptr<TPreviewer> TPreviewStage::ApplyDisplayFlags(uint8_t flags) {
  std::shared_ptr<TPreviewer> detached;
  if (flags == FDisplayFlags) return detached;
  if ((FDisplayFlags & 1) && !(flags & 1) && FPreviewer) {
    FPreviewer->Detach();
    detached = std::move(FPreviewer);
  }
  FDisplayFlags = flags;
  return detached;
}

void TPreviewStage::Close() {
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    previewer = std::move(FPreviewer);
  }
  if (previewer) previewer->Detach();
  previewer.reset();
  FLastPreviewTime = 0;
}

bool TPreviewStage::ShowPreviewWindow(const TBitmap& bitmap, int64_t pts, int32_t frameNumber) {
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    if (!(FDisplayFlags & 1)) return true;  // switched off meanwhile
    if (!FPreviewer) FPreviewer = std::make_shared<TPreviewer>();
    previewer = FPreviewer;
  }
  return previewer->Show(bitmap, frameNumber, pts);
}

void TPreviewStage::PreviewFrame(AVFrame* frame, bool bitmapCurrent, int64_t pts, int32_t frameNumber) {
  uint8_t flags;
  bool changed;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    flags = FDisplayFlags;
    changed = FDisplayFlagsChanged != 0;
  }
  // Without a host that makes windows the preview window shows nothing,
  // so its previews go to the bitmap link as well.
  const bool window = (flags & 1) && HasPreviewWindowFactory();
  const bool bitmaps = ((flags & 2) || ((flags & 1) && !window)) && FLink;
  if (!bitmaps && !window) return;
  const int64_t now = lav::av_gettime_relative();
  if (FLastPreviewTime != 0 && now - FLastPreviewTime <= FInterval) return;
  FLastPreviewTime = now;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    FDisplayFlagsChanged = 0;
  }

  const uint8_t usedBit = bitmaps && (flags & 2) ? 2 : 1;
  bool failed = false;
  if ((!bitmapCurrent || changed) &&
      !FConverter.PictureToBitmap(TPicture::FromFrame(frame), static_cast<AVPixelFormat>(frame->format), true,
                                  frame->height, frame->width)) {
    GlobalLogger().Log(FTask, llError, FConverter.LastError());
    failed = true;
  } else if (bitmaps) {
    FLink(FTask, &FConverter.Bitmap(), pts, frameNumber);
  } else if (!ShowPreviewWindow(FConverter.Bitmap(), pts, frameNumber)) {
    failed = true;
  }
  if (!failed) return;
  // Only the bit that failed goes: the component may have changed the
  // others meanwhile.
  std::shared_ptr<TPreviewer> detached;
  {
    std::lock_guard<std::mutex> lock(DisplayLock());
    detached = ApplyDisplayFlags(static_cast<uint8_t>(FDisplayFlags & ~usedBit));
  }
}
