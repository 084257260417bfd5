// The batch's figures from progress and terminate notices at given times,
// and the texts made of them.
#include <QTest>

#include "BatchStatus.h"

namespace {
constexpr int64_t Second = 1000000;  // microseconds
}

class BatchStatusTest : public QObject {
  Q_OBJECT
private slots:
  // Two files of 10 s and 30 s, one after the other at twice real time.
  void figuresThroughABatch() {
    TBatchStatus status;
    status.Start({{10 * Second, 0, true}, {30 * Second, 0, true}}, 1000);
    TBatchFigures figures = status.Figures(1000);
    QCOMPARE(figures.FilesTotal, 2);
    QCOMPARE(figures.RemainingMs, int64_t(-1));
    QCOMPARE(figures.Speed, 0.0);

    status.Progress(0, 5 * Second, 10 * Second, 3500);
    figures = status.Figures(3500);
    QCOMPARE(figures.Percent, 12);  // 5 of 40 s
    QCOMPARE(figures.ElapsedMs, int64_t(2500));
    QCOMPARE(figures.RemainingMs, int64_t(17500));  // 2.5 s for 12.5 %
    QCOMPARE(figures.Speed, 2.0);
    const int64_t early = figures.RemainingMs;

    status.Progress(0, 10 * Second, 10 * Second, 6000);
    status.FileEnded(0, joCompleted, 6000);
    status.Progress(1, 10 * Second, 30 * Second, 11000);
    figures = status.Figures(11000);
    QCOMPARE(figures.FilesDone, 1);
    QCOMPARE(figures.Percent, 50);
    QCOMPARE(figures.RemainingMs, int64_t(10000));
    QVERIFY(figures.RemainingMs < early);
    QCOMPARE(QString::fromStdString(BatchFilesText(figures)), QStringLiteral("已完成 1/2 个文件"));
    QCOMPARE(status.FileRemainingMs(1, 11000), int64_t(10000));
    // Between reports the file's time runs down with the clock.
    QCOMPARE(status.FileRemainingMs(1, 12000), int64_t(9000));
    QCOMPARE(status.FileRemainingMs(0, 11000), int64_t(-1));

    status.FileEnded(1, joCompletedWithWarnings, 21000);
    status.Finish(21000);
    figures = status.Figures(50000);
    QCOMPARE(figures.FilesDone, 2);
    QCOMPARE(figures.Percent, 100);
    QCOMPARE(figures.RemainingMs, int64_t(0));
    QCOMPARE(figures.ElapsedMs, int64_t(20000));  // the clock stopped at the end
    QCOMPARE(figures.Speed, 2.0);
    QCOMPARE(status.FileRemainingMs(1, 21000), int64_t(-1));
    QCOMPARE(QString::fromStdString(BatchFilesText(figures)), QStringLiteral("成功 1 个，有警告 1 个"));
  }

  // Two files at once: the second starts with the batch, a third when the
  // first ends, and each one's remaining time follows its own pace.
  void filesAtOnceKeepTheirOwnPace() {
    TBatchStatus status;
    status.Start({{10 * Second, 0, true}, {10 * Second, 0, true}, {10 * Second, 0, true}}, 0);
    status.Progress(0, 5 * Second, 10 * Second, 1000);  // five times real time
    status.Progress(1, 1 * Second, 10 * Second, 1000);  // once
    QCOMPARE(status.FileRemainingMs(0, 1000), int64_t(1000));
    QCOMPARE(status.FileRemainingMs(1, 1000), int64_t(9000));
    QCOMPARE(status.Figures(1000).Speed, 6.0);
    status.FileEnded(0, joCompleted, 2000);
    status.Progress(2, 2 * Second, 10 * Second, 3000);
    QCOMPARE(status.FileRemainingMs(2, 3000), int64_t(4000));
  }

