// The player's picture surface: pictures handed over from other threads are
// painted in their rectangle, black around them, and the surface's size
// follows the widget.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <thread>

#include "FFPlay.h"
#include "MakeFixtures.h"
#include "PixelChecks.h"
#include "QtSyncCall.h"
#include "TestSupport.h"
#include "VideoSurfaceWidget.h"

namespace {

// Presents from a thread of its own, the way the player's threads do.
void PresentFromWorker(TVideoSurface& surface, const TBitmap& picture, TSurfaceRect target, TSurfaceSize size) {
  // The lambda captures by reference; joining before return keeps the picture and rectangles alive
  // for the whole call.
  std::thread worker([&] { surface.Present(picture, target, size); });
  worker.join();
}

}  // namespace

class VideoSurfaceWidgetTest : public QObject {
  Q_OBJECT
private slots:
  // Installed once, before any test hands a picture over from a worker thread.
  void initTestCase() { InstallQtSyncCall(*QCoreApplication::instance()); }

  void pictureFillsItsTargetAndTheRestIsBlack_data() {
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<QSize>("composedSize");
    QTest::addColumn<QRect>("target");
    // painted is the target scaled by widgetSize/composedSize on each axis: for "widget grew" the
    // factor is 2, so (20,10,60,60) becomes (40,20,120,120).
    QTest::addColumn<QRect>("painted");
    QTest::newRow("as composed") << QSize(100, 80) << QSize(100, 80) << QRect(20, 10, 60, 60) << QRect(20, 10, 60, 60);
    // The player has not caught up with a resize yet: its picture stretches.
    QTest::newRow("widget grew") << QSize(200, 160) << QSize(100, 80) << QRect(20, 10, 60, 60)
                                 << QRect(40, 20, 120, 120);
    // Only the width shrinks, 50/100: x 0 and width 100 become 0 and 50, while y 20 and height 40
    // stay.
    QTest::newRow("widget shrank") << QSize(50, 80) << QSize(100, 80) << QRect(0, 20, 100, 40)
                                   << QRect(0, 20, 50, 40);
  }
  void pictureFillsItsTargetAndTheRestIsBlack() {
    QFETCH(QSize, widgetSize);
    QFETCH(QSize, composedSize);
    QFETCH(QRect, target);
    QFETCH(QRect, painted);
    TVideoSurfaceWidget surface;
    surface.resize(widgetSize);
    // A solid picture exactly the target's size, opaque red in ARGB.
    const TBitmap red = SolidBitmap(target.width(), target.height(), 0xFFFF0000u);
    PresentFromWorker(surface, red, TSurfaceRect{target.x(), target.y(), target.width(), target.height()},
                      TSurfaceSize{composedSize.width(), composedSize.height()});

    // Painting happens after Present returns, so the test waits until the centre of the expected
    // rectangle turns red.
    QTRY_VERIFY_WITH_TIMEOUT(surface.grab().toImage().pixel(painted.center()) == qRgb(255, 0, 0), 10000);
    const QImage shown = surface.grab().toImage();
    // The grab has the widget's size, not the composed size.
    QCOMPARE(shown.size(), widgetSize);
    // Inside, away from the edges a smooth stretch blends.
    const QRect inside = painted.adjusted(2, 2, -2, -2);
    QCOMPARE(CountPixels(shown, inside).Coloured, CountPixels(shown, inside).Total);
    // Around it, one pixel off the edge: black wherever there is room.
    const QRect around[] = {QRect(QPoint(0, 0), QPoint(widgetSize.width() - 1, painted.top() - 2)),
                            QRect(QPoint(0, painted.bottom() + 2), QPoint(widgetSize.width() - 1, widgetSize.height() - 1)),
                            QRect(QPoint(0, 0), QPoint(painted.left() - 2, widgetSize.height() - 1)),
                            QRect(QPoint(painted.right() + 2, 0), QPoint(widgetSize.width() - 1, widgetSize.height() - 1))};
    // Each band stops one pixel short of the painted edge; a band with no room, e.g. left of a
    // picture starting at x 0, is invalid and skipped.
    for (const QRect& band : around)
      if (band.isValid()) QVERIFY2(AllBlack(shown, band), qPrintable(QString("%1,%2 %3x%4").arg(band.x()).arg(band.y()).arg(band.width()).arg(band.height())));
  }

