// Draws the application's pictures into the folder given as the first
// argument, and the default watermark into the file given as the second:
// plain shapes in the application's colours, no text, so the result is the
// same on every machine.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <functional>
#include <initializer_list>

#include "AppPictures.h"

namespace {

const QColor ButtonFace(236, 238, 242);
const QColor Ink(44, 62, 92);
const QColor Accent(32, 140, 220);
const QColor Warning(212, 48, 48);

QImage Canvas(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

// A film frame with a play mark over a deep blue gradient.
QImage Backdrop() {
  QImage image = Canvas(BackdropWidth, BackdropHeight, Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, BackdropHeight);
  sky.setColorAt(0, QColor(18, 34, 62));
  sky.setColorAt(1, QColor(6, 10, 20));
  painter.fillRect(image.rect(), sky);

  const QRectF film(BackdropWidth * 0.2, BackdropHeight * 0.25, BackdropWidth * 0.6, BackdropHeight * 0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(30, 44, 70));
  painter.drawRoundedRect(film, 10, 10);
  // Sprocket holes along both edges of the strip.
  painter.setBrush(QColor(10, 16, 30));
  for (int i = 0; i < 8; ++i) {
    const qreal x = film.left() + 10 + i * (film.width() - 28) / 7;
    painter.drawRoundedRect(QRectF(x, film.top() + 6, 8, 8), 2, 2);
    painter.drawRoundedRect(QRectF(x, film.bottom() - 14, 8, 8), 2, 2);
  }
  const QPointF centre = film.center();
  QRadialGradient glow(centre, 46);
  glow.setColorAt(0, Accent.lighter(130));
  glow.setColorAt(1, Accent.darker(160));
  painter.setBrush(glow);
  painter.drawEllipse(centre, 34, 34);
  QPainterPath mark;
  mark.moveTo(centre + QPointF(-11, -17));
  mark.lineTo(centre + QPointF(19, 0));
  mark.lineTo(centre + QPointF(-11, 17));
  mark.closeSubpath();
  painter.setBrush(QColor(245, 248, 252));
  painter.drawPath(mark);
  return image;
}

using TDrawing = std::function<void(QPainter&)>;

// A button picture: the drawing on the button face, in a 24-unit square.
QImage ButtonPicture(const TDrawing& draw) {
  QImage image = Canvas(ButtonPictureSize, ButtonPictureSize, ButtonFace);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(ButtonPictureSize / 24.0, ButtonPictureSize / 24.0);
  draw(painter);
  return image;
}

// A closed outline filled with the ink colour.
void FillOutline(QPainter& painter, std::initializer_list<QPointF> corners) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Ink);
  painter.drawPolygon(corners.begin(), static_cast<int>(corners.size()));
}

void DrawPlayMark(QPainter& painter) { FillOutline(painter, {{7, 4}, {20, 12}, {7, 20}}); }

void DrawPauseMark(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Ink);
  painter.drawRoundedRect(QRectF(6, 4, 4.5, 16), 1, 1);
  painter.drawRoundedRect(QRectF(13.5, 4, 4.5, 16), 1, 1);
}

void DrawSpeaker(QPainter& painter) { FillOutline(painter, {{3, 9}, {7, 9}, {12, 4}, {12, 20}, {7, 15}, {3, 15}}); }

void DrawSoundMark(QPainter& painter) {
  DrawSpeaker(painter);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Accent, 1.8, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
  painter.drawArc(QRectF(9, 5, 11, 14), -60 * 16, 120 * 16);
}

void DrawNoSoundMark(QPainter& painter) {
  DrawSpeaker(painter);
  painter.setPen(QPen(Warning, 2.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(15, 8.5), QPointF(21, 15.5));
  painter.drawLine(QPointF(21, 8.5), QPointF(15, 15.5));
}

// The watermark shipped until the user puts their own in its place: a
// half-transparent play mark in a ring, on nothing, so the video shows
// around and through it.
QImage DefaultWaterMark() {
  const int size = 160;
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(size / 2.0, size / 2.0);
  painter.setBrush(QColor(0, 0, 0, 70));
  painter.setPen(QPen(QColor(255, 255, 255, 170), 8));
  painter.drawEllipse(centre, size / 2.0 - 6, size / 2.0 - 6);
  QPainterPath mark;
  mark.moveTo(centre + QPointF(-22, -34));
  mark.lineTo(centre + QPointF(38, 0));
  mark.lineTo(centre + QPointF(-22, 34));
  mark.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 170));
  painter.drawPath(mark);
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER WATERMARK-FILE\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  const std::pair<const char*, QImage> pictures[] = {
      {PictureBackdrop, Backdrop()},
      {PicturePlay, ButtonPicture(DrawPlayMark)},
      {PictureSuspend, ButtonPicture(DrawPauseMark)},
      {PictureSound, ButtonPicture(DrawSoundMark)},
      {PictureNoSound, ButtonPicture(DrawNoSoundMark)},
  };
  for (const auto& [name, image] : pictures) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (!image.save(path, "BMP")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  if (!DefaultWaterMark().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
