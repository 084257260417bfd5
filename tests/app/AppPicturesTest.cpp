// The application's pictures lie beside the program under the names the
// windows load, each a bitmap of its own.
#include <QFile>
#include <QTest>

#include "AppPictures.h"

class AppPicturesTest : public QObject {
  Q_OBJECT
private slots:
  void everyPictureIsABitmapBesideTheProgram() {
    const QString programFolder = QString(PROJECT_BINARY_DIR) + "/app/";
    QList<QImage> seen;
    for (const char* name : PictureNames) {
      const QString path = PicturePath(programFolder, name);
      QFile file(path);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
      QCOMPARE(file.read(2), QByteArray("BM"));
      const QImage picture(path, "BMP");
      QVERIFY2(!picture.isNull(), qPrintable(path));
      const QSize expected = QString(name) == PictureBackdrop ? QSize(BackdropWidth, BackdropHeight)
                                                              : QSize(ButtonPictureSize, ButtonPictureSize);
      QCOMPARE(picture.size(), expected);
      // Something is drawn on it, and it is not another picture's copy.
      int drawn = 0;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) drawn += picture.pixel(x, y) != picture.pixel(0, 0);
      QVERIFY2(drawn > picture.width() * picture.height() / 10, name);
      for (const QImage& other : seen) QVERIFY2(other != picture, name);
      seen.append(picture);
    }
  }

  // Letter case matters on this system: the no-sound picture has a capital N.
  void namesKeepTheirLetterCase() {
    const QString programFolder = QString(PROJECT_BINARY_DIR) + "/app/";
    QVERIFY(QFile::exists(PicturePath(programFolder, "Nsound.bmp")));
    QVERIFY(!QFile::exists(PicturePath(programFolder, "nsound.bmp")));
  }
};

QTEST_MAIN(AppPicturesTest)
#include "AppPicturesTest.moc"
