// Screenshots: the name's ending picks bitmap, PNG or JPEG, and a failed
// save leaves nothing half-written behind.
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "AppTestSupport.h"
#include "Screenshot.h"

namespace {

// Four coloured quarters, at a size whose rows need padding in a bitmap.
QImage QuarterPicture(int width, int height) {
  // Format_RGB32 matches what the decoded images are converted to, so the lossless cases can
  // compare whole images.
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // With a width of 97, a column counts as the right half from x 48 on. At 24 bits per pixel,
      // a 97-pixel row takes 291 bytes, which is not a multiple of four.
      const bool right = x >= width / 2, bottom = y >= height / 2;
      // The quarters are red at top left, green at top right, blue at bottom left and near white
      // at bottom right. These colours lie far apart, so a lossy JPEG still stays within tolerance
      // at each quarter's middle.
      image.setPixel(x, y, bottom ? (right ? qRgb(250, 250, 250) : qRgb(0, 0, 230)) : (right ? qRgb(0, 200, 0) : qRgb(220, 0, 0)));
    }
  return image;
}

// A picture that compresses badly, so its file is large.
QImage NoisePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // A fixed seed makes the picture, and so the size of its file, the same on every run.
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // This is a linear congruential step, and the uint32_t arithmetic wraps it modulo 2^32.
      state = state * 1664525u + 1013904223u;
      // The top 24 bits of the state become the colour, and the alpha byte is forced to opaque.
      image.setPixel(x, y, 0xFF000000u | (state >> 8));
    }
  return image;
}

