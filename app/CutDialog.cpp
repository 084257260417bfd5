#include "CutDialog.h"

#include <QGridLayout>
#include <QShortcut>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FFDecode.h"
#include "PlatformServices.h"
#include "SeekBar.h"
#include "Jobs/StreamCopy.h"
#include "VideoSurfaceWidget.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TfrmCutRange::TfrmCutRange(const TAppContext& context, const TCutSource& source, QWidget* parent)
    : QDialog(parent),
      FContext(context),
      FSource(source),
      FDurationUs(source.Probe.Seek.DurationUS),
      FPlayer(std::make_unique<TFFPlayer>()) {
  setObjectName("frmCutRange");
  setWindowTitle("截取片段");
  setModal(true);
  CreateControls();
  SetField(*FStartField, FSource.Range.StartUs);
  SetField(*FEndField, FSource.Range.EndUs >= 0 ? FSource.Range.EndUs : FDurationUs);
  CheckFields();

  FPlayer->OnFileOpen = [this](TFFBaseComponent*, int64_t duration, int, int, int&, int&) {
    if (duration > 0) FDurationUs = duration;
  };
  FPlayer->OnPosition = [this](TFFBaseComponent*, int64_t pts) {
    FPositionUs = pts;
    FPositionText->setText(FromUtf8(FormatTimeText(pts)) + " / " + FromUtf8(FormatTimeText(FDurationUs)));
    FSeekBar->ShowPlayed(pts, FDurationUs);
  };
}

TfrmCutRange::~TfrmCutRange() {
  FPlayer->OnFileOpen = nullptr;
  FPlayer->OnPosition = nullptr;
  FPlayer->Stop(true);
}

void TfrmCutRange::CreateControls() {
  FSurface = new TVideoSurfaceWidget(this);
  FSurface->setObjectName("Surface");
  FSurface->setMinimumSize(480, 270);

  FSeekBar = new TSeekBar(this);
  FSeekBar->setObjectName("trbPosition");
  FSeekBar->Reset();
  FSeekBar->setEnabled(FSource.Probe.Seek.Enabled);
  FSeekBar->ApplySeekMaximum(FSource.Probe.Seek.Maximum);
  // The window's own keys step by pictures and seconds: the slider's steps
  // would only take it somewhere between.
  FSeekBar->setFocusPolicy(Qt::NoFocus);
  connect(FSeekBar, &TSeekBar::seekRequested, this, [this](int) {
    if (FDurationUs > 0) SeekTo(FSeekBar->SeekTarget(FDurationUs));
  });
  FPlay = new QToolButton(this);
  FPlay->setObjectName("btnPlay");
  // First in sight and taking the focus, so that the keys move the picture
  // from the start rather than a time field's cursor.
  FPlay->setFocusPolicy(Qt::StrongFocus);
  connect(FPlay, &QToolButton::clicked, this, &TfrmCutRange::PlayClicked);
  ShowPlayState(false);
  FPositionText = new QLabel(FromUtf8(FormatTimeText(0)) + " / " + FromUtf8(FormatTimeText(FDurationUs)), this);
  FPositionText->setObjectName("lblPosition");
  auto* playRow = new QHBoxLayout;
  playRow->addWidget(FPlay);
  playRow->addWidget(FSeekBar, 1);
  playRow->addWidget(FPositionText);

  const auto timeField = [this](const char* name) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setPlaceholderText("hh:mm:ss.mmm");
    field->setMaximumWidth(fontMetrics().horizontalAdvance("000:00:00.0000") + 16);
    connect(field, &QLineEdit::textChanged, this, &TfrmCutRange::CheckFields);
    return field;
  };
  FStartField = timeField("edtStart");
  FEndField = timeField("edtEnd");
  FSetStart = new QPushButton("设为开始", this);
  FSetStart->setObjectName("btnSetStart");
  connect(FSetStart, &QPushButton::clicked, this, [this] { SetField(*FStartField, FPositionUs); });
  FSetEnd = new QPushButton("设为结束", this);
  FSetEnd->setObjectName("btnSetEnd");
  connect(FSetEnd, &QPushButton::clicked, this, [this] { SetField(*FEndField, FPositionUs); });
  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("开始时间", this), 0, 0);
  fields->addWidget(FStartField, 0, 1);
  fields->addWidget(FSetStart, 0, 2);
  fields->addWidget(new QLabel("结束时间", this), 1, 0);
  fields->addWidget(FEndField, 1, 1);
  fields->addWidget(FSetEnd, 1, 2);
  fields->setColumnStretch(3, 1);

  FProblemText = new QLabel(this);
  FProblemText->setObjectName("lblProblem");
  FProblemText->setStyleSheet("color: #c00000");
  FProblemText->setWordWrap(true);

  FClear = new QPushButton("清除", this);
  FClear->setObjectName("btnClear");
  connect(FClear, &QPushButton::clicked, this, [this] {
    SetField(*FStartField, 0);
    SetField(*FEndField, FDurationUs);
  });
  FOK = new QPushButton("确定", this);
  FOK->setObjectName("btnOK");
  FOK->setDefault(true);
  connect(FOK, &QPushButton::clicked, this, &TfrmCutRange::Confirm);
  FCancel = new QPushButton("取消", this);
  FCancel->setObjectName("btnCancel");
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(FClear);
  buttons->addStretch(1);
  buttons->addWidget(FOK);
  buttons->addWidget(FCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FSurface, 1);
  layout->addLayout(playRow);
  layout->addLayout(fields);
  layout->addWidget(FProblemText);
  FCopyStartText = new QLabel(this);
  FCopyStartText->setObjectName("lblCopyStart");
  FCopyStartText->setWordWrap(true);
  FCopyStartText->setVisible(FSource.CopyStreams);
  layout->addWidget(FCopyStartText);
  layout->addLayout(buttons);
  CreateStepKeys();
}

