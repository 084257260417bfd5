#pragma once
// The window in which a running conversion shows what it writes: a small
// tool window above the others with only a close button, centred on the
// screen, as large as the first picture, dragged with the left mouse
// button anywhere in the picture. The engine creates, draws and frees it in
// the GUI thread.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <atomic>

#include "PreviewWindow.h"

class TPreviewerForm : public QWidget, public TPreviewWindow {
  Q_OBJECT
public:
  TPreviewerForm();

  void Draw(const TBitmap& bitmap, const std::string& caption) override;
  bool Closed() const override { return FClosed; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QImage FPicture;
  std::atomic<bool> FClosed{false};
  // Where the window is held, when the window system does not move it itself.
  bool FDragging = false;
  QPoint FGrabOffset;
};

// Makes conversions open their preview windows as TPreviewerForm. Called
// once at start-up, after the application object exists.
void InstallPreviewWindows();
