#include "FFmpeg/Previewer.h"

#include "FFUtils/Texts.h"
#include "SyncCall.h"

TPreviewer::~TPreviewer() {
  if (!FWindow) return;
  // The host's window belongs to the main thread.
  try {
    SyncCall([this] { FWindow.reset(); });
  } catch (...) {
  }
}

bool TPreviewer::Show(const TBitmap& bitmap, int32_t frameNumber, int64_t pts) {
  if (FClosed) return false;
  // The caller waits in SyncCall, so the bitmap stays as it is meanwhile.
  FBitmap = &bitmap;
  FFrameNumber = frameNumber;
  FPTS = pts;
  SyncCall([this] { Draw(); });
  return !FClosed;
}

void TPreviewer::Draw() {
  if (FClosed || FDetached || !FBitmap) return;
  if (!FWindow) {
    FWindow = CreatePreviewWindow();
    if (!FWindow) {
      FClosed = true;
      return;
    }
  }
  if (FWindow->Closed()) {
    FClosed = true;
    return;
  }
  FWindow->Draw(*FBitmap, TimeText(FPTS));
  if (FWindow->Closed()) FClosed = true;
}
