/*
 * Keeps a QTreeWidget in step with the TFileRows model. The constructor builds the columns and
 * connects the model's add, change, remove and clear signals, and each added or changed row is
 * redrawn whole through ShowRow. Lines are inserted and taken at the model's row index, so a
 * line's index is its row's index. ShowRow fills the shown and hidden cells, colours the progress
 * cell by outcome and builds a multi-line tooltip. The copy-streams flag changes the length shown
 * and the tooltip, so setting it redraws every line.
 */
#include "FileList.h"

#include <QColor>

#include "BatchStatus.h"
#include "FileRows.h"
#include "Jobs/PictureTurn.h"
#include "MyUtils.h"
#include "ProgressBarDelegate.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString DurationText(int64_t durationUs) {
  // Whole seconds, truncated: 90,500,000 µs shows "90". A zero or negative length, meaning
  // unknown, shows "N/A".
  return durationUs > 0 ? QString::number(durationUs / 1000000) : QStringLiteral("N/A");
}

// The progress column: how the row ended, else its task's last report,
// after "已暂停 " while the batch is paused.
// The window's words for how a row ended; empty while it is pending.
QString OutcomeText(TJobOutcome outcome) {
  // Not started and refused read alike as "未转换"; a pending row falls through to the empty string,
  // and ProgressText then shows its progress instead.
  switch (outcome) {
    case joCompleted: return QStringLiteral("100%");
    case joCompletedWithWarnings: return QStringLiteral("完成（有警告）");
    case joFailed: return QStringLiteral("失败");
    case joStopped: return QStringLiteral("已停止");
    case joNotStarted:
    case joRefused: return QStringLiteral("未转换");
    case joPending: break;
  }
  return QString();
}

QString ProgressText(const TFileRow& row, bool paused) {
  if (row.Outcome != joPending) return OutcomeText(row.Outcome);
  // Only a row that has a task (Task >= 0) is marked paused; rows not yet handed out stay plain.
  const QString pause = paused && row.Task >= 0 ? QStringLiteral("已暂停 ") : QString();
  const TRowProgress& progress = row.Progress;
  // Before the first report, the cell holds just "已暂停" without its trailing space, or nothing.
  if (!progress.Reported) return pause.trimmed();
  // Without a known total a share cannot be worked out, so a reported row shows "N/A".
  return pause + (progress.TotalTimeUs > 0
                      ? QString::number(PercentDone(progress.OutputTimeUs, progress.TotalTimeUs)) + "%"
                      : QStringLiteral("N/A"));
}

void SetToolTip(QTreeWidgetItem& item, const QString& text) {
  // Only when it changed: every change is a signal to the list's watchers.
  if (item.toolTip(fcCaption) == text) return;
  // The whole line carries it, wherever the pointer rests on it.
  for (int column = 0; column < FileColumnCount; ++column) item.setToolTip(column, text);
}

}  // namespace

TFileList::TFileList(const TFileRows& rows, QWidget* parent) : QTreeWidget(parent), FRows(rows) {
  struct TColumn {
    const char* Caption;
    int Width;
  };
  // A width of 0 hides the column instead of sizing it; the entries must stay in TFileColumn's
  // order.
  static const TColumn columns[FileColumnCount] = {
      {"影片名称", 250}, {"总时间", 120}, {"文件大小", 120}, {"输出文件", 0}, {"转换进度", 120}, {"FPS", 0},
      {"当前时间", 0},   {"文件大小", 0}, {"Path", 0},       {"影片长度", 0}, {"输出大小", 0},   {"输出格式", 0}};
  setObjectName("lvFiles");
  setColumnCount(FileColumnCount);
  QStringList captions;
  for (const TColumn& column : columns) captions.append(QString::fromUtf8(column.Caption));
  setHeaderLabels(captions);
  for (int i = 0; i < FileColumnCount; ++i) {
    if (columns[i].Width == 0)
      setColumnHidden(i, true);
    else
      setColumnWidth(i, columns[i].Width);
  }
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegateForColumn(fcProgress, new TProgressBarDelegate(this));
  // The header and a few rows stay in sight however the split is dragged.
  setMinimumHeight(fontMetrics().height() * 6);

  connect(&FRows, &TFileRows::RowAdded, this, &TFileList::RowAdded);
  connect(&FRows, &TFileRows::RowChanged, this, &TFileList::ShowRow);
  connect(&FRows, &TFileRows::RowRemoved, this, &TFileList::RowRemoved);
  // Clearing the model empties the widget at once; QTreeWidget::clear deletes every item.
  connect(&FRows, &TFileRows::Cleared, this, &QTreeWidget::clear);
}

