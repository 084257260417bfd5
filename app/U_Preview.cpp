/*
 * Implements the preview panel: a stacked picture area that shows either a still backdrop label or
 * the player's video surface, a seek bar above a row of controls, and a TFFPlayer whose callbacks
 * update the time labels, the seek bar and the play state. The main window supplies the selected
 * row and its helpers through std::function members. Without a selected row, each action shows a
 * message and focuses the list. The play state is a string, empty when nothing is open, "True"
 * while playing and "False" while paused, and SetPlayState keeps the play button's icon in step
 * with it.
 */
#include "U_Preview.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppPictures.h"
#include "BitmapImage.h"
#include "PlatformServices.h"
#include "Screenshot.h"
#include "SeekBar.h"
#include "U_FullScreen.h"
#include "U_Screenshot.h"
#include "VideoSurfaceWidget.h"
#include "VolumeControl.h"

namespace {

// Made without a parent; the layout it is added to takes it. The icon is sized to
// ButtonPictureSize.
QToolButton* ToolButton(const char* name, const QString& hint) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setAutoRaise(true);
  button->setIconSize(QSize(ButtonPictureSize, ButtonPictureSize));
  return button;
}

}  // namespace

// E.g. 3,725,900,000 µs is 3725 s, which gives 1 h, 62 % 60 = 2 min and 5 s, shown as "01:02:05".
// Hours do not wrap, and %.2d is a minimum width, so 100 hours or more shows three digits.
QString PreviewTimeText(int64_t microseconds) {
  // Truncated, not rounded: the label never shows a second not yet reached.
  const int64_t seconds = microseconds / 1000000;
  return QString::asprintf("%.2d:%.2d:%.2d", int(seconds / 3600), int((seconds / 60) % 60), int(seconds % 60));
}

TPreviewPanel::TPreviewPanel(const TAppContext& context, QWidget* parent) : QWidget(parent), FContext(context) {
  setObjectName("pnlPreview");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(CreatePicturePanel(), 1);
  layout->addWidget(CreateControls());

  // Only the duration is used; the size values passed by reference are left as they are.
  FFPlayer.OnFileOpen = [this](TFFBaseComponent*, int64_t duration, int, int, int&, int&) {
    PlayerFileOpened(duration);
  };
  FFPlayer.OnPosition = [this](TFFBaseComponent*, int64_t pts) { PlayerPosition(pts); };
  FFPlayer.OnState = [this](TFFBaseComponent*, TPlayState state) { PlayerStateChanged(state); };
  // The seek bar starts disabled at zero until a probe applies a range.
  ResetSeekBar();
}

TPreviewPanel::~TPreviewPanel() {
  // The callbacks are cleared before stopping, so that stopping cannot call back into a panel
  // being destroyed.
  FFPlayer.OnFileOpen = nullptr;
  FFPlayer.OnPosition = nullptr;
  FFPlayer.OnState = nullptr;
  FFPlayer.Stop(true);
}

QWidget* TPreviewPanel::CreatePicturePanel() {
  pl_play = new QWidget;
  pl_play->setObjectName("pl_play");
  // The panel's smallest size follows from the picture's and the controls':
  // a fixed size for the whole panel would squeeze the controls below it.
  pl_play->setMinimumSize(320, 180);
  // Image1 and the surface share one place; ShowStillPicture and OpenSelectedRow switch between
  // them by widget.
  FPictureStack = new QStackedLayout(pl_play);
  Image1 = new QLabel;
  Image1->setObjectName("Image1");
  // The 1x1 minimum keeps the backdrop's size from setting the label's minimum, so the panel can
  // shrink to 320x180.
  Image1->setScaledContents(true);
  Image1->setMinimumSize(1, 1);
  // Double clicks on the still picture reach eventFilter, which opens full screen as a double
  // click on the surface does.
  Image1->installEventFilter(this);
  FSurface = new TVideoSurfaceWidget;
  FSurface->setObjectName("Surface");
  connect(FSurface, &TVideoSurfaceWidget::doubleClicked, this, &TPreviewPanel::FullScreen);
  FPictureStack->addWidget(Image1);
  FPictureStack->addWidget(FSurface);
  ShowStillPicture();
  return pl_play;
}

