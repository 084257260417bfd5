// The video edit window on the 2-s test video: two players side by side,
// the adjusted one through the colour filters whose values follow the
// sliders while the file plays, and the values handed back only on "确定".
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "AppTestSupport.h"
#include "FFDecode.h"
#include "MakeFixtures.h"
#include "NativeFilters/ValueRegistry.h"
#include "SeekBar.h"
#include "TestSupport.h"
#include "U_VideoEdit.h"
#include "VideoSurfaceWidget.h"

namespace {

constexpr int Generous = 30000;

// Luma of a painted view: how bright, and how far apart its shades lie.
struct TLumaStatistics {
  double Mean = 0;
  double Spread = 0;  // standard deviation
};

TLumaStatistics LumaOf(const QImage& image) {
  double sum = 0, squares = 0;
  const int count = image.width() * image.height();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const double luma = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
      sum += luma;
      squares += luma * luma;
    }
  const double mean = sum / count;
  return {mean, std::sqrt(std::max(0.0, squares / count - mean * mean))};
}

QString Describe(const TLumaStatistics& s) { return QString("mean %1 spread %2").arg(s.Mean).arg(s.Spread); }

// What the main window hands over for the video fixture: its own probe.
TVideoEditSource VideoSource() {
  TVideoEditSource source;
  source.FileName = QString::fromStdString(FixturePath(FixtureAvi));
  TFFDecoder decoder;
  if (!decoder.LoadFile(FixturePath(FixtureAvi))) qFatal("the video fixture does not load");
  source.Seek = ProbeFile(decoder).Seek;
  return source;
}

TVideoSurfaceWidget& SurfaceOf(TfrmVideoEdit& window, const char* panel) {
  return *ChildNamed<QGroupBox>(window, panel).findChild<TVideoSurfaceWidget*>();
}

TLumaStatistics ShownLuma(TfrmVideoEdit& window, const char* panel) {
  return LumaOf(SurfaceOf(window, panel).grab().toImage());
}

bool BothShowPictures(TfrmVideoEdit& window) {
  return !SurfaceOf(window, "Panel1").Picture().isNull() && !SurfaceOf(window, "Panel2").Picture().isNull();
}

// Shows the window and waits until both views show pictures and the file
// played for a while.
bool ShowAndPlay(TfrmVideoEdit& window, int64_t until = 300000) {
  window.show();
  return QTest::qWaitFor(
      [&] { return window.FFPlayer1().CurrentPTS() >= until && BothShowPictures(window); }, Generous);
}

// The time of the picture the player shows last.
int64_t ShownPts(TFFPlayer& player) {
  int64_t pts = -1;
  player.CurrentFrame(pts);
  return pts;
}

// Both players, paused, seek to the position and show its picture on their
// surfaces: the views then show one picture of the file, not wherever each
// player happened to be when it was paused. Returns the picture's time for
// both, or a text that says how they differ.
QString ShowPausedAt(TfrmVideoEdit& window, int64_t position) {
  window.FFPlayer1().Seek(position, TSeekFlags{}, true);
  window.FFPlayer2().Seek(position, TSeekFlags{}, true);
  const int64_t first = ShownPts(window.FFPlayer1());
  const int64_t second = ShownPts(window.FFPlayer2());
  if (first < 0 || first > position || second != first)
    return QString("shown at %1 and %2 for a seek to %3").arg(first).arg(second).arg(position);
  return QString();
}

bool Alike(const TLumaStatistics& a, const TLumaStatistics& b) {
  return std::abs(a.Mean - b.Mean) < 1.0 && std::abs(a.Spread - b.Spread) < 1.0;
}

// The registry handles the adjusted view's filter text names.
QList<qint64> HandlesIn(const std::string& filters) {
  static const QRegularExpression arguments(R"((nativeeq|nativehue)=-?\d+:-?\d+:(\d+):(\d+))");
  QList<qint64> handles;
  auto matches = arguments.globalMatch(QString::fromStdString(filters));
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    handles << match.captured(2).toLongLong() << match.captured(3).toLongLong();
  }
  return handles;
}

// An edit window whose libraries lack what the colour filters need.
class TWindowWithoutFilters : public TfrmVideoEdit {
public:
  using TfrmVideoEdit::TfrmVideoEdit;

protected:
  bool RegisterColourFilters() override { return false; }
};

}  // namespace

class VideoEditTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    const QString error = PreparePlayerWindowTests();
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void showsItsControls() {
    TRecordingServices services;
    TfrmVideoEdit window(BuildTreeContext(services), VideoSource());
    QCOMPARE(window.windowTitle(), QStringLiteral("视频编辑"));
    QVERIFY(window.isModal());
    QCOMPARE(ChildNamed<QGroupBox>(window, "Panel1").title(), QStringLiteral("原始视图"));
    QCOMPARE(ChildNamed<QGroupBox>(window, "Panel2").title(), QStringLiteral("输出视图"));
    QCOMPARE(ChildNamed<QToolButton>(window, "btnPlay").toolTip(), QStringLiteral("暂停"));
    QCOMPARE(ChildNamed<QToolButton>(window, "btnSound").toolTip(), QStringLiteral("音量"));
    QSlider& volume = ChildNamed<QSlider>(window, "trbAudioVolume");
    QCOMPARE(volume.minimum(), 0);
    QCOMPARE(volume.maximum(), 128);
    QCOMPARE(volume.value(), 128);
    for (const char* name : {"trbBrightness", "trbContrast", "trbSaturation"}) {
      QSlider& slider = ChildNamed<QSlider>(window, name);
      QCOMPARE(slider.minimum(), -100);
      QCOMPARE(slider.maximum(), 100);
      QCOMPARE(slider.value(), 0);
    }
    QCOMPARE(ChildNamed<QPushButton>(window, "btnReset").text(), QStringLiteral("重置"));
    QCOMPARE(ChildNamed<QPushButton>(window, "btnOK").text(), QStringLiteral("确定"));
    QCOMPARE(ChildNamed<QPushButton>(window, "btnCancel").text(), QStringLiteral("取消"));
    // The main window's probe: 2 s at 25 pictures a second.
    QCOMPARE(ChildNamed<QSlider>(window, "TrackBar1").maximum(), FixtureFrameCount);
  }

  // Both views show the same picture until a slider moves; then the adjusted
  // one changes and the original does not. Compared paused at one picture:
  // while playing, the views may be a picture apart at any moment.
  void contrastChangesOnlyTheAdjustedView() {
    TRecordingServices services;
    TfrmVideoEdit window(BuildTreeContext(services), VideoSource());
    QVERIFY(ShowAndPlay(window));
    QVERIFY(window.FiltersAvailable());
    QCOMPARE(ChildNamed<QLabel>(window, "lblCountPTS").text(), QStringLiteral("00:00:02"));

    QToolButton& play = ChildNamed<QToolButton>(window, "btnPlay");
    play.click();
    QCOMPARE(play.toolTip(), QStringLiteral("播放"));
    QString apart = ShowPausedAt(window, 1000000);
    QVERIFY2(apart.isEmpty(), qPrintable(apart));
    const TLumaStatistics original = ShownLuma(window, "Panel1");
    const TLumaStatistics untouched = ShownLuma(window, "Panel2");
    QVERIFY2(Alike(untouched, original), qPrintable(Describe(original) + " / " + Describe(untouched)));

    // Paused, the picture shown goes through the filters again at once:
    // no seek and no playing on is needed to see the new value.
    const int64_t held = ShownPts(window.FFPlayer2());
    ChildNamed<QSlider>(window, "trbContrast").setValue(50);
    QCOMPARE(ChildNamed<QLabel>(window, "lblContrast").text(), QStringLiteral("50"));
    QTRY_VERIFY2_WITH_TIMEOUT(ShownLuma(window, "Panel2").Spread > 1.2 * untouched.Spread,
                              qPrintable(Describe(untouched) + " / " + Describe(ShownLuma(window, "Panel2"))),
                              Generous);
    QCOMPARE(ShownPts(window.FFPlayer2()), held);
    const TLumaStatistics originalAfter = ShownLuma(window, "Panel1");
    QVERIFY2(Alike(originalAfter, original), qPrintable(Describe(original) + " / " + Describe(originalAfter)));

    // Each slider's value beside it, a negative one with a real minus sign.
    const double contrasted = ShownLuma(window, "Panel2").Mean;
    ChildNamed<QSlider>(window, "trbBrightness").setValue(10);
    ChildNamed<QSlider>(window, "trbSaturation").setValue(-20);
    QCOMPARE(ChildNamed<QLabel>(window, "lblBrightness").text(), QStringLiteral("10"));
    QCOMPARE(ChildNamed<QLabel>(window, "lblSaturation").text(), QStringLiteral("\u221220"));
    QTRY_VERIFY2_WITH_TIMEOUT(ShownLuma(window, "Panel2").Mean > contrasted + 5,
                              qPrintable(Describe(ShownLuma(window, "Panel2"))), Generous);
    const QString shot = QString(TEST_BINARY_DIR) + "/VideoEditWindow.png";
    QVERIFY(window.grab().save(shot, "PNG"));
    qInfo("the edit window paused, with brightness 10, contrast 50, saturation -20: %s", qPrintable(shot));

    // "重置" while playing brings the adjusted view back to the original
    // without reopening anything.
    play.click();
    QCOMPARE(play.toolTip(), QStringLiteral("暂停"));
    const std::string filters = window.FFPlayer2().VideoFilters();
    ChildNamed<QPushButton>(window, "btnReset").click();
    for (const char* name : {"trbBrightness", "trbContrast", "trbSaturation"})
      QCOMPARE(ChildNamed<QSlider>(window, name).value(), 0);
    QCOMPARE(ChildNamed<QLabel>(window, "lblSaturation").text(), QStringLiteral("0"));
    play.click();
    apart = ShowPausedAt(window, 1000000);
    QVERIFY2(apart.isEmpty(), qPrintable(apart));
    const TLumaStatistics originalReset = ShownLuma(window, "Panel1");
    const TLumaStatistics reset = ShownLuma(window, "Panel2");
    QVERIFY2(Alike(reset, originalReset), qPrintable(Describe(originalReset) + " / " + Describe(reset)));
    QCOMPARE(window.FFPlayer2().VideoFilters(), filters);
  }

  // The filter text names the live values by registry handles, which stay
  // registered exactly while the window plays; closing in the middle stops
  // both players first.
  void closingMidPlayStopsBothAndReleasesTheValues() {
    TRecordingServices services;
    TfrmVideoEdit window(BuildTreeContext(services), VideoSource());
    QVERIFY(ShowAndPlay(window));
    const QList<qint64> handles = HandlesIn(window.FFPlayer2().VideoFilters());
    QCOMPARE(handles.size(), 4);
    for (qint64 handle : handles) {
      QVERIFY2(handle > 0 && handle < NativeValueHandleLimit, qPrintable(QString::number(handle)));
      QVERIFY(NativeValueRegistry().Find(handle));
    }
    QVERIFY(window.FFPlayer1().State() != psStop && window.FFPlayer2().State() != psStop);

    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.FFPlayer1().State(), psStop);
    QCOMPARE(window.FFPlayer2().State(), psStop);
    for (qint64 handle : handles) QVERIFY(!NativeValueRegistry().Find(handle));
    QVERIFY(!window.ConfirmedAdjustment());
    QVERIFY(services.Messages.empty());
  }

  // The play button pauses and resumes both views together.
  void playButtonPausesAndResumesBothViews() {
    TRecordingServices services;
    TfrmVideoEdit window(BuildTreeContext(services), VideoSource());
    QVERIFY(ShowAndPlay(window));
    QToolButton& play = ChildNamed<QToolButton>(window, "btnPlay");
    play.click();
    QCOMPARE(window.FFPlayer1().State(), psPause);
    QCOMPARE(window.FFPlayer2().State(), psPause);
    // From one picture, so that both have the same way to go.
    const QString apart = ShowPausedAt(window, 0);
    QVERIFY2(apart.isEmpty(), qPrintable(apart));
    const int64_t from = ShownPts(window.FFPlayer1());
    play.click();
    QCOMPARE(window.FFPlayer1().State(), psResume);
    QCOMPARE(window.FFPlayer2().State(), psResume);
    QTRY_VERIFY_WITH_TIMEOUT(
        ShownPts(window.FFPlayer1()) > from + 200000 && ShownPts(window.FFPlayer2()) > from + 200000, Generous);
  }

  // Moving the common seek bar takes both views to the same place.
  void seekBarMovesBothViews() {
    TRecordingServices services;
    TfrmVideoEdit window(BuildTreeContext(services), VideoSource());
    QVERIFY(ShowAndPlay(window));
    ChildNamed<QToolButton>(window, "btnPlay").click();
    // From the start, wherever the views were when they were paused.
    const QString apart = ShowPausedAt(window, 0);
    QVERIFY2(apart.isEmpty(), qPrintable(apart));
    const int64_t before = ShownPts(window.FFPlayer1());
    // Step 40 of 50 is 1.6 s into the 2-s file.
    TSeekBar& bar = ChildNamed<TSeekBar>(window, "TrackBar1");
    bar.setValue(40);
    // Paused, both show the same picture of the new place: the key picture
    // at or before 1.6 s where the seek lands.
    QTRY_VERIFY_WITH_TIMEOUT(ShownPts(window.FFPlayer1()) > before + 500000 &&
                                 ShownPts(window.FFPlayer1()) <= 1600000 &&
                                 ShownPts(window.FFPlayer2()) == ShownPts(window.FFPlayer1()),
                             Generous);
  }

  // A file that cannot be played: one message in the player's words, and
  // the window still closes cleanly.
  void aFileThatDoesNotOpenIsReportedOnce() {
    TRecordingServices services;
    TVideoEditSource source = VideoSource();
    QTemporaryDir folder;
    source.FileName = folder.filePath("missing.avi");
    TfrmVideoEdit window(BuildTreeContext(services), source);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(services.Messages.size(), size_t(1), Generous);
    QCOMPARE(services.Messages[0].Title, QStringLiteral("视频编辑"));
    QVERIFY2(services.Messages[0].Text.contains("missing.avi"), qPrintable(services.Messages[0].Text));
    ChildNamed<QPushButton>(window, "btnCancel").click();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.FFPlayer1().State(), psStop);
    QCOMPARE(window.FFPlayer2().State(), psStop);
  }

  // Without the colour filters both views play the file as it is, and the
  // user is not troubled with a message.
  void withoutFiltersBothViewsPlayUnfiltered() {
    TRecordingServices services;
    TWindowWithoutFilters window(BuildTreeContext(services), VideoSource());
    QVERIFY(ShowAndPlay(window));
    QVERIFY(!window.FiltersAvailable());
    QCOMPARE(window.FFPlayer2().VideoFilters(), std::string());
    QVERIFY(window.FFPlayer2().State() != psStop);
    QVERIFY(services.Messages.empty());
  }

  void confirmOrCancel_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QList<int>>("sliders");
    QTest::addColumn<bool>("handedBack");
    QTest::addColumn<QList<int>>("expected");
    // The caller's values before: 5, 6, 7.
    QTest::newRow("cancel after moving") << false << QList<int>{10, 20, -30} << false << QList<int>{5, 6, 7};
    QTest::newRow("confirm all at 0") << true << QList<int>{0, 0, 0} << true << QList<int>{0, 0, 0};
    QTest::newRow("confirm moved") << true << QList<int>{10, 0, -20} << true << QList<int>{10, 0, -20};
  }
  void confirmOrCancel() {
    QFETCH(bool, confirm);
    QFETCH(QList<int>, sliders);
    QFETCH(bool, handedBack);
    QFETCH(QList<int>, expected);
    TRecordingServices services;
    TColourAdjustment adjustment{5, 6, 7};
    bool sawPictures = false;
    // Runs inside the window's modal loop.
    QTimer::singleShot(0, [&] {
      auto* window = qobject_cast<TfrmVideoEdit*>(QApplication::activeModalWidget());
      if (!window) qFatal("the edit window is not the modal window");
      sawPictures = QTest::qWaitFor([&] { return BothShowPictures(*window); }, Generous);
      const char* names[] = {"trbBrightness", "trbContrast", "trbSaturation"};
      for (int i = 0; i < 3; ++i) ChildNamed<QSlider>(*window, names[i]).setValue(sliders[i]);
      ChildNamed<QPushButton>(*window, confirm ? "btnOK" : "btnCancel").click();
    });
    QCOMPARE(EditVideo(BuildTreeContext(services), VideoSource(), adjustment), handedBack);
    QVERIFY(sawPictures);
    QCOMPARE(adjustment, (TColourAdjustment{expected[0], expected[1], expected[2]}));
  }
};

QTEST_MAIN(VideoEditTest)
#include "VideoEditTest.moc"
