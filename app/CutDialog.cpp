#include "CutDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "FFDecode.h"
#include "PlatformServices.h"
#include "SeekBar.h"
#include "StreamCopy.h"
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
  SetField(*edtStart, FSource.Range.StartUs);
  SetField(*edtEnd, FSource.Range.EndUs >= 0 ? FSource.Range.EndUs : FDurationUs);
  CheckFields();

  FPlayer->OnFileOpen = [this](TFFBaseComponent*, int64_t duration, int, int, int&, int&) {
    if (duration > 0) FDurationUs = duration;
  };
  FPlayer->OnPosition = [this](TFFBaseComponent*, int64_t pts) {
    FPositionUs = pts;
    lblPosition->setText(FromUtf8(FormatTimeText(pts)) + " / " + FromUtf8(FormatTimeText(FDurationUs)));
    trbPosition->ShowPlayed(pts, FDurationUs);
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

  trbPosition = new TSeekBar(this);
  trbPosition->setObjectName("trbPosition");
  trbPosition->Reset();
  trbPosition->setEnabled(FSource.Probe.Seek.Enabled);
  trbPosition->ApplySeekMaximum(FSource.Probe.Seek.Maximum);
  connect(trbPosition, &TSeekBar::seekRequested, this, [this](int) {
    if (FOpened && FDurationUs > 0) FPlayer->Seek(trbPosition->SeekTarget(FDurationUs));
  });
  btnPlay = new QToolButton(this);
  btnPlay->setObjectName("btnPlay");
  connect(btnPlay, &QToolButton::clicked, this, &TfrmCutRange::PlayClicked);
  ShowPlayState(false);
  lblPosition = new QLabel(FromUtf8(FormatTimeText(0)) + " / " + FromUtf8(FormatTimeText(FDurationUs)), this);
  lblPosition->setObjectName("lblPosition");
  auto* playRow = new QHBoxLayout;
  playRow->addWidget(btnPlay);
  playRow->addWidget(trbPosition, 1);
  playRow->addWidget(lblPosition);

  const auto timeField = [this](const char* name) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setPlaceholderText("hh:mm:ss.mmm");
    field->setMaximumWidth(fontMetrics().horizontalAdvance("000:00:00.0000") + 16);
    connect(field, &QLineEdit::textChanged, this, &TfrmCutRange::CheckFields);
    return field;
  };
  edtStart = timeField("edtStart");
  edtEnd = timeField("edtEnd");
  btnSetStart = new QPushButton("设为开始", this);
  btnSetStart->setObjectName("btnSetStart");
  connect(btnSetStart, &QPushButton::clicked, this, [this] { SetField(*edtStart, FPositionUs); });
  btnSetEnd = new QPushButton("设为结束", this);
  btnSetEnd->setObjectName("btnSetEnd");
  connect(btnSetEnd, &QPushButton::clicked, this, [this] { SetField(*edtEnd, FPositionUs); });
  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("开始时间", this), 0, 0);
  fields->addWidget(edtStart, 0, 1);
  fields->addWidget(btnSetStart, 0, 2);
  fields->addWidget(new QLabel("结束时间", this), 1, 0);
  fields->addWidget(edtEnd, 1, 1);
  fields->addWidget(btnSetEnd, 1, 2);
  fields->setColumnStretch(3, 1);

  lblProblem = new QLabel(this);
  lblProblem->setObjectName("lblProblem");
  lblProblem->setStyleSheet("color: #c00000");
  lblProblem->setWordWrap(true);

  btnClear = new QPushButton("清除", this);
  btnClear->setObjectName("btnClear");
  connect(btnClear, &QPushButton::clicked, this, [this] {
    SetField(*edtStart, 0);
    SetField(*edtEnd, FDurationUs);
  });
  btnOK = new QPushButton("确定", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &TfrmCutRange::Confirm);
  btnCancel = new QPushButton("取消", this);
  btnCancel->setObjectName("btnCancel");
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnClear);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FSurface, 1);
  layout->addLayout(playRow);
  layout->addLayout(fields);
  layout->addWidget(lblProblem);
  lblCopyStart = new QLabel(this);
  lblCopyStart->setObjectName("lblCopyStart");
  lblCopyStart->setWordWrap(true);
  lblCopyStart->setVisible(FSource.CopyStreams);
  layout->addWidget(lblCopyStart);
  layout->addLayout(buttons);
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
  // Shown at the piece's start, paused, so the user sees where it begins:
  // a player opened paused shows no picture until it seeks.
  FPlayer->Seek(FSource.Range.StartUs);
}

void TfrmCutRange::ShowPlayState(bool playing) {
  FPlaying = playing;
  btnPlay->setText(playing ? "暂停" : "播放");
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
  const std::optional<int64_t> start = ParseTimeText(edtStart->text().trimmed().toStdString());
  const std::optional<int64_t> end = ParseTimeText(edtEnd->text().trimmed().toStdString());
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
  if (!btnOK) return;
  QString problem;
  const std::optional<TCutRange> range = FieldRange(&problem);
  btnOK->setEnabled(range.has_value());
  lblProblem->setText(problem);
  ShowCopyStart(range);
}

void TfrmCutRange::ShowCopyStart(const std::optional<TCutRange>& range) {
  if (!FSource.CopyStreams || !lblCopyStart) return;
  const QString rule = "直接复制不重新编码，片段从开始时间处或之前的关键帧开始。";
  if (!range) {
    lblCopyStart->setText(rule);
    return;
  }
  if (!FKeyReader) {
    FKeyReader = std::make_unique<TFFDecoder>();
    if (!FKeyReader->LoadFile(FSource.Probe.FileName, FSource.Probe.ForceFormat)) FKeyReader->CloseFile();
  }
  const std::optional<int64_t> key =
      FKeyReader->FormatContext() ? KeyPictureAtOrBefore(*FKeyReader, range->StartUs) : std::nullopt;
  lblCopyStart->setText(key ? rule + "实际开始于 " + FromUtf8(FormatTimeText(*key)) + "。"
                            : rule + "无法读出关键帧的位置。");
}

void TfrmCutRange::Confirm() {
  FConfirmed = FieldRange();
  if (FConfirmed) accept();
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
