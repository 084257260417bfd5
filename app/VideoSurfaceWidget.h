#pragma once
// The widget a player draws into. The player's threads hand over finished
// RGB pictures; the widget keeps the newest one and paints it on the GUI
// thread, black around it, also while the player is paused (a repaint shows
// the kept picture again). Resizing the widget changes the size the player
// composes for, which it picks up on its own.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "VideoSurface.h"

class TVideoSurfaceWidget : public QWidget, public TVideoSurface {
  Q_OBJECT
public:
  explicit TVideoSurfaceWidget(QWidget* parent = nullptr);
  ~TVideoSurfaceWidget() override;

  // Any thread.
  void Present(const TBitmap& picture, const TSurfaceRect& target, TSurfaceSize surface) override;
  void Clear() override;
  TSurfaceSize PixelSize() const override;

  // The picture last presented (a null image after Clear), at the size the
  // player made it.
  QImage Picture() const;

signals:
  // The new size in device pixels.
  void resized(QSize pixelSize);
  void doubleClicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  // Coalesces the repaint requests of a burst of pictures into one event.
  void QueueRepaint();
  void StorePixelSize(QSize logicalSize);

  mutable std::mutex FLock;
  QImage FPicture;
  TSurfaceRect FTarget;
  TSurfaceSize FComposedSize;

  // Width in the high half, height in the low one: read as one value by the
  // player's threads, so they never see a width of one size with the height
  // of another.
  std::atomic<uint64_t> FPixelSize{0};
  std::atomic<bool> FRepaintQueued{false};
};
