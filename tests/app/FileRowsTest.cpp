// The file list shows the rows of its model: each line the file of its row,
// a report or an outcome on the row of its task, also when a row in between
// has no task or was removed.
#include <QColor>
#include <QTest>

#include "AppTestSupport.h"
#include "FFEncode/Records.h"
#include "FileList.h"
#include "FileRows.h"
#include "UserReasons.h"

namespace {

TProbedFile File(const char* path, int64_t durationUs, int64_t size) {
  TProbedFile file;
  file.Probe.FileName = path;
  file.Probe.Seek.DurationUS = durationUs;
  file.FileSize = size;
  return file;
}

TProgressInfo Report(int task, int64_t outputUs, int64_t totalUs, int fps) {
  TProgressInfo info;
  info.TaskIndex = task;
  info.OutputTime = outputUs;
  info.TotalTime = totalUs;
  info.FPS = fps;
  info.OutputSize = outputUs / 1000;
  return info;
}

// A line's cells that the batch writes: progress, FPS, time, output size.
QString BatchCells(const TFileList& list, int line) {
  const QTreeWidgetItem* item = list.topLevelItem(line);
  if (!item) return QStringLiteral("<no line>");
  return QStringList{item->text(fcProgress), item->text(fcFPS), item->text(fcCurrentTime),
                     item->text(fcOutputSize)}
      .join('|');
}

}  // namespace

class FileRowsTest : public QObject {
  Q_OBJECT
private slots:
  void linesFollowTheRows() {
    TFileRows rows;
    TFileList list(rows);
    rows.Add(File("/v/a.mp4", 2500000, 1000), "a_(new).mkv");
    rows.Add(File("/v/b.wav", 0, 2000), "b_(new).mkv");
    rows.Add(File("/v/c.png", 61000000, 3000), "c_(new).mkv");
    QCOMPARE(list.topLevelItemCount(), 3);
    const QTreeWidgetItem* b = list.topLevelItem(1);
    QCOMPARE((QStringList{b->text(fcCaption), b->text(fcDuration), b->text(fcFileSize), b->text(fcOutputFile),
                          b->text(fcPath)}),
             (QStringList{"b.wav", "N/A", "1.95 KB", "b_(new).mkv", "/v/b.wav"}));
    QCOMPARE(list.topLevelItem(2)->text(fcDuration), QStringLiteral("61"));

    rows.Remove(1);
    QCOMPARE(list.topLevelItemCount(), 2);
    QCOMPARE(list.topLevelItem(1)->text(fcPath), QStringLiteral("/v/c.png"));
    list.setCurrentItem(list.topLevelItem(1));
    QCOMPARE(list.SelectedRow(), 1);

    rows.Clear();
    QCOMPARE(list.topLevelItemCount(), 0);
    QCOMPARE(list.SelectedRow(), -1);
  }

  // A piece shows its own length, and its ends where the pointer rests.
  void aPieceShowsItsLengthAndEnds() {
    TFileRows rows;
    TFileList list(rows);
    rows.Add(File("/v/a.mp4", 61000000, 1000), "a_(new).mkv");
    rows.SetOptions(0, TFileOptions{TCutRange{12500000, 42500000}});
    QCOMPARE(list.topLevelItem(0)->text(fcDuration), QStringLiteral("30"));
    QVERIFY2(list.topLevelItem(0)->toolTip(fcFileSize).endsWith("\n截取片段：00:00:12.500 - 00:00:42.500"),
             qPrintable(list.topLevelItem(0)->toolTip(fcFileSize)));
    // To the file's end.
    rows.SetOptions(0, TFileOptions{TCutRange{60000000, -1}});
    QCOMPARE(list.topLevelItem(0)->text(fcDuration), QStringLiteral("1"));
    QVERIFY(list.topLevelItem(0)->toolTip(fcCaption).endsWith(" - 00:01:01.000"));
    rows.SetOptions(0, TFileOptions{});
    QCOMPARE(list.topLevelItem(0)->text(fcDuration), QStringLiteral("61"));
    QVERIFY(!list.topLevelItem(0)->toolTip(fcCaption).contains("截取片段"));
  }

