#include "U_FullScreen.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "VideoSurfaceWidget.h"

TfrmFullScreen::TfrmFullScreen(const std::string& libraryFolder, const std::string& fileName, int64_t startPTS,
                               QWidget* parent)
    : QDialog(parent), FLibraryFolder(libraryFolder), FFileName(fileName), FLastPTS(startPTS) {
  setObjectName("frmFullScreen");
  // Out of full screen the window has a frame again, named after what it plays.
  setWindowTitle(QFileInfo(QString::fromStdString(fileName)).fileName());
  // Destroyed by its owner after exec(): its player goes with it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new TVideoSurfaceWidget;
  Panel1->setObjectName("Panel1");
  Panel1->setMinimumSize(160, 120);
  connect(Panel1, &TVideoSurfaceWidget::doubleClicked, this, [this] {
    chkFullScreen->setChecked(false);
    close();
  });
  chkFullScreen = new QCheckBox("全屏");
  chkFullScreen->setObjectName("chkFullScreen");
  connect(chkFullScreen, &QCheckBox::toggled, this, &TfrmFullScreen::FullScreenToggled);
  layout->addWidget(Panel1, 1);
  layout->addWidget(chkFullScreen);
  FSavedFlags = windowFlags();
  setWindowState(Qt::WindowMaximized);

  fplyr.OnPosition = [this](TFFBaseComponent*, int64_t pts) { FLastPTS = pts; };
}

TfrmFullScreen::~TfrmFullScreen() {
  fplyr.OnPosition = nullptr;
  fplyr.Stop(true);
}

bool TfrmFullScreen::IsFullScreen() const { return chkFullScreen->isChecked(); }

void TfrmFullScreen::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Going full screen re-shows the window: open only the first time.
  if (FShownOnce) return;
  FShownOnce = true;
  chkFullScreen->setChecked(true);
  OpenPlayer();
  Panel1->setFocus();
}

void TfrmFullScreen::OpenPlayer() {
  if (!fplyr.AVLibLoaded() && !fplyr.LoadAVLib(FLibraryFolder, true)) return;
  fplyr.SetAudioDriver(adDefault);
  fplyr.SetVideoDriver(vdDefault);
  fplyr.SetDisableAudio(false);
  fplyr.SetDisableVideo(false);
  fplyr.SetDisableDisplay(false);
  FOpened = fplyr.Open(FFileName, Panel1, false);
  if (FOpened) fplyr.Seek(FLastPTS, TSeekFlags{}, false);
}

void TfrmFullScreen::FullScreenToggled(bool on) {
  // Everything but the picture goes while the screen is covered.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->objectName() != "Panel1") child->setVisible(!on);
  if (on) {
    FSavedState = windowState() & ~Qt::WindowFullScreen;
    FSavedFlags = windowFlags();
    setWindowFlags(FSavedFlags | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Changing the flags hides the window; it must be shown again.
    showFullScreen();
  } else {
    setWindowFlags(FSavedFlags);
    setWindowState(FSavedState);
    show();
  }
  QTimer::singleShot(10, this, [this] { fplyr.UpdateScreenPosition(); });
}

void TfrmFullScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    chkFullScreen->setChecked(false);
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmFullScreen::done(int result) {
  // The position is kept before playback ends, which reports no more.
  fplyr.OnPosition = nullptr;
  fplyr.Stop(true);
  QDialog::done(result);
}