QWidget* TPreviewPanel::CreateControls() {
  auto* controls = new QWidget;
  auto* rows = new QVBoxLayout(controls);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  btnPlay = ToolButton("btnPlay", "播放/暂停");
  btnPlay->setIcon(Picture(PicturePlay));
  connect(btnPlay, &QToolButton::clicked, this, &TPreviewPanel::PlayClicked);
  btnStopPlay = ToolButton("btnStopPlay", "停止");
  btnStopPlay->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  connect(btnStopPlay, &QToolButton::clicked, this, &TPreviewPanel::StopPlay);
  SpeedButton1 = ToolButton("SpeedButton1", "截图");
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  connect(SpeedButton1, &QToolButton::clicked, this, &TPreviewPanel::Screenshot);
  SpeedButton3 = ToolButton("SpeedButton3", "全屏");
  SpeedButton3->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
  connect(SpeedButton3, &QToolButton::clicked, this, &TPreviewPanel::FullScreen);

  TrackBar1 = new TSeekBar;
  TrackBar1->setObjectName("TrackBar1");
  connect(TrackBar1, &TSeekBar::seekRequested, this, [this] {
    // SeekTarget turns the bar's position into a time from FDurationUS, which is 0 until a probe
    // sets it.
    FFPlayer.Seek(TrackBar1->SeekTarget(FDurationUS), TSeekFlags{}, false);
  });

  lblCurrentPTS = new QLabel("00:00:00");
  lblCurrentPTS->setObjectName("lblCurrentPTS");
  lblCountPTS = new QLabel("00:00:00");
  lblCountPTS->setObjectName("lblCountPTS");

  btnSound = ToolButton("btnSound", "声音");
  trbAudioVolume = new QSlider(Qt::Horizontal);
  trbAudioVolume->setObjectName("trbAudioVolume");
  // As wide as the style makes a slider by itself at any window size: a
  // stub in a small window could not be set by the pointer.
  trbAudioVolume->setFixedWidth(trbAudioVolume->sizeHint().width());
  // No pointer to the volume control is kept; it works through the button and slider it is given
  // and sets the player's volume through the callback.
  new TVolumeControl(*btnSound, *trbAudioVolume, FContext.ProgramFolder,
                     [this](int volume) { FFPlayer.SetAudioVolume(static_cast<TAudioVolume>(volume)); }, this);

  for (QWidget* widget : {static_cast<QWidget*>(btnPlay), static_cast<QWidget*>(btnStopPlay),
                          static_cast<QWidget*>(SpeedButton1), static_cast<QWidget*>(SpeedButton3)})
    layout->addWidget(widget);
  layout->addStretch(1);
  layout->addWidget(lblCurrentPTS);
  layout->addWidget(new QLabel("/"));
  layout->addWidget(lblCountPTS);
  layout->addStretch(1);
  layout->addWidget(btnSound);
  layout->addWidget(trbAudioVolume);
  // The seek bar has a row of its own, as wide as the picture above it:
  // beside the buttons it would get what they leave, a stub in a small
  // window.
  rows->addWidget(TrackBar1);
  rows->addLayout(layout);
  return controls;
}

QIcon TPreviewPanel::Picture(const char* name) const {
  // Read as a BMP from the program folder; a missing file gives an empty icon.
  return QIcon(QPixmap(PicturePath(FContext.ProgramFolder, name), "BMP"));
}

// ProgramFolder is joined to "LibAV" with no separator, so it has to end with one.
std::string TPreviewPanel::LibraryFolder() const { return (FContext.ProgramFolder + "LibAV").toStdString(); }

void TPreviewPanel::ShowStillPicture() {
  Image1->setPixmap(QPixmap(PicturePath(FContext.ProgramFolder, PictureBackdrop), "BMP"));
  FPictureStack->setCurrentWidget(Image1);
}

void TPreviewPanel::SetPlayState(const QString& state) {
  FPlayState = state;
  FAtEnd = false;
  // "True" shows the suspend picture; any other state, the empty one included, shows play.
  btnPlay->setIcon(Picture(state == "True" ? PictureSuspend : PicturePlay));
}

std::optional<TPreviewRow> TPreviewPanel::SelectedRowOrSay(const QString& message) {
  // Without a SelectedRow callback, nothing counts as selected.
  std::optional<TPreviewRow> row = SelectedRow ? SelectedRow() : std::nullopt;
  if (!row) {
    ShowMessage(message);
    if (FocusList) FocusList();
  }
  return row;
}

void TPreviewPanel::ShowMessage(const QString& text) {
  // Titled as the main window is: the product's name and version.
  if (FContext.Services)
    FContext.Services->ShowMessage(this, text, window()->windowTitle(), QMessageBox::Information);
}

void TPreviewPanel::ResetSeekBar() {
  FDurationUS = 0;
  FSeekMax = 0;
  TrackBar1->Reset();
}

void TPreviewPanel::ApplySeekRange(const TSeekRange& range) {
  FDurationUS = range.DurationUS;
  FSeekMax = range.Maximum;
  TrackBar1->setEnabled(range.Enabled);
  TrackBar1->ApplySeekMaximum(FSeekMax);
}

