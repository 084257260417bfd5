// Draws the program's scalable icon as PNG pictures of the given sizes, in
// the folders of the icon theme: FOLDER/<size>x<size>/apps/<name>.png.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ICON.svg FOLDER SIZE...\n", argv[0]);
    return 2;
  }
  // The reader of SVG pictures is a plugin, which needs the application.
  QGuiApplication application(argc, argv);
  const QString icon = QString::fromLocal8Bit(argv[1]);
  const QString name = QFileInfo(icon).completeBaseName() + QStringLiteral(".png");
  for (int i = 3; i < argc; ++i) {
    bool number = false;
    const int size = QString::fromLatin1(argv[i]).toInt(&number);
    if (!number || size <= 0) {
      std::fprintf(stderr, "%s is no size\n", argv[i]);
      return 2;
    }
    QImageReader reader(icon);
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) {
      std::fprintf(stderr, "cannot draw %s: %s\n", argv[1], qPrintable(reader.errorString()));
      return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1/apps").arg(size));
    if (!folder.mkpath(QStringLiteral(".")) || !image.save(folder.filePath(name), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(name)));
      return 1;
    }
  }
  return 0;
}
