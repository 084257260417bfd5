/*
 * Adapts the engine's preview window to a Qt widget. Draw converts each bitmap into FPicture and
 * schedules a repaint, and paintEvent paints it. Closing sets FClosed, which Closed() reports to
 * the engine and which makes Draw ignore every later picture. The mouse handlers move the window,
 * leaving the move to the window system whenever it will take it over.
 */
#include "PreviewerForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "BitmapImage.h"

TPreviewerForm::TPreviewerForm()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName("PreviewerForm");
  // paintEvent covers every pixel, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewerForm::Draw(const TBitmap& bitmap, const std::string& caption) {
  // A closed window is never drawn again, so it cannot reappear.
  if (FClosed) return;
  FPicture = BitmapToImage(bitmap);
  setWindowTitle(QString::fromStdString(caption));
  if (!isVisible()) {
    // The first picture decides the size for good.
    setFixedSize(FPicture.isNull() ? QSize(1, 1) : FPicture.size());
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());
    show();
  }
  update();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Black shows where a later, smaller picture leaves the fixed-size window uncovered.
  painter.fillRect(rect(), Qt::black);
  if (!FPicture.isNull()) painter.drawImage(QPoint(0, 0), FPicture);
}

void TPreviewerForm::closeEvent(QCloseEvent* event) {
  // Only hidden: the engine frees the window when it next looks at it.
  FClosed = true;
  event->accept();
}

void TPreviewerForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  event->accept();
  // When startSystemMove succeeds, the window system drags the window and no move events need
  // tracking here.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  FDragging = true;
  // The pointer's distance from the window's corner, kept so the window follows without jumping.
  FGrabOffset = event->globalPosition().toPoint() - pos();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  move(event->globalPosition().toPoint() - FGrabOffset);
  event->accept();
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) FDragging = false;
  QWidget::mouseReleaseEvent(event);
}

void InstallPreviewWindows() {
  SetPreviewWindowFactory([]() -> std::unique_ptr<TPreviewWindow> { return std::make_unique<TPreviewerForm>(); });
}
