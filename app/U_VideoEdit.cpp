/*
 * Plays one file in two players side by side: player 1 unfiltered and audible, player 2 through
 * colour filters that read atomics the sliders write. The views open one event-loop turn after the
 * window is shown. "确定" copies the three slider values into FConfirmed before accept, and
 * EditVideo reads them once exec returns. Play/pause and seeks act on both players together.
 * Closing through done, or destroying the window, stops both players before the filter value
 * registrations are released.
 */
#include "U_VideoEdit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppPictures.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"
#include "PlatformServices.h"
#include "SeekBar.h"
#include "U_Preview.h"
#include "VideoSurfaceWidget.h"
#include "VolumeControl.h"

namespace {

// The new surface is returned through the reference, so the caller keeps both the panel and the
// surface pointer.
QGroupBox* CreateViewPanel(const char* name, const QString& caption, TVideoSurfaceWidget*& surface,
                           QWidget* parent) {
  auto* panel = new QGroupBox(caption, parent);
  panel->setObjectName(name);
  surface = new TVideoSurfaceWidget(panel);
  surface->setMinimumSize(320, 240);
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(surface);
  return panel;
}

// 0 is the middle of the range, and three sliders at 0 make an adjustment that
// TColourAdjustment::Neutral reports as neutral.
QSlider* CreateAdjustmentSlider(const char* name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(name);
  slider->setRange(-100, 100);
  slider->setValue(0);
  slider->setPageStep(10);
  return slider;
}

}  // namespace

TfrmVideoEdit::TfrmVideoEdit(const TAppContext& context, const TVideoEditSource& source, QWidget* parent)
    : QDialog(parent),
      FContext(context),
      FSource(source),
      FPlayer1(std::make_unique<TFFPlayer>()),
      FPlayer2(std::make_unique<TFFPlayer>()) {
  setObjectName("frmVideoEdit");
  setWindowTitle("视频编辑");
  setModal(true);
  CreateControls();

  // Only player 1's events drive the time labels and the seek bar. The duration kept here is what
  // SeekBoth scales seek targets by, and seeks are ignored until it arrives.
  FPlayer1->OnFileOpen = [this](TFFBaseComponent*, int64_t duration, int, int, int&, int&) {
    FDurationUS = duration;
    lblCountPTS->setText(PreviewTimeText(duration));
  };
  FPlayer1->OnPosition = [this](TFFBaseComponent*, int64_t pts) {
    lblCurrentPTS->setText(PreviewTimeText(pts));
    TrackBar1->ShowPlayed(pts, FDurationUS);
  };
  // The adjusted view only shows; the unfiltered one is heard.
  FPlayer2->SetAudioVolume(0);
}

TfrmVideoEdit::~TfrmVideoEdit() { StopPlayers(); }

