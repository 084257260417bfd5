// The volume slider of a player's window and its mute button: the player
// gets every change, the button shows whether anything is heard.
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "AppPictures.h"
#include "VolumeControl.h"

namespace {

// Rendered at the button picture size and converted to RGB32 so it compares equal to the file's
// picture.
QImage ShownPicture(const QAbstractButton& button) {
  return button.icon().pixmap(ButtonPictureSize, ButtonPictureSize).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage PictureFile(const char* name) {
  return QImage(PicturePath(QString(PROJECT_BINARY_DIR) + "/app/", name)).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class VolumeControlTest : public QObject {
  Q_OBJECT
private slots:
  void volumeAndMute() {
    QToolButton button;
    QSlider slider(Qt::Horizontal);
    QList<int> applied;
    TVolumeControl volume(button, slider, QString(PROJECT_BINARY_DIR) + "/app/",
                          [&](int value) { applied << value; });
    // The slider starts at its maximum of 128.
    QCOMPARE(slider.maximum(), 128);
    QCOMPARE(slider.value(), 128);
    QCOMPARE(slider.pageStep(), 10);
    QCOMPARE(ShownPicture(button), PictureFile(PictureSound));

    slider.setValue(0);
    QCOMPARE(applied, QList<int>{0});
    QCOMPARE(ShownPicture(button), PictureFile(PictureNoSound));
    slider.setValue(64);
    QCOMPARE(ShownPicture(button), PictureFile(PictureSound));

    // Muting sets the slider to 0; unmuting returns it to 128, not to the 64 it had before.
    button.click();
    QVERIFY(volume.Muted());
    QCOMPARE(slider.value(), 0);
    button.click();
    QVERIFY(!volume.Muted());
    QCOMPARE(slider.value(), 128);
    // The callback gets every slider change, including those the mute button makes.
    QCOMPARE(applied, (QList<int>{0, 64, 0, 128}));
  }
};

QTEST_MAIN(VolumeControlTest)
#include "VolumeControlTest.moc"