  // Only completed files are done. A stopped file counts what it converted,
  // a failed one and one never started count nothing, and a row without a
  // task is one of the files but none of the work, ended before the batch
  // began: the last figures say what the end box says.
  void filesDoneAreTheCompletedOnes() {
    TBatchStatus status;
    status.Start({{10 * Second, 0, true}, {10 * Second, 0, true}, {10 * Second, 0, true},
                  {10 * Second, 0, false}, {10 * Second, 0, true}},
                 0);
    QCOMPARE(status.Figures(0).FilesTotal, 5);
    status.FileEnded(0, joCompleted, 1000);
    status.Progress(1, 4 * Second, 10 * Second, 2000);
    status.FileEnded(1, joStopped, 2000);
    status.Progress(2, 9 * Second, 10 * Second, 2000);
    status.FileEnded(2, joFailed, 2000);
    status.Finish(2000);
    const TBatchFigures figures = status.Figures(2000);
    QCOMPARE(figures.FilesDone, 1);
    QCOMPARE(figures.Percent, 35);  // 10 + 4 of 40 s
    QCOMPARE(figures.Counts.Completed, 1);
    QCOMPARE(figures.Counts.Stopped, 1);
    QCOMPARE(figures.Counts.Failed, 1);
    QCOMPARE(figures.Counts.NotConverted, 2);  // no task, and never started
    QCOMPARE(QString::fromStdString(BatchFilesText(figures)),
             QStringLiteral("成功 1 个，失败 1 个，已停止 1 个，未转换 2 个"));

    // The others complete around a refused one: the whole batch is done.
    TBatchStatus aroundRefused;
    aroundRefused.Start({{10 * Second, 0, false}, {10 * Second, 0, true}}, 0);
    QCOMPARE(aroundRefused.Figures(0).Percent, 0);
    aroundRefused.FileEnded(1, joCompleted, 1000);
    QCOMPARE(aroundRefused.Figures(1000).Percent, 100);
    QCOMPARE(aroundRefused.Figures(1000).RemainingMs, int64_t(0));

    // Nothing could start: the bar says so rather than a count of nothing.
    TBatchStatus noneStarted;
    noneStarted.Start({{10 * Second, 0, false}, {0, 0, false}}, 0);
    noneStarted.Finish(0);
    QCOMPARE(QString::fromStdString(BatchFilesText(noneStarted.Figures(0))),
             QStringLiteral("没有文件能开始转换（未转换 2 个）"));
    // Stopped before any began is not the same: those could have started.
    TBatchStatus stoppedEarly;
    stoppedEarly.Start({{10 * Second, 0, false}, {10 * Second, 0, true}}, 0);
    stoppedEarly.Finish(0);
    QCOMPARE(QString::fromStdString(BatchFilesText(stoppedEarly.Figures(0))), QStringLiteral("成功 0 个，未转换 2 个"));
  }

  // The remaining time follows the work left, each file's length times its
  // picture size, at the pace measured so far: a large file first does not
  // make the small ones after it look as slow.
  void remainingTimeWeighsPictureSizes() {
    constexpr int64_t Large = 1920 * 1080;
    constexpr int64_t Small = 640 * 360;  // a ninth of it
    TBatchStatus status;
    status.Start({{10 * Second, Large, true}, {10 * Second, Small, true}, {10 * Second, Small, true}}, 0);
    status.Progress(0, 10 * Second, 10 * Second, 9000);
    status.FileEnded(0, joCompleted, 9000);
    // 9 s for the large file: the two small ones take 1 s each.
    QCOMPARE(status.Figures(9000).RemainingMs, int64_t(2000));
    QCOMPARE(status.Figures(9000).Percent, 81);  // 9 of 11 ninths of the work
  }

  // A file of unknown length weighs as much as the known ones on average.
  void unknownLengths() {
    TBatchStatus status;
    status.Start({{10 * Second, 0, true}, {0, 0, true}, {30 * Second, 0, true}}, 0);
    status.Progress(1, 3 * Second, 0, 1000);
    QCOMPARE(status.Figures(1000).Percent, 0);
    QCOMPARE(status.FileRemainingMs(1, 1000), int64_t(-1));
    status.FileEnded(1, joCompleted, 2000);  // counts as 20 of 60 s
    QCOMPARE(status.Figures(2000).Percent, 33);

    TBatchStatus unknown;
    unknown.Start({{0, 0, true}, {0, 0, true}}, 0);
    unknown.FileEnded(0, joCompleted, 4000);
    QCOMPARE(unknown.Figures(4000).Percent, 50);
  }