void TPreviewPanel::PlayClicked() {
  const std::optional<TPreviewRow> row = SelectedRowOrSay("您还没有添加视频,请先添加视频!");
  if (!row) return;
  const QString playing = QFileInfo(QString::fromStdString(FFPlayer.FileName())).fileName().trimmed();
  // Opens afresh when nothing is open, or when the player's file name, trimmed, differs from the
  // row's trimmed caption. Otherwise the button toggles between pause and resume.
  if (FPlayState.isEmpty() || playing != row->Caption.trimmed()) {
    SetPlayState("True");
    // The probe runs first so that ApplySeekRange sets the duration and seek range before playback
    // starts.
    if (ProbeSelectedRow) ProbeSelectedRow();
    OpenSelectedRow();
  } else if (FPlayState == "False") {
    // Read before SetPlayState, which clears FAtEnd.
    const bool fromTheStart = FAtEnd;
    SetPlayState("True");
    if (fromTheStart) FFPlayer.Seek(0);
    FFPlayer.Resume();
  } else {
    SetPlayState("False");
    FFPlayer.Pause();
  }
}

bool TPreviewPanel::OpenSelectedRow() {
  const std::optional<TPreviewRow> row = SelectedRowOrSay("请在列表中选择一个文件再点击播放预览");
  if (!row) return false;
  // The library is loaded on the first open only; later opens reuse it.
  bool opened = FFPlayer.AVLibLoaded() || FFPlayer.LoadAVLib(LibraryFolder(), true);
  if (opened) {
    FFPlayer.SetVideoFilters(std::string());
    // Shown before Open, which is given the surface to play into.
    FPictureStack->setCurrentWidget(FSurface);
    opened = FFPlayer.Open(row->Path.toStdString(), FSurface, false);
  }
  if (!opened) {
    // Not playing: the play button must not claim otherwise.
    ShowStillPicture();
    SetPlayState(QString());
    ShowMessage(QString::fromStdString(FFPlayer.LastErrMsg()));
  }
  return opened;
}

void TPreviewPanel::FullScreen() {
  const std::optional<TPreviewRow> row = SelectedRowOrSay("全屏播放请先添加一个播放文件！");
  if (!row) return;
  // Paused so that only the full-screen window plays.
  FFPlayer.Pause();
  {
    // Made for this use and gone with it, its player too.
    TfrmFullScreen window(LibraryFolder(), row->Path.toStdString(), FLastPTS, this);
    window.exec();
    // Read before the window is destroyed at the end of the block.
    FLastPTS = window.LastPTS();
  }
  // The preview continues from where the full-screen window stopped.
  FFPlayer.Seek(FLastPTS, TSeekFlags{}, false);
  FFPlayer.Resume();
  // The preview plays again; its button says so.
  if (!FPlayState.isEmpty()) SetPlayState("True");
}

void TPreviewPanel::Screenshot() {
  // Without a HasRows callback, this check is skipped.
  if (HasRows && !HasRows()) {
    ShowMessage("您还未添加视频，无法使用视频截图功能");
    return;
  }
  int64_t pts = -1;
  // pts stays -1 when the still picture is used.
  const QImage picture = CurrentPicture(&pts);
  TfrmScreenshot window(picture, SelectedVideoSize ? SelectedVideoSize() : QString(), this);
  // Named after the video and the place of the picture in it; the still
  // picture after the selected row's video.
  QString video;
  // A frame time means the picture came from the player's file; otherwise the name comes from the
  // selected row's path, or is empty without a selection.
  if (pts >= 0) {
    video = QString::fromStdString(FFPlayer.FileName());
  } else if (SelectedRow) {
    if (const std::optional<TPreviewRow> row = SelectedRow()) video = row->Path;
  }
  window.SetProposedName(ProposedScreenshotName(video, pts, ScreenshotFolder()));
  window.exec();
}

void TPreviewPanel::StopPlay() {
  FFPlayer.Stop(true);
  SetPlayState(QString());
  ShowStillPicture();
}

QImage TPreviewPanel::CurrentPicture(int64_t* pts) {
  int64_t shownAt = -1;
  // CurrentFrame fills shownAt with the frame's time.
  const QImage frame = BitmapToImage(FFPlayer.CurrentFrame(shownAt));
  if (pts) *pts = frame.isNull() ? -1 : shownAt;
  if (!frame.isNull()) return frame;
  // Without a frame, the label's backdrop is used; a missing pixmap gives a null image.
  return Image1->pixmap().toImage();
}

void TPreviewPanel::PlayerStateChanged(TPlayState state) {
  // Only the end of a file the panel opened counts: the button switches to play, and the next
  // click restarts from 0.
  if (state != psEnd || FPlayState.isEmpty()) return;
  SetPlayState("False");
  // Set after SetPlayState, which clears it.
  FAtEnd = true;
}

void TPreviewPanel::PlayerFileOpened(int64_t duration) { lblCountPTS->setText(PreviewTimeText(duration)); }

void TPreviewPanel::PlayerPosition(int64_t pts) {
  lblCurrentPTS->setText(PreviewTimeText(pts));
  // Kept so that full screen starts from the position shown.
  FLastPTS = pts;
  TrackBar1->ShowPlayed(pts, FDurationUS);
}

bool TPreviewPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
    FullScreen();
    // Consumed, so the double click goes no further.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
