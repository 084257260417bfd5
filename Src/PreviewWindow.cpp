/*
 * Keeps the host's one preview-window factory in a process-wide slot behind a mutex; setting
 * replaces it, and creating a window copies it out first.
 */
#include "PreviewWindow.h"

#include <mutex>

namespace {

struct TFactorySlot {
  std::mutex Lock;
  TPreviewWindowFactory Factory;
};

TFactorySlot& Slot() {
  static TFactorySlot slot;
  return slot;
}

}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory) {
  std::lock_guard<std::mutex> guard(Slot().Lock);
  Slot().Factory = std::move(factory);
}

bool HasPreviewWindowFactory() {
  std::lock_guard<std::mutex> guard(Slot().Lock);
  return static_cast<bool>(Slot().Factory);
}

std::unique_ptr<TPreviewWindow> CreatePreviewWindow() {
  TPreviewWindowFactory factory;
  {
    std::lock_guard<std::mutex> guard(Slot().Lock);
    // Copied so the factory runs without the lock held, and a factory installed meanwhile does not
    // change the one being called.
    factory = Slot().Factory;
  }
  return factory ? factory() : nullptr;
}