void TfrmCutRange::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FConfirmed.reset();
  // Once the window is laid out, so the player composes for the surface's
  // real size.
  QTimer::singleShot(0, this, &TfrmCutRange::OpenPlayer);
}

void TfrmCutRange::OpenPlayer() {
  if (FOpened || !isVisible()) return;
  // Every player of the process shares the one SDL library.
  const bool loaded = FPlayer->AVLibLoaded() || FPlayer->LoadAVLib(FSource.LibraryFolder.toStdString(), true);
  if (!loaded || !FPlayer->Open(FSource.Probe.FileName, FSurface, true)) {
    if (FContext.Services)
      FContext.Services->ShowMessage(this, FromUtf8(FPlayer->LastErrMsg()), windowTitle(), QMessageBox::Warning);
    return;
  }
  FOpened = true;
  FPlay->setFocus();
  // Shown at the piece's start, paused, so the user sees where it begins:
  // a player opened paused shows no picture until it seeks.
  FPlayer->Seek(FSource.Range.StartUs);
}

void TfrmCutRange::SeekTo(int64_t us) {
  if (!FOpened) return;
  const int64_t target = std::clamp<int64_t>(us, 0, std::max<int64_t>(FDurationUs, 0));
  // The player decodes on to the picture at the time, so the buttons may
  // take it before the picture is there: the next step starts from it too.
  // Waited for, since the player drops a seek asked while one is under
  // way: keys held down step through every picture.
  FPositionUs = target;
  FPlayer->Seek(target, TSeekFlags{}, true);
}

void TfrmCutRange::CreateStepKeys() {
  const AVRational rate = FSource.Probe.FrameRate;
  const int64_t pictureUs = rate.num > 0 && rate.den > 0 ? std::llround(1e6 * rate.den / rate.num) : 40000;
  const struct {
    QKeySequence Keys;
    int64_t Step;  // from the position; 0 for an end of the file
    bool ToEnd;
  } keys[] = {
      {QKeySequence(Qt::Key_Left), -pictureUs, false},
      {QKeySequence(Qt::Key_Right), pictureUs, false},
      {QKeySequence(Qt::SHIFT | Qt::Key_Left), -1000000, false},
      {QKeySequence(Qt::SHIFT | Qt::Key_Right), 1000000, false},
      {QKeySequence(Qt::Key_Home), 0, false},
      {QKeySequence(Qt::Key_End), 0, true},
  };
  for (const auto& key : keys) {
    // Shortcuts give way to a time field that uses the key for its cursor.
    auto* shortcut = new QShortcut(key.Keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, step = key.Step, toEnd = key.ToEnd] {
      SeekTo(toEnd ? FDurationUs : step == 0 ? 0 : FPositionUs + step);
    });
  }
}

