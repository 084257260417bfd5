#pragma once
// A task's preview window: the run thread hands it pictures, the window
// itself lives in the main thread (created, drawn and freed there through
// synchronised calls).
#include <atomic>
#include <cstdint>
#include <memory>

#include "Bitmap.h"
#include "PreviewWindow.h"

class TPreviewer {
public:
  TPreviewer() = default;
  // Frees the window in the main thread (waiting for it from another one).
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Draws the bitmap in the main thread and waits for it; false once the
  // user has closed the window (or no window could be made).
  bool Show(const TBitmap& bitmap, int32_t frameNumber, int64_t pts);
  // The task no longer wants the window: drawings still queued do nothing.
  void Detach() { FDetached = true; }
  bool Closed() const { return FClosed; }

private:
  void Draw();  // main thread

  std::unique_ptr<TPreviewWindow> FWindow;  // main thread only
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FDetached{false};
  const TBitmap* FBitmap = nullptr;
  int32_t FFrameNumber = 0;
  int64_t FPTS = 0;
};