void TfrmVideoEdit::CreateControls() {
  Panel1 = CreateViewPanel("Panel1", "原始视图", FSurface1, this);
  Panel2 = CreateViewPanel("Panel2", "输出视图", FSurface2, this);
  auto* views = new QHBoxLayout;
  views->addWidget(Panel1, 1);
  views->addWidget(Panel2, 1);

  TrackBar1 = new TSeekBar(this);
  TrackBar1->setObjectName("TrackBar1");
  TrackBar1->Reset();
  TrackBar1->setEnabled(FSource.Seek.Enabled);
  TrackBar1->ApplySeekMaximum(FSource.Seek.Maximum);
  connect(TrackBar1, &TSeekBar::seekRequested, this, &TfrmVideoEdit::SeekBoth);

  btnPlay = new QToolButton(this);
  btnPlay->setObjectName("btnPlay");
  // Matches FPlaying's initial true, so OpenViews resumes both players as soon as they are open.
  ShowPlayState(true);
  connect(btnPlay, &QToolButton::clicked, this, &TfrmVideoEdit::PlayClicked);
  lblCurrentPTS = new QLabel("00:00:00", this);
  lblCurrentPTS->setObjectName("lblCurrentPTS");
  lblCountPTS = new QLabel("00:00:00", this);
  lblCountPTS->setObjectName("lblCountPTS");
  btnSound = new QToolButton(this);
  btnSound->setObjectName("btnSound");
  btnSound->setToolTip("音量");
  trbAudioVolume = new QSlider(Qt::Horizontal, this);
  trbAudioVolume->setObjectName("trbAudioVolume");
  trbAudioVolume->setMaximumWidth(120);
  // Volume changes reach player 1 only; the constructor sets player 2's volume to 0 after this.
  FVolume = new TVolumeControl(*btnSound, *trbAudioVolume, FContext.ProgramFolder,
                               [this](int volume) { FPlayer1->SetAudioVolume(volume); }, this);

  auto* playRow = new QHBoxLayout;
  playRow->addWidget(btnPlay);
  playRow->addWidget(lblCurrentPTS);
  playRow->addWidget(new QLabel("/", this));
  playRow->addWidget(lblCountPTS);
  playRow->addStretch(1);
  playRow->addWidget(btnSound);
  playRow->addWidget(trbAudioVolume);

  auto* pages = new QTabWidget(this);
  pages->setObjectName("PageControl1");
  pages->addTab(CreateEffectsPage(), "效果");

  btnOK = new QPushButton("确定", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("取消", this);
  btnCancel->setObjectName("btnCancel");
  // FConfirmed is set only here, so closing the window any other way leaves ConfirmedAdjustment
  // empty.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    FConfirmed = TColourAdjustment{trbBrightness->value(), trbContrast->value(), trbSaturation->value()};
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(views, 1);
  layout->addWidget(TrackBar1);
  layout->addLayout(playRow);
  layout->addWidget(pages);
  layout->addLayout(buttons);
}

QWidget* TfrmVideoEdit::CreateEffectsPage() {
  auto* page = new QWidget(this);
  page->setObjectName("tsEffect");
  trbBrightness = CreateAdjustmentSlider("trbBrightness", page);
  trbContrast = CreateAdjustmentSlider("trbContrast", page);
  trbSaturation = CreateAdjustmentSlider("trbSaturation", page);
  // The filters may be reading while the slider moves: each store is one
  // whole value, and nothing else depends on its order.
  const auto follow = [this](QSlider* slider, std::atomic<int32_t>& live) {
    // The captured reference is to a member atomic, which lives as long as this window and its
    // connections. FOpened keeps Refilter from being called before OpenViews or after StopPlayers.
    connect(slider, &QSlider::valueChanged, this, [this, &live](int value) {
      live.store(value, std::memory_order_relaxed);
      // A playing view shows the value on its next picture; a paused or
      // finished one only when its picture goes through the filters again.
      if (FOpened) FPlayer2->Refilter();
    });
  };
  follow(trbBrightness, FLiveBrightness);
  follow(trbContrast, FLiveContrast);
  follow(trbSaturation, FLiveSaturation);

  btnReset = new QPushButton("重置", page);
  btnReset->setObjectName("btnReset");
  connect(btnReset, &QPushButton::clicked, this, &TfrmVideoEdit::ResetSliders);

  auto* grid = new QGridLayout(page);
  struct TRow {
    const char* Caption;
    QSlider* Slider;
    const char* ValueName;
  };
  const TRow rows[] = {{"亮度", trbBrightness, "lblBrightness"},
                       {"对比度", trbContrast, "lblContrast"},
                       {"饱和度", trbSaturation, "lblSaturation"}};
  int row = 0;
  for (const TRow& item : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(item.Caption), page), row, 0);
    grid->addWidget(item.Slider, row, 1);
    auto* value = new QLabel(ColourValueText(item.Slider->value()), page);
    value->setObjectName(item.ValueName);
    // Wide enough for "−100", so the slider does not move as the value grows.
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(ColourValueText(-100)));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Each label follows its own slider, so ResetSliders updates the labels as well.
    connect(item.Slider, &QSlider::valueChanged, value, [value](int number) { value->setText(ColourValueText(number)); });
    grid->addWidget(value, row, 2);
    ++row;
  }
  grid->addWidget(btnReset, row, 1, Qt::AlignRight);
  return page;
}

void TfrmVideoEdit::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Cleared on every show, so a value confirmed in an earlier showing is not reported again if
  // this showing is cancelled.
  FConfirmed.reset();
  CentreOnScreen();
  // Once the window is on screen and laid out, so the players compose for
  // the surfaces' real sizes.
  QTimer::singleShot(0, this, &TfrmVideoEdit::OpenViews);
}

void TfrmVideoEdit::CentreOnScreen() {
  const QScreen* desktop = screen();
  if (!desktop) return;
  QRect frame = frameGeometry();
  frame.moveCenter(desktop->availableGeometry().center());
  move(frame.topLeft());
}

bool TfrmVideoEdit::RegisterColourFilters() { return ::RegisterColourFilters(); }

void TfrmVideoEdit::OpenViews() {
  // Runs at most once per opening: a second show before StopPlayers, or a timer that fires after
  // the window was hidden, does nothing.
  if (FOpened || !isVisible()) return;
  FOpened = true;
  // Made only when absent and released by StopPlayers, so every later showing registers them
  // afresh. No slider writes FLiveHue, so the hue value stays 0.
  if (!FBrightnessHandle) {
    FBrightnessHandle.emplace(FLiveBrightness);
    FContrastHandle.emplace(FLiveContrast);
    FHueHandle.emplace(FLiveHue);
    FSaturationHandle.emplace(FLiveSaturation);
  }
  // Both open paused and start together, so the views stay in step. A file
  // that one player cannot open the other cannot either: one message is
  // enough.
  if (!OpenAdjustedView() || !OpenUnfilteredView()) return;
  if (FPlaying) {
    FPlayer2->Resume();
    FPlayer1->Resume();
  }
}

bool TfrmVideoEdit::LoadPlayer(TFFPlayer& player) {
  // Every player of the process shares the one SDL library.
  if (player.AVLibLoaded() || player.LoadAVLib(FSource.LibraryFolder.toStdString(), true)) return true;
  ReportPlayerError(player);
  return false;
}