  void clearLeavesOnlyBlack() {
    TVideoSurfaceWidget surface;
    surface.resize(64, 48);
    PresentFromWorker(surface, SolidBitmap(64, 48, 0xFF00FF00u), TSurfaceRect{0, 0, 64, 48}, TSurfaceSize{64, 48});
    // Something must be shown first, so that Clear is seen to remove it.
    QTRY_VERIFY_WITH_TIMEOUT(!AllBlack(surface.grab().toImage(), surface.rect()), 10000);
    // Clear, like Present, is called from a worker thread.
    std::thread worker([&] { surface.Clear(); });
    worker.join();
    QTRY_VERIFY_WITH_TIMEOUT(AllBlack(surface.grab().toImage(), surface.rect()), 10000);
    // Clear drops the stored picture, not only the painted one.
    QVERIFY(surface.Picture().isNull());
  }

  void pixelSizeFollowsTheWidget() {
    TVideoSurfaceWidget surface;
    surface.resize(120, 90);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    QCOMPARE(surface.PixelSize(), (TSurfaceSize{120, 90}));
    // The spy starts after the first show, so only the later resize is counted: exactly one signal
    // carrying the new size.
    QSignalSpy resized(&surface, &TVideoSurfaceWidget::resized);
    surface.resize(300, 200);
    QTRY_COMPARE_WITH_TIMEOUT(resized.count(), 1, 10000);
    QCOMPARE(resized.at(0).at(0).toSize(), QSize(300, 200));
    QCOMPARE(surface.PixelSize(), (TSurfaceSize{300, 200}));
  }

  void pressFocusesAndDoubleClickIsReported() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* surface = new TVideoSurfaceWidget(&window);
    surface->setMinimumSize(80, 60);
    layout->addWidget(edit);
    layout->addWidget(surface);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The edit holds focus first, so a click that moves focus to the surface can be observed.
    edit->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 10000);

    QSignalSpy doubleClicked(surface, &TVideoSurfaceWidget::doubleClicked);
    // A single click gives focus but must not emit doubleClicked; the double click then emits it
    // exactly once.
    QTest::mouseClick(surface, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(surface->hasFocus(), 10000);
    QCOMPARE(doubleClicked.count(), 0);
    QTest::mouseDClick(surface, Qt::LeftButton);
    QCOMPARE(doubleClicked.count(), 1);
  }

  // A real player plays the test pattern into the widget and follows the
  // widget when it is resized.
  void playerDrawsIntoTheWidgetAndFollowsItsSize() {
    TVideoSurfaceWidget surface;
    // At the fixture's own size the picture fills the surface.
    surface.resize(FixtureWidth, FixtureHeight);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    {
      TFFPlayer player;
      QVERIFY2(player.LoadAVLib("", true), player.LastErrMsg().c_str());
      // Atomic so the callback can write it while the QTRY loop reads it.
      std::atomic<int64_t> position = -1;
      player.OnPosition = [&](TFFBaseComponent*, int64_t pts) { position = pts; };
      QVERIFY2(player.Open(FixturePath(FixtureAvi), &surface), player.LastErrMsg().c_str());
      // Pausing only once the position reaches 300000 means pictures have been drawn.
      QTRY_VERIFY_WITH_TIMEOUT(position >= 300000, 30000);
      player.Pause();

      const QImage playing = surface.grab().toImage();
      const TRegionPixels whole = CountPixels(playing, surface.rect());
      // A loose bound: more than a quarter of the pixels coloured.
      QVERIFY2(whole.Coloured > whole.Total / 4, qPrintable(QString::number(whole.Coloured)));

      // Twice as wide: the picture keeps its shape in the middle, black
      // bands left and right.
      surface.resize(2 * FixtureWidth, FixtureHeight);
      // At twice the width and the same height, the picture keeps its shape at FixtureWidth wide,
      // centred, leaving FixtureWidth/2 of black on each side.
      const QRect left(0, 0, FixtureWidth / 2, FixtureHeight);
      const QRect right(FixtureWidth * 3 / 2, 0, FixtureWidth / 2, FixtureHeight);
      const QRect middle(FixtureWidth / 2, 0, FixtureWidth, FixtureHeight);
      // The paused player redraws for the new size, so the test waits for both bands to turn
      // black.
      QTRY_VERIFY_WITH_TIMEOUT(AllBlack(surface.grab().toImage(), left) && AllBlack(surface.grab().toImage(), right),
                               30000);
      const QImage wide = surface.grab().toImage();
      QCOMPARE(wide.size(), QSize(2 * FixtureWidth, FixtureHeight));
      const TRegionPixels centre = CountPixels(wide, middle);
      QVERIFY2(centre.Coloured > centre.Total / 4, qPrintable(QString::number(centre.Coloured)));
      // The kept picture stays at the source size; only its painting is scaled.
      QCOMPARE(surface.Picture().size(), QSize(FixtureWidth, FixtureHeight));
      // Stopped inside the block, so the player ends before the surface it draws into.
      player.Stop(true);
    }
  }
};

QTEST_MAIN(VideoSurfaceWidgetTest)
#include "VideoSurfaceWidgetTest.moc"