void TfrmCutRange::ShowPlayState(bool playing) {
  FPlaying = playing;
  FPlay->setText(playing ? "暂停" : "播放");
}

void TfrmCutRange::PlayClicked() {
  if (!FOpened) return;
  if (FPlaying)
    FPlayer->Pause();
  else
    FPlayer->Resume();
  ShowPlayState(!FPlaying);
}

void TfrmCutRange::SetField(QLineEdit& field, int64_t us) { field.setText(FromUtf8(FormatTimeText(us))); }

std::optional<TCutRange> TfrmCutRange::FieldRange(QString* problem) const {
  const std::optional<int64_t> start = ParseTimeText(FStartField->text().trimmed().toStdString());
  const std::optional<int64_t> end = ParseTimeText(FEndField->text().trimmed().toStdString());
  const auto refuse = [problem](const QString& reason) -> std::optional<TCutRange> {
    if (problem) *problem = reason;
    return std::nullopt;
  };
  if (!start) return refuse("开始时间不是时间：请写成 hh:mm:ss.mmm 或秒数。");
  if (!end) return refuse("结束时间不是时间：请写成 hh:mm:ss.mmm 或秒数。");
  TCutRange range{*start, *end};
  // The fields show the file's end as a time; a piece up to there is one
  // to the end, whatever the millisecond the length was rounded to.
  if (FDurationUs > 0 && std::llabs(*end - FDurationUs) < 1000) range.EndUs = -1;
  const std::string reason = CutRangeProblem(range, FDurationUs, FSource.Probe.FrameRate);
  if (!reason.empty()) return refuse(FromUtf8(reason));
  if (problem) problem->clear();
  return range;
}

void TfrmCutRange::CheckFields() {
  if (!FOK) return;
  QString problem;
  const std::optional<TCutRange> range = FieldRange(&problem);
  FOK->setEnabled(range.has_value());
  FProblemText->setText(problem);
  ShowCopyStart(range);
}

void TfrmCutRange::ShowCopyStart(const std::optional<TCutRange>& range) {
  if (!FSource.CopyStreams || !FCopyStartText) return;
  const QString rule = "直接复制不重新编码，片段从开始时间处或之前的关键帧开始。";
  if (!range) {
    FCopyStartText->setText(rule);
    return;
  }
  const std::optional<int64_t> key = KeyReader() ? KeyPictureAtOrBefore(*FKeyReader, range->StartUs) : std::nullopt;
  FCopyStartText->setText(key ? rule + "实际开始于 " + FromUtf8(FormatTimeText(*key)) + "。"
                            : rule + "无法读出关键帧的位置。");
}

TFFDecoder* TfrmCutRange::KeyReader() {
  if (!FKeyReader) {
    FKeyReader = std::make_unique<TFFDecoder>();
    if (!FKeyReader->LoadFile(FSource.Probe.FileName, FSource.Probe.ForceFormat)) FKeyReader->CloseFile();
  }
  return FKeyReader->FormatContext() ? FKeyReader.get() : nullptr;
}

void TfrmCutRange::Confirm() {
  FConfirmed = FieldRange();
  if (!FConfirmed) return;
  // Where a copy of the piece would begin, for the length the list shows
  // while copying is chosen, read here where the file is open already.
  if (FConfirmed->StartUs <= 0)
    FConfirmed->CopyStartUs = 0;
  else if (TFFDecoder* reader = KeyReader())
    ReadCopyStart(*reader, *FConfirmed);
  accept();
}

void TfrmCutRange::done(int result) {
  FPlayer->Stop(true);
  FOpened = false;
  QDialog::done(result);
}

std::optional<TCutRange> ChooseCutRange(const TAppContext& context, const TCutSource& source, QWidget* parent) {
  TfrmCutRange window(context, source, parent);
  window.exec();
  return window.ConfirmedRange();
}