  // A pause stops the batch's clock: elapsed, remaining and each file's own
  // time stand still while paused, and the pace after it leaves the pause
  // out. A batch stopped while paused ends at the pause's time.
  void pauseStopsTheClock() {
    TBatchStatus status;
    status.Start({{10 * Second, 0, true}, {10 * Second, 0, true}}, 0);
    status.Progress(0, 5 * Second, 10 * Second, 2000);
    status.Pause(2000);
    TBatchFigures figures = status.Figures(60000);
    QVERIFY(figures.Paused);
    QCOMPARE(figures.ElapsedMs, int64_t(2000));
    QCOMPARE(figures.RemainingMs, int64_t(6000));
    QCOMPARE(status.FileRemainingMs(0, 60000), int64_t(2000));
    QCOMPARE(QString::fromStdString(BatchFilesText(figures)), QStringLiteral("已暂停，已完成 0/2 个文件"));

    status.Resume(60000);
    status.Progress(0, 10 * Second, 10 * Second, 62000);
    status.FileEnded(0, joCompleted, 62000);
    figures = status.Figures(62000);
    QVERIFY(!figures.Paused);
    QCOMPARE(figures.ElapsedMs, int64_t(4000));
    QCOMPARE(figures.RemainingMs, int64_t(4000));
    QCOMPARE(figures.Speed, 2.5);
    QCOMPARE(QString::fromStdString(BatchFilesText(figures)), QStringLiteral("已完成 1/2 个文件"));

    status.Pause(63000);
    status.FileEnded(1, joStopped, 90000);
    status.Finish(90000);
    figures = status.Figures(120000);
    QVERIFY(!figures.Paused);
    QCOMPARE(figures.ElapsedMs, int64_t(5000));
  }

  // Notices that do not belong to the batch change nothing.
  void strayNotices() {
    TBatchStatus status;
    status.Progress(0, Second, Second, 10);
    QVERIFY(!status.Started());
    status.Start({{Second, 0, true}}, 0);
    status.Progress(5, Second, Second, 10);
    status.Progress(-1, Second, Second, 10);
    status.FileEnded(7, joCompleted, 10);
    QCOMPARE(status.Figures(10).Percent, 0);
    QCOMPARE(status.Figures(10).FilesDone, 0);
  }

  void clockText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("under a second") << qint64(999) << "00:00:00";
    QTest::newRow("last second of an hour") << qint64(3599999) << "00:59:59";
    QTest::newRow("hours") << qint64((25 * 3600 + 61) * 1000) << "25:01:01";
    QTest::newRow("beyond 99 hours") << qint64(360000000) << "100:00:00";
    QTest::newRow("unknown") << qint64(-1) << "--:--:--";
  }
  void clockText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(DurationClockText(ms)), text);
  }

  void remainingTextRoundsUp() {
    QCOMPARE(QString::fromStdString(RemainingText(0)), QStringLiteral("00:00:00"));
    QCOMPARE(QString::fromStdString(RemainingText(1)), QStringLiteral("00:00:01"));
    QCOMPARE(QString::fromStdString(RemainingText(60000)), QStringLiteral("00:01:00"));
    QCOMPARE(QString::fromStdString(RemainingText(60001)), QStringLiteral("00:01:01"));
    QCOMPARE(QString::fromStdString(RemainingText(-1)), QStringLiteral("--:--:--"));
  }

  void rowToolTip() {
    QCOMPARE(QString::fromStdString(RowToolTipText(3723 * Second + 999999, 5 * 1048576 / 2, "a_(new).mkv", -1, "")),
             QStringLiteral("时长：01:02:03\n大小：2.50 MB\n输出文件：a_(new).mkv"));
    QCOMPARE(QString::fromStdString(RowToolTipText(0, 3 * 1073741824LL, "b.mkv", 60500, "")),
             QStringLiteral("时长：N/A\n大小：3.00 GB\n输出文件：b.mkv\n剩余时间：00:01:01"));
    QCOMPARE(QString::fromStdString(RowToolTipText(Second, 2048, "c.mkv", -1, "原因")),
             QStringLiteral("时长：00:00:01\n大小：2.00 KB\n输出文件：c.mkv\n\n原因"));
  }

  void filesAtOnce_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("processors");
    QTest::addColumn<double>("load");
    QTest::addColumn<int>("files");
    QTest::newRow("auto, one processor") << 0 << 1 << 0.0 << 1;
    QTest::newRow("auto, two idle") << 0 << 2 << 0.5 << 2;
    QTest::newRow("auto, two busy") << 0 << 2 << 2.0 << 1;
    QTest::newRow("auto, load unknown") << 0 << 2 << -1.0 << 2;
    QTest::newRow("auto, eight idle") << 0 << 8 << 1.0 << 2;
    QTest::newRow("chosen, whatever the load") << 3 << 4 << 9.0 << 3;
    QTest::newRow("more than the processors") << 4 << 2 << 0.0 << 2;
    QTest::newRow("processors unknown") << 2 << 0 << 0.0 << 1;
  }
  void filesAtOnce() {
    QFETCH(int, stored);
    QFETCH(int, processors);
    QFETCH(double, load);
    QFETCH(int, files);
    QCOMPARE(FilesAtOnce(stored, processors, load), files);
  }
};

QTEST_MAIN(BatchStatusTest)
#include "BatchStatusTest.moc"
