// The players' seek bar: its steps follow the maximum, and the user's moves
// ask for one seek each, a drag only when it ends.
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <cstdlib>

#include "SeekBar.h"

namespace {

// Where the style draws the thumb's centre for the value; the thumb's own
// place without one.
QPoint HandleCentre(TSeekBar& bar, int value = -1) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = value < 0 ? bar.sliderPosition() : value;
  option.sliderValue = value < 0 ? bar.value() : value;
  option.subControls = QStyle::SC_SliderHandle;
  return bar.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &bar).center();
}

}  // namespace

class SeekBarTest : public QObject {
  Q_OBJECT
private slots:
  void stepsFollowTheMaximum_data() {
    QTest::addColumn<int>("seekMax");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("tickInterval");
    QTest::addColumn<int>("pageStep");
    QTest::newRow("one minute at 25/s") << 1500 << 1500 << 150 << 75;
    QTest::newRow("80 s of sound") << 800 << 800 << 80 << 40;
    QTest::newRow("tiny") << 5 << 5 << 1 << 2;
    QTest::newRow("ten") << 10 << 10 << 1 << 5;
    QTest::newRow("middle") << 50 << 50 << 5 << 5;
    QTest::newRow("capped") << 40000 << 32767 << 3276 << 1638;
    QTest::newRow("unknown keeps the old maximum") << 0 << 99 << 9 << 5;
  }
  void stepsFollowTheMaximum() {
    QFETCH(int, seekMax);
    QFETCH(int, maximum);
    QFETCH(int, tickInterval);
    QFETCH(int, pageStep);
    TSeekBar bar;
    bar.ApplySeekMaximum(seekMax);
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.tickInterval(), tickInterval);
    QCOMPARE(bar.pageStep(), pageStep);
    QCOMPARE(bar.tickPosition(), QSlider::NoTicks);
  }

  // A new maximum keeps the thumb's relative place and the enabled state,
  // and asks for no seek.
  void aNewMaximumKeepsThePlaceQuietly() {
    TSeekBar bar;
    bar.ApplySeekMaximum(100);
    QSignalSpy seeks(&bar, &TSeekBar::seekRequested);
    bar.setValue(50);
    QCOMPARE(seeks.count(), 1);
    bar.ApplySeekMaximum(1000);
    QCOMPARE(bar.value(), 500);
    QVERIFY(bar.isEnabled());
    QCOMPARE(seeks.count(), 1);

    bar.Reset();
    QVERIFY(!bar.isEnabled());
    QCOMPARE(bar.value(), 0);
    QCOMPARE(bar.SelEnd(), 0);
    QCOMPARE(seeks.count(), 1);
  }

  void aDragSeeksOnceOnRelease() {
    TSeekBar bar;
    bar.resize(400, 30);
    bar.ApplySeekMaximum(1000);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy seeks(&bar, &TSeekBar::seekRequested);

    const QPoint start = HandleCentre(bar);
    QTest::mousePress(&bar, Qt::LeftButton, {}, start);
    for (int x = 1; x <= 5; ++x) QTest::mouseMove(&bar, start + QPoint(40 * x, 0));
    QVERIFY(bar.value() > 300);
    QCOMPARE(seeks.count(), 0);
    // Playback goes on meanwhile: the selection grows, the thumb stays put.
    const int held = bar.value();
    bar.ShowPlayed(100000, 1000000);
    QCOMPARE(bar.SelEnd(), 100);
    QCOMPARE(bar.value(), held);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, start + QPoint(200, 0));
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), bar.value());
    QCOMPARE(bar.SeekTarget(2000000), 2000000LL * bar.value() / 1000);
  }

  // A click beside the thumb seeks to the point clicked, once, on release;
  // not a page further as the style's own slider does.
  void aClickOnTheGrooveSeeksThere() {
    TSeekBar bar;
    bar.resize(400, 30);
    bar.ApplySeekMaximum(1000);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy seeks(&bar, &TSeekBar::seekRequested);
    // One pixel of the groove is about three steps at this width.
    for (const int target : {750, 250, 1000, 0}) {
      const qsizetype before = seeks.count();
      QTest::mouseClick(&bar, Qt::LeftButton, {}, HandleCentre(bar, target));
      QCOMPARE(seeks.count(), before + 1);
      const int reached = seeks.last().at(0).toInt();
      QVERIFY2(std::abs(reached - target) <= 5, qPrintable(QString("%1 for %2").arg(reached).arg(target)));
      QCOMPARE(bar.value(), reached);
    }
  }

  void keysSeekAtOnce() {
    TSeekBar bar;
    bar.ApplySeekMaximum(1000);
    QSignalSpy seeks(&bar, &TSeekBar::seekRequested);
    QTest::keyClick(&bar, Qt::Key_PageUp);
    QCOMPARE(seeks.count(), 1);
    QCOMPARE(seeks.at(0).at(0).toInt(), 50);
  }

  // Playback moves the thumb without asking for a seek.
  void playbackMovesTheThumbQuietly() {
    TSeekBar bar;
    bar.ApplySeekMaximum(500);
    QSignalSpy seeks(&bar, &TSeekBar::seekRequested);
    bar.ShowPlayed(1000000, 2000000);
    QCOMPARE(bar.value(), 250);
    QCOMPARE(bar.SelEnd(), 250);
    // Unknown durations and missing times change nothing.
    bar.ShowPlayed(1500000, 0);
    bar.ShowPlayed(-1, 2000000);
    QCOMPARE(bar.value(), 250);
    QCOMPARE(seeks.count(), 0);
  }

  void noMaximumGivesTheStart() {
    TSeekBar bar;
    bar.setMaximum(0);
    QCOMPARE(bar.SeekTarget(5000000), 0);
  }
};

QTEST_MAIN(SeekBarTest)
#include "SeekBarTest.moc"
