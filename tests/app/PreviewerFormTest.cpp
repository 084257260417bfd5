// A conversion's preview window as the application draws it.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "PixelChecks.h"
#include "PreviewerForm.h"

namespace {

QRgb Rgb(uint32_t colour) { return qRgb((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF); }

}  // namespace

class PreviewerFormTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { InstallPreviewWindows(); }

  // Each test makes its own window through the factory, so a window closed in one test cannot
  // affect the next.
  void theFactoryMakesTheApplicationsWindow() {
    QVERIFY(HasPreviewWindowFactory());
    const std::unique_ptr<TPreviewWindow> window = CreatePreviewWindow();
    // The later tests cast to this form class to read Qt widget state, so the factory's window
    // must be of this class.
    QVERIFY(dynamic_cast<TPreviewerForm*>(window.get()) != nullptr);
    // A new window is not closed, even before anything has been drawn.
    QVERIFY(!window->Closed());
  }

  // The first picture sets the size, centred on the screen; later ones are
  // drawn at the top left in that size, whatever their own size and depth.
  void keepsTheFirstSizeAndShowsTheCaption() {
    const std::unique_ptr<TPreviewWindow> window = CreatePreviewWindow();
    auto* form = dynamic_cast<TPreviewerForm*>(window.get());
    QVERIFY(form != nullptr);
    // The form stays hidden until the first Draw.
    QVERIFY(!form->isVisible());

    window->Draw(SolidBitmap(160, 120, 0xFFFF0000u), "00:00:01.000");
    QVERIFY(form->isVisible());
    QCOMPARE(form->size(), QSize(160, 120));
    QCOMPARE(form->windowTitle(), QString("00:00:01.000"));
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Masking the flags with WindowType_Mask keeps only the window type, so the hint bits such as
    // stays-on-top cannot make this comparison fail.
    QCOMPARE(form->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred up to the window frame's few pixels.
    const QPoint centre = form->frameGeometry().center();
    // The check allows a Manhattan distance of up to 8 pixels for the frame, and on failure it
    // prints the measured centre.
    QVERIFY2((centre - screen.center()).manhattanLength() <= 8,
             qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
    QImage shown = form->grab().toImage();
    QCOMPARE(CountPixels(shown, shown.rect()).Total, 160 * 120);
    QCOMPARE(shown.pixel(0, 0), Rgb(0xFF0000));
    QCOMPARE(shown.pixel(159, 119), Rgb(0xFF0000));

    // This picture is larger, at 200 by 150, and has a depth of 24. The window stays 160 by 120,
    // and both corners turning green show the new picture filled that size from the top left.
    window->Draw(SolidBitmap(200, 150, 0xFF00FF00u, 24), "00:00:02.500");
    QCOMPARE(form->size(), QSize(160, 120));
    QCOMPARE(form->windowTitle(), QString("00:00:02.500"));
    shown = form->grab().toImage();
    QCOMPARE(shown.pixel(0, 0), Rgb(0x00FF00));
    QCOMPARE(shown.pixel(159, 119), Rgb(0x00FF00));

    // A smaller picture leaves black, not the last one, beside it.
    window->Draw(SolidBitmap(80, 60, 0xFF0000FFu), "N/A");
    shown = form->grab().toImage();
    QCOMPARE(shown.pixel(10, 10), Rgb(0x0000FF));
    // The two strips right of x 80 and below y 60 are all the 160 by 120 area that the 80 by 60
    // picture leaves uncovered.
    QVERIFY(AllBlack(shown, QRect(80, 0, 80, 120)));
    QVERIFY(AllBlack(shown, QRect(0, 60, 160, 60)));
  }

  void closingByTheUserIsReported() {
    const std::unique_ptr<TPreviewWindow> window = CreatePreviewWindow();
    auto* form = dynamic_cast<TPreviewerForm*>(window.get());
    window->Draw(SolidBitmap(64, 48, 0xFFFFFFFFu), "00:00:00.040");
    QVERIFY(form->isVisible());
    QVERIFY(form->close());
    // Closed() reports the close made through the widget, as a user's close would be.
    QVERIFY(window->Closed());
    QVERIFY(!form->isVisible());
    // Nothing brings it back.
    window->Draw(SolidBitmap(64, 48, 0xFFFFFFFFu), "00:00:00.080");
    QVERIFY(!form->isVisible());
    QVERIFY(window->Closed());
  }

  void theLeftButtonDragsTheWindow() {
    const std::unique_ptr<TPreviewWindow> window = CreatePreviewWindow();
    auto* form = dynamic_cast<TPreviewerForm*>(window.get());
    window->Draw(SolidBitmap(120, 90, 0xFF808080u), "00:00:00.000");
    // The test waits until the window is exposed, so the mouse events reach a shown window and
    // pos() is its real place.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QPoint start = form->pos();

    // A right-button drag from (10,10) to (40,30) must leave the window where it was.
    QTest::mousePress(form, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(form, QPoint(40, 30));
    QTest::mouseRelease(form, Qt::RightButton, {}, QPoint(40, 30));
    QCOMPARE(form->pos(), start);

    QTest::mousePress(form, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(form, QPoint(40, 30));
    QTest::mouseRelease(form, Qt::LeftButton, {}, QPoint(40, 30));
    // The same drag with the left button moves the window by (30,20). The test polls for up to 10
    // seconds because the window manager may apply the move later.
    QTRY_COMPARE_WITH_TIMEOUT(form->pos(), start + QPoint(30, 20), 10000);
  }
};

QTEST_MAIN(PreviewerFormTest)
#include "PreviewerFormTest.moc"