  // The middle row's file is gone: the second task is the third row's.
  void reportsAndOutcomesLandOnTheRowsOfTheirTasks() {
    TFileRows rows;
    TFileList list(rows);
    for (const char* path : {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}) rows.Add(File(path, 2000000, 100), "out.mkv");
    rows.BeginBatch({0, 1, 2});
    rows.SetTask(0, 0, "a_(new).mkv");
    rows.SetOutcome(1, joRefused, "gone");
    rows.SetTask(2, 1, "c_(new_1).mkv");
    QCOMPARE(rows.RowOfTask(1), 2);
    // The name each task really writes, not the one the row was added with.
    QCOMPARE(list.topLevelItem(2)->text(fcOutputFile), QStringLiteral("c_(new_1).mkv"));
    QVERIFY2(list.topLevelItem(2)->toolTip(fcCaption).contains(QStringLiteral("\n输出文件：c_(new_1).mkv")),
             qPrintable(list.topLevelItem(2)->toolTip(fcCaption)));
    QCOMPARE(list.topLevelItem(1)->text(fcOutputFile), QStringLiteral("out.mkv"));
    QCOMPARE(rows.RowOfTask(2), -1);

    rows.ReportProgress(rows.RowOfTask(1), Report(1, 1000000, 2000000, 25), 1500);
    QCOMPARE(BatchCells(list, 2), QStringLiteral("50%|25|1|1000 Byte"));
    QVERIFY2(list.topLevelItem(2)->toolTip(fcCaption).contains("\n剩余时间："),
             qPrintable(list.topLevelItem(2)->toolTip(fcCaption)));
    // A report without a rate keeps the last one; one without a length
    // cannot tell a share.
    rows.ReportProgress(2, Report(1, 1500000, 0, -1), 500);
    QCOMPARE(BatchCells(list, 2), QStringLiteral("N/A|25|1|1.46 KB"));
    QCOMPARE(BatchCells(list, 1), QStringLiteral("未转换|||"));

    rows.SetOutcome(0, joFailed, "cannot decode");
    rows.EndBatch();
    QCOMPARE((QStringList{BatchCells(list, 0), BatchCells(list, 2)}),
             (QStringList{"失败|||", "未转换|25|1|1.46 KB"}));
    // The reason follows the file's facts, a sentence a user can act on
    // before the original; an ended row has no time left.
    QVERIFY2(list.topLevelItem(0)->toolTip(fcOutputSize).endsWith("\n\n" + QString::fromStdString(ChineseReason("")) +
                                                                   "\ncannot decode"),
             qPrintable(list.topLevelItem(0)->toolTip(fcOutputSize)));
    QVERIFY(!list.topLevelItem(2)->toolTip(fcCaption).contains("\n剩余时间："));
    QVERIFY(!rows.AllCompleted());
    QCOMPARE(BatchSummaryText(rows.Outcomes()), QStringLiteral("转换结束：成功 0 个，失败 1 个，未转换 2 个。"));
  }

  // A file converted other than asked: its own words in orange, the
  // warnings in its tooltip, counted apart at the end.
  void completedWithWarnings() {
    TFileRows rows;
    TFileList list(rows);
    for (const char* path : {"/v/a.mp4", "/v/b.mp4"}) rows.Add(File(path, 4000000, 100), "out.mkv");
    rows.BeginBatch({0, 1});
    const std::string warning =
        "Output file #0 (/o/a_(new).mkv) is shorter than its input: converted 00:00:00.03 of 00:00:04.00.";
    rows.SetOutcome(0, joCompletedWithWarnings, warning);
    rows.SetOutcome(1, joCompleted);
    QCOMPARE(list.topLevelItem(0)->text(fcProgress), QStringLiteral("完成（有警告）"));
    QCOMPARE(list.topLevelItem(0)->foreground(fcProgress).color(), QColor(0xe0, 0x80, 0x00));
    QVERIFY2(list.topLevelItem(0)->toolTip(fcCaption).endsWith(
                 QStringLiteral("\n\n转换出的文件比原文件短很多，原文件可能已损坏\n") + QString::fromStdString(warning)),
             qPrintable(list.topLevelItem(0)->toolTip(fcCaption)));
    QVERIFY(!rows.AllCompleted());
    QCOMPARE(BatchSummaryText(rows.Outcomes()), QStringLiteral("转换结束：成功 1 个，有警告 1 个。"));
    QCOMPARE(BatchEndText(rows), QStringLiteral("转换结束：成功 1 个，有警告 1 个。\n\na.mp4：转换出的文件比原文件短很多，原文件可能已损坏\n") +
                                     QString::fromStdString(warning));
    // A new batch takes the colour away with the outcome; a row left out
    // of it keeps both.
    rows.SetOutcome(1, joFailed, "cannot decode");
    QCOMPARE(rows.RowsNotCompleted(), std::vector<int>{1});
    rows.BeginBatch({0});
    QCOMPARE(list.topLevelItem(0)->text(fcProgress), QString());
    QVERIFY(list.topLevelItem(0)->data(fcProgress, Qt::ForegroundRole).isNull());
    QCOMPARE(list.topLevelItem(1)->text(fcProgress), QStringLiteral("失败"));
    QCOMPARE(rows.RowsNotCompleted(), (std::vector<int>{0, 1}));
  }
};

QTEST_MAIN(FileRowsTest)
#include "FileRowsTest.moc"
