#include "VideoSurfaceWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "BitmapImage.h"

TVideoSurfaceWidget::TVideoSurfaceWidget(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted each time: no background fill beneath.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  StorePixelSize(size());
}

TVideoSurfaceWidget::~TVideoSurfaceWidget() = default;

void TVideoSurfaceWidget::Present(const TBitmap& picture, const TSurfaceRect& target, TSurfaceSize surface) {
  // Converted outside the lock: the GUI thread may be painting meanwhile.
  QImage image = BitmapToImage(picture);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FPicture = std::move(image);
    FTarget = target;
    FComposedSize = surface;
  }
  QueueRepaint();
}

void TVideoSurfaceWidget::Clear() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FPicture = QImage();
  }
  QueueRepaint();
}

TSurfaceSize TVideoSurfaceWidget::PixelSize() const {
  const uint64_t packed = FPixelSize.load();
  return TSurfaceSize{static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFFu)};
}

QImage TVideoSurfaceWidget::Picture() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPicture;
}

void TVideoSurfaceWidget::QueueRepaint() {
  if (FRepaintQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FRepaintQueued = false;
        update();
      },
      Qt::QueuedConnection);
}

void TVideoSurfaceWidget::StorePixelSize(QSize logicalSize) {
  const qreal ratio = devicePixelRatioF();
  const auto width = static_cast<uint32_t>(std::lround(std::max(0, logicalSize.width()) * ratio));
  const auto height = static_cast<uint32_t>(std::lround(std::max(0, logicalSize.height()) * ratio));
  FPixelSize = (uint64_t{width} << 32) | height;
}

void TVideoSurfaceWidget::paintEvent(QPaintEvent*) {
  QImage picture;
  TSurfaceRect target;
  TSurfaceSize composed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    picture = FPicture;  // shared, not copied
    target = FTarget;
    composed = FComposedSize;
  }
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (picture.isNull() || composed.Width <= 0 || composed.Height <= 0) return;
  // The player composed for a surface of its size in device pixels; until
  // it catches up with a resize, its picture is stretched to the widget.
  const qreal scaleX = qreal(width()) / composed.Width;
  const qreal scaleY = qreal(height()) / composed.Height;
  const QRectF area(target.Left * scaleX, target.Top * scaleY, target.Width * scaleX, target.Height * scaleY);
  const TSurfaceSize own = PixelSize();
  if (own != composed) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(area, picture);
}

void TVideoSurfaceWidget::resizeEvent(QResizeEvent* event) {
  StorePixelSize(event->size());
  const TSurfaceSize size = PixelSize();
  emit resized(QSize(size.Width, size.Height));
}

void TVideoSurfaceWidget::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // Left unaccepted, so the window around still sees the press.
  event->ignore();
}

void TVideoSurfaceWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  emit doubleClicked();
  event->accept();
}
