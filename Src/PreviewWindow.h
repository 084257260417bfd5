#pragma once
// The preview window of a conversion, as the host draws it: a small
// always-on-top tool window (only a close button), centred on the screen,
// its client area as large as the first picture, that a press of the left
// mouse button drags. The engine creates, draws and frees windows only in
// the main thread. A host without windows (the command-line program)
// installs no factory; conversions then hand their previews only to the
// preview-bitmap link.
#include <functional>
#include <memory>
#include <string>

#include "Bitmap.h"

class TPreviewWindow {
public:
  virtual ~TPreviewWindow() = default;
  // Shows the picture at the top-left of the client area and the caption
  // in the title. The window keeps the size of its first picture.
  virtual void Draw(const TBitmap& bitmap, const std::string& caption) = 0;
  // The user closed the window.
  virtual bool Closed() const = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>()>;

// Process-wide; the host installs it at start-up (empty: no windows).
void SetPreviewWindowFactory(TPreviewWindowFactory factory);
bool HasPreviewWindowFactory();
// A new window from the host's factory; nullptr without one. Main thread.
std::unique_ptr<TPreviewWindow> CreatePreviewWindow();
