/*
 * The status bar hands each batch notice to its TBatchStatus, stamped with the time from its own
 * clock, then redraws every label from one Figures snapshot. A one-second ticker also redraws
 * between notices so the times keep moving. It runs from StartBatch until BatchEnded or Clear.
 * Clear resets the figures and hides the bar.
 */
#include "BatchStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "MyUtils.h"

namespace {
QString ClockQText(int64_t ms) { return QString::fromStdString(DurationClockText(ms)); }
}  // namespace

TBatchStatusBar::TBatchStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName("BatchStatusBar");
  // Wide enough for their longest text from the start: the bar neither
  // jumps as the figures change nor cuts them when it is drawn before its
  // layout has caught up with a change.
  const auto label = [this](const char* name, const QString& longest) {
    auto* result = new QLabel(this);
    result->setObjectName(name);
    result->setMinimumWidth(result->fontMetrics().horizontalAdvance(longest));
    return result;
  };
  lblFiles = label("lblBatchFiles", QStringLiteral("已暂停，已完成 999/999 个文件"));
  pbOverall = new QProgressBar(this);
  pbOverall->setObjectName("pbBatchOverall");
  pbOverall->setRange(0, 100);
  pbOverall->setFixedWidth(140);
  lblElapsed = label("lblBatchElapsed", QStringLiteral("已用时间 000:00:00"));
  lblRemaining = label("lblBatchRemaining", QStringLiteral("剩余时间 000:00:00"));
  lblSpeed = label("lblBatchSpeed", QStringLiteral("速度 99.99×"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lblFiles);
  layout->addWidget(pbOverall);
  layout->addWidget(lblElapsed);
  layout->addWidget(lblRemaining);
  layout->addWidget(lblSpeed);
  FTicker.setInterval(1000);
  connect(&FTicker, &QTimer::timeout, this, &TBatchStatusBar::Refresh);
  // Started once for the widget's life. Every time given to FStatus is milliseconds since then,
  // and the figures only use differences between them.
  FClock.start();
  // The bar stays hidden until the first StartBatch.
  Clear();
}

int64_t TBatchStatusBar::NowMs() const { return FClock.elapsed(); }

void TBatchStatusBar::StartBatch(const std::vector<TBatchFile>& files) {
  FStatus.Start(files, NowMs());
  FTicker.start();
  setVisible(true);
  Refresh();
}

void TBatchStatusBar::FileProgress(int file, int64_t outputTimeUs, int64_t totalTimeUs) {
  FStatus.Progress(file, outputTimeUs, totalTimeUs, NowMs());
  Refresh();
}

void TBatchStatusBar::FileEnded(int file, TJobOutcome end) {
  FStatus.FileEnded(file, end, NowMs());
  Refresh();
}

void TBatchStatusBar::BatchEnded() {
  FStatus.Finish(NowMs());
  // The ticker stops after Finish has stopped the batch's clock, since the ended batch's times no
  // longer change.
  FTicker.stop();
  Refresh();
}

void TBatchStatusBar::SetPaused(bool paused) {
  if (paused)
    FStatus.Pause(NowMs());
  else
    FStatus.Resume(NowMs());
  Refresh();
}

void TBatchStatusBar::Clear() {
  FTicker.stop();
  // A default TBatchStatus has no files, so Started() is false again until the next StartBatch.
  FStatus = TBatchStatus();
  setVisible(false);
}

int64_t TBatchStatusBar::FileRemainingMs(int file) const { return FStatus.FileRemainingMs(file, NowMs()); }

TBatchFigures TBatchStatusBar::Figures() const { return FStatus.Figures(NowMs()); }

void TBatchStatusBar::Refresh() {
  const TBatchFigures figures = Figures();
  lblFiles->setText(QString::fromStdString(BatchFilesText(figures)));
  pbOverall->setValue(figures.Percent);
  // %p is the bar's own percentage placeholder, filled from the value set above.
  pbOverall->setFormat(QStringLiteral("总进度 %p%"));
  lblElapsed->setText(QStringLiteral("已用时间 ") + ClockQText(figures.ElapsedMs));
  // A remaining time of -1 (no estimate yet) reads "--:--:--".
  lblRemaining->setText(QStringLiteral("剩余时间 ") + QString::fromStdString(RemainingText(figures.RemainingMs)));
  // A speed of 0 means unknown and reads "--". A speed of 1.5 reads "1.50×".
  lblSpeed->setText(QStringLiteral("速度 ") +
                    (figures.Speed > 0 ? QString::fromStdString(StrFormat("%.2f×", figures.Speed))
                                       : QStringLiteral("--")));
  // Emitted on every redraw, whether from a notice or a tick.
  emit Refreshed();
}