bool WriteAll(const QString& path, const QByteArray& data) {
  QFile file(path);
  // The result is true only if the file opened and the whole buffer was written, so a short write
  // also counts as failure.
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Each of the three colour channels must be within the tolerance. Alpha is not compared.
bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

uint32_t LittleEndian32(const QByteArray& data, int offset) {
  uint32_t value = 0;
  // The bytes are read from the highest offset down, each shifted in below the last. Bytes 61 00
  // 00 00 at the offset give 97. The uint8_t cast stops a byte of 0x80 or above from
  // sign-extending.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[offset + i]);
  return value;
}

// Lowers the largest file this process may write, as a full disk would stop it.
class TFileSizeLimit {
public:
  // The old limit and SIGXFSZ handler are saved first so the destructor can restore them. SIGXFSZ
  // is ignored so that going past the limit makes the write fail instead of ending the process.
  // Only the soft limit is lowered, and the hard limit stays as saved.
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FSaved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit and the handler are restored when the scope ends, before the test checks what is
  // left on disk.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSavedHandler);
  }

private:
  rlimit FSaved{};
  void (*FSavedHandler)(int) = nullptr;
};

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT
private slots:
  // Only the last extension counts, and its case is ignored. Any name not ending in .bmp or .png
  // falls to JPEG, including a bare "bmp" that has no dot.
  void theNameDecidesTheFormat_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("bmp") << "shot.bmp" << int(ssBitmap);
    QTest::newRow("upper case") << "shot.BMP" << int(ssBitmap);
    QTest::newRow("mixed case") << "shot.bMp" << int(ssBitmap);
    QTest::newRow("only the ending") << ".bmp" << int(ssBitmap);
    QTest::newRow("png") << "shot.png" << int(ssPng);
    QTest::newRow("png upper case") << "shot.PNG" << int(ssPng);
    QTest::newRow("bmp not last") << "shot.bmp.png" << int(ssPng);
    QTest::newRow("jpg") << "shot.jpg" << int(ssJpeg);
    QTest::newRow("png not last") << "shot.png.jpg" << int(ssJpeg);
    QTest::newRow("another extension") << "shot.gif" << int(ssJpeg);
    QTest::newRow("no extension") << "shot" << int(ssJpeg);
    QTest::newRow("named bmp") << "bmp" << int(ssJpeg);
  }
  void theNameDecidesTheFormat() {
    QFETCH(QString, name);
    QFETCH(int, format);
    QCOMPARE(int(ScreenshotFormatOf(name)), format);

    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    const QImage picture = QuarterPicture(97, 61);
    QString error;
    QVERIFY2(SaveScreenshot(picture, path, error), qPrintable(error));
    QVERIFY(error.isEmpty());
    const QByteArray data = TProgramFolders::ReadFile(path);
    QVERIFY(data.size() > 54);

    QImageReader reader(path);
    // The reader decides the format from the file's content and not from its name, so a mismatch
    // between ending and content makes readAs differ.
    reader.setDecideFormatFromContent(true);
    const QByteArray readAs = reader.format();
    const QImage decoded = reader.read();
    QVERIFY2(!decoded.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(decoded.size(), picture.size());
    switch (format) {
      case ssBitmap:
        QVERIFY(data.startsWith("BM"));
        QCOMPARE(readAs, QByteArray("bmp"));
        // In the bitmap header, offset 2 holds the file size, offset 18 the width and offset 22
        // the height, all little-endian.
        QCOMPARE(LittleEndian32(data, 2), uint32_t(data.size()));  // the header's file size
        QCOMPARE(LittleEndian32(data, 18), 97u);
        QCOMPARE(LittleEndian32(data, 22), 61u);
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), picture);  // lossless
        break;
      case ssPng:
        QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(readAs, QByteArray("png"));
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), picture);  // lossless
        break;
      default:
        QVERIFY(data.startsWith("\xFF\xD8\xFF"));
        QCOMPARE(readAs, QByteArray("jpeg"));
        // Each point sits well inside its quarter, where x is below or from 48 and y is below or
        // from 30. This keeps it away from the edges where JPEG blurs colours together. Each
        // channel may differ by up to 24.
        for (const QPoint& p : {QPoint(20, 12), QPoint(75, 12), QPoint(20, 48), QPoint(75, 48)})
          QVERIFY2(Near(decoded.pixel(p), picture.pixel(p), 24), qPrintable(QString::number(decoded.pixel(p), 16)));
    }
  }

  // The video's name without its extension and the picture's place in it,
  // in a form every file system takes.
  void theProposedNameSaysWhatAndWhen_data() {
    QTest::addColumn<QString>("video");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QString>("name");
    QTest::newRow("start") << "/v/clip.avi" << qint64(0) << "clip_00-00-00.jpg";
    // 65999999 µs is 65.999999 s, which is cut to 65 s and shown as 00-01-05.
    QTest::newRow("seconds cut, not rounded") << "/v/clip.avi" << qint64(65999999) << "clip_00-01-05.jpg";
    // 3723000000 µs is 3723 s, which is 1 h 2 min 3 s.
    QTest::newRow("hours") << "/v/clip.avi" << qint64(3723000000) << "clip_01-02-03.jpg";
    // Hours are not wrapped at a day and may take more than two digits.
    QTest::newRow("more than a day") << "/v/clip.avi" << qint64(100LL * 3600 * 1000000) << "clip_100-00-00.jpg";
    QTest::newRow("dots in the name") << "/v/my.holiday.mkv" << qint64(0) << "my.holiday_00-00-00.jpg";
    QTest::newRow("no extension") << "/v/clip" << qint64(1000000) << "clip_00-00-01.jpg";
    // A negative, unknown position gives all zeros.
    QTest::newRow("unknown time") << "/v/clip.avi" << qint64(-1) << "clip_00-00-00.jpg";
    QTest::newRow("no video") << "" << qint64(0) << "截图_00-00-00.jpg";
  }
  void theProposedNameSaysWhatAndWhen() {
    QFETCH(QString, video);
    QFETCH(qint64, position);
    QFETCH(QString, name);
    // The proposed path is the given folder, a slash and the name.
    QCOMPARE(ProposedScreenshotName(video, position, "/home/u/Pictures"), "/home/u/Pictures/" + name);
  }

  // The JPEG library's own defaults: a JFIF header without a resolution
  // (aspect 1:1), and quality 75, whose first luminance step is 8.
  void jpegUsesTheLibraryDefaults() {
    QString error;
    // On failure the returned bytes are empty and the error says why, which the message below
    // prints.
    const QByteArray data = EncodeJpeg(QuarterPicture(64, 64), error);
    QVERIFY2(!data.isEmpty(), qPrintable(error));
    QVERIFY(data.startsWith("\xFF\xD8\xFF\xE0"));
    // Bytes 0–1 are the start marker, 2–3 the APP0 marker and 4–5 its length, so the identifier
    // begins at 6. Then come the version at 11–12, the unit at 13 and the densities at 14–17.
    QCOMPARE(data.mid(6, 5), QByteArray("JFIF\0", 5));
    QCOMPARE(int(data[13]), 0);  // density unit: none
    // An X density and a Y density of 1 each give the 1:1 aspect.
    QCOMPARE(data.mid(14, 4), QByteArray("\x00\x01\x00\x01", 4));
    // The quantisation table marker is followed by a two-byte length. Next is one byte for the
    // precision and table number, then the table's first step.
    const int table = data.indexOf("\xFF\xDB");
    QVERIFY(table > 0);
    QCOMPARE(int(data[table + 4]), 0);  // 8-bit table number 0
    QCOMPARE(int(data[table + 5]), 8);
  }

  void anEarlierFileIsReplacedWhole() {
    QTemporaryDir folder;
    const QString path = folder.filePath("shot.jpg");
    // A 100000-byte file stands at the path first. A smaller file afterwards shows it was replaced
    // and not overwritten in place.
    QVERIFY(WriteAll(path, QByteArray(100000, 'x')));
    QString error;
    QVERIFY2(SaveScreenshot(QuarterPicture(40, 30), path, error), qPrintable(error));
    const QByteArray data = TProgramFolders::ReadFile(path);
    QVERIFY(data.startsWith("\xFF\xD8\xFF"));
    QVERIFY(data.size() < 100000);
    // Only the final file remains, with no hidden or temporary file beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot.jpg"});
  }

  void failuresLeaveNothingHalfWritten_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("jpeg") << "shot.jpg";
    QTest::newRow("bitmap") << "shot.bmp";
  }
  void failuresLeaveNothingHalfWritten() {
    QFETCH(QString, name);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    const QByteArray earlier("the earlier picture");
    QVERIFY(WriteAll(path, earlier));
    // This listing is taken before the save so the test can later show that a failed save left no
    // extra file.
    const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QString error;

    {
      // Room for far less than the picture.
      TFileSizeLimit full(4096);
      // With room for 4096 bytes, a 320 by 240 noise picture cannot be written.
      QVERIFY(!SaveScreenshot(NoisePicture(320, 240), path, error));
    }
    // The error names the file it was saving.
    QVERIFY2(error.contains(name), qPrintable(error));
    QCOMPARE(TProgramFolders::ReadFile(path), earlier);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);

    error.clear();
    // An empty image fails too, and the earlier file stays as it was.
    QVERIFY(!SaveScreenshot(QImage(), path, error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(TProgramFolders::ReadFile(path), earlier);

    // A folder the user may not write in, though the file itself could be.
    error.clear();
    {
      TWithoutPermissionOverride asUser;
      TReadOnlyFolder readOnly(folder.path());
      QVERIFY(!SaveScreenshot(NoisePicture(32, 32), path, error));
    }
    QVERIFY2(error.contains(name), qPrintable(error));
    QCOMPARE(TProgramFolders::ReadFile(path), earlier);
    // The folder holds the same files as before, so nothing partial was left in it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);
  }

  void aMissingFolderIsReported() {
    QTemporaryDir folder;
    const QString path = folder.filePath("missing/shot.bmp");
    QString error;
    QVERIFY(!SaveScreenshot(QuarterPicture(16, 16), path, error));
    QVERIFY2(error.contains("shot.bmp"), qPrintable(error));
    // The missing folder is reported, not created.
    QVERIFY(!QFileInfo::exists(folder.filePath("missing")));

    // A folder where the file should go.
    QVERIFY(QDir(folder.path()).mkdir("taken.jpg"));
    error.clear();
    QVERIFY(!SaveScreenshot(QuarterPicture(16, 16), folder.filePath("taken.jpg"), error));
    QVERIFY(!error.isEmpty());
    // The directory that stands where the file should go is left as it was.
    QVERIFY(QFileInfo(folder.filePath("taken.jpg")).isDir());
  }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