bool TfrmVideoEdit::OpenAdjustedView() {
  if (!LoadPlayer(*FPlayer2)) return false;
  // Without the filters the adjusted view shows the file as it is.
  FFiltersAvailable = RegisterColourFilters();
  FPlayer2->SetVideoFilters(FFiltersAvailable ? LiveFilterText() : std::string());
  return OpenView(*FPlayer2, *FSurface2);
}

bool TfrmVideoEdit::OpenUnfilteredView() {
  if (!LoadPlayer(*FPlayer1)) return false;
  FPlayer1->SetVideoFilters(std::string());
  return OpenView(*FPlayer1, *FSurface1);
}

bool TfrmVideoEdit::OpenView(TFFPlayer& player, TVideoSurfaceWidget& surface) {
  if (player.Open(FSource.FileName.toStdString(), &surface, true)) return true;
  ReportPlayerError(player);
  return false;
}

// Needs the four handles that OpenViews registers. Example: brightness 10, contrast 0, saturation
// −20 with handles 1 to 4 give "nativeeq=10:0:1:2, nativehue=0:-20:3:4". The numbers written here
// are the values at open time; later slider moves reach the filters through the atomics.
std::string TfrmVideoEdit::LiveFilterText() const {
  // The values are named by their handles in the registry: the filter text
  // can reach nothing the window did not register.
  return StrFormat("nativeeq=%d:%d:%lld:%lld, nativehue=%d:%d:%lld:%lld", FLiveBrightness.load(),
                   FLiveContrast.load(), static_cast<long long>(FBrightnessHandle->Handle()),
                   static_cast<long long>(FContrastHandle->Handle()), FLiveHue.load(), FLiveSaturation.load(),
                   static_cast<long long>(FHueHandle->Handle()), static_cast<long long>(FSaturationHandle->Handle()));
}

void TfrmVideoEdit::ReportPlayerError(const TFFPlayer& player) {
  // Without a services object the message is dropped, and the open still counts as failed.
  if (FContext.Services)
    FContext.Services->ShowMessage(this, QString::fromStdString(player.LastErrMsg()), windowTitle(),
                                   QMessageBox::Warning);
}

void TfrmVideoEdit::ShowPlayState(bool playing) {
  FPlaying = playing;
  // The button says what a click does.
  btnPlay->setToolTip(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
  btnPlay->setIcon(QIcon(QPixmap(PicturePath(FContext.ProgramFolder, playing ? PictureSuspend : PicturePlay), "BMP")));
}

void TfrmVideoEdit::PlayClicked() {
  // The state is flipped first, so views that open later start in the new state.
  const bool playing = FPlaying;
  ShowPlayState(!playing);
  if (playing) {
    FPlayer1->Pause();
    FPlayer2->Pause();
  } else {
    FPlayer1->Resume();
    FPlayer2->Resume();
  }
}

void TfrmVideoEdit::SeekBoth(int) {
  if (!FOpened || FDurationUS <= 0) return;
  // Both players get the same target, taken from the seek bar and scaled by player 1's duration,
  // so the views stay in step.
  const int64_t target = TrackBar1->SeekTarget(FDurationUS);
  FPlayer1->Seek(target);
  FPlayer2->Seek(target);
}

void TfrmVideoEdit::ResetSliders() {
  // Each change fires valueChanged, which updates the atomics and labels and refilters; a slider
  // already at 0 fires nothing.
  for (QSlider* slider : {trbBrightness, trbContrast, trbSaturation}) slider->setValue(0);
}

void TfrmVideoEdit::StopPlayers() {
  // Stop waits for the players' threads and keeps serving their calls to
  // this thread meanwhile.
  FPlayer1->Stop(true);
  FPlayer2->Stop(true);
  // Cleared so that the next show opens the views again and registers the values anew.
  FOpened = false;
  FSaturationHandle.reset();
  FHueHandle.reset();
  FContrastHandle.reset();
  FBrightnessHandle.reset();
}

void TfrmVideoEdit::done(int result) {
  // Stops the players as soon as the dialog closes by accept or reject; the destructor calls
  // StopPlayers once more later.
  StopPlayers();
  QDialog::done(result);
}

bool EditVideo(const TAppContext& context, const TVideoEditSource& source, TColourAdjustment& adjustment,
               QWidget* parent) {
  // Lives on the stack: exec returns after done has stopped the players, and FConfirmed is read
  // before the window is destroyed.
  TfrmVideoEdit window(context, source, parent);
  window.exec();
  const std::optional<TColourAdjustment> confirmed = window.ConfirmedAdjustment();
  if (!confirmed) return false;
  adjustment = *confirmed;
  return true;
}

QString ColourValueText(int value) {
  // A real minus sign: the hyphen reads as a dash beside Chinese text.
  return value < 0 ? QString(QChar(0x2212)) + QString::number(-value) : QString::number(value);
}

QString ColourAdjustmentText(const TColourAdjustment& adjustment) {
  return QString("色彩调整：亮度 %1，对比度 %2，饱和度 %3")
      .arg(ColourValueText(adjustment.Brightness), ColourValueText(adjustment.Contrast),
           ColourValueText(adjustment.Saturation));
}