int TFileList::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  // Single selection makes the first selected item the only one; its top-level index is the model
  // row.
  return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

void TFileList::SetCopyStreams(bool copies) {
  FCopyStreams = copies;
  for (int row = 0; row < topLevelItemCount(); ++row) ShowRow(row);
}

void TFileList::RowAdded(int row) {
  // Inserting at the model's index keeps every later line aligned with its row.
  insertTopLevelItem(row, new QTreeWidgetItem);
  ShowRow(row);
}

// takeTopLevelItem hands the item over, so it is deleted here.
void TFileList::RowRemoved(int row) { delete takeTopLevelItem(row); }

void TFileList::ShowRow(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  // A signal for a row the widget or model does not hold, such as a change before the line exists,
  // is ignored.
  if (!item || row >= FRows.Count()) return;
  const TFileRow& record = FRows.Row(row);
  const TProbeResult& probe = record.File.Probe;
  item->setText(fcCaption, FromUtf8(ExtractFileName(probe.FileName)));
  const TCutRange& cut = record.Options.Cut;
  // A copy writes from the key picture at or before the start.
  item->setText(fcDuration, DurationText(FCopyStreams ? cut.CopiedLengthUs(probe.Seek.DurationUS)
                                                      : cut.LengthUs(probe.Seek.DurationUS)));
  item->setText(fcFileSize, FromUtf8(SizeToText(record.File.FileSize)));
  item->setText(fcOutputFile, FromUtf8(record.OutputName));
  item->setText(fcPath, FromUtf8(probe.FileName));
  item->setText(fcProgress, ProgressText(record, FRows.Paused()));
  // Red for a failure, orange for a file converted other than asked; a row
  // converted again in a new batch loses the colour of the last one.
  if (record.Outcome == joFailed)
    item->setForeground(fcProgress, QColor(0xc0, 0x00, 0x00));
  else if (record.Outcome == joCompletedWithWarnings)
    item->setForeground(fcProgress, QColor(0xe0, 0x80, 0x00));
  else
    item->setData(fcProgress, Qt::ForegroundRole, QVariant());
  const TRowProgress& progress = record.Progress;
  // FPS, current time and output size are written only when known, so the last values remain until
  // a newer report replaces them.
  if (progress.FPS > 0) item->setText(fcFPS, QString::number(progress.FPS));
  if (progress.Reported) {
    item->setText(fcCurrentTime, QString::number(progress.OutputTimeUs / 1000000));
    item->setText(fcOutputSize, FromUtf8(SizeToText(progress.OutputSize)));
  }
  std::string toolTip =
      RowToolTipText(probe.Seek.DurationUS, record.File.FileSize, record.OutputName, record.RemainingMs,
                     record.Reason.empty() ? std::string() : RowReasonText(record).toStdString());
  // The cut only appears when it is not the whole file; the flags below add one line each.
  if (!cut.Whole()) toolTip += "\n" + CutRangeText(cut, probe.Seek.DurationUS);
  if (FCopyStreams) toolTip += "\n直接复制";
  if (const std::string subtitles = SubtitleChoiceText(record.Options.Subtitles, probe.SubtitleTracks); !subtitles.empty())
    toolTip += "\n" + subtitles;
  if (const std::string track = SoundTrackChoiceText(record.Options.SoundTrack, probe.SoundTracks); !track.empty())
    toolTip += "\n" + track;
  if (probe.Rotation != 0) toolTip += StrFormat("\n文件自带旋转：%d°（转换时摆正）", probe.Rotation);
  if (record.Options.Turn)
    if (const std::string turn = TurnText(*record.Options.Turn); !turn.empty()) toolTip += "\n旋转：" + turn;
  // All the parts are joined as UTF-8 text first and converted once for the tooltip.
  SetToolTip(*item, FromUtf8(toolTip));
}
