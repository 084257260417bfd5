/*
 * Maps the bitmap's bits per pixel to a Qt pixel format, wraps its pixels without copying, then
 * deep-copies them.
 */
#include "BitmapImage.h"

#include <QList>

namespace {

QImage::Format ImageFormat(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return QImage::Format_Indexed8;
    case 15: return QImage::Format_RGB555;
    case 16: return QImage::Format_RGB16;
    case 24: return QImage::Format_BGR888;
    // Any other depth, 32 included, is read as RGB32, ignoring the fourth byte.
    default: return QImage::Format_RGB32;
  }
}

}  // namespace

QImage BitmapToImage(const TBitmap& bitmap) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return QImage();
  // Borrows the bitmap's memory only until the copy below.
  const QImage view(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                    ImageFormat(bitmap.BitsPerPixel()));
  QImage copy = view.copy();
  // An indexed image needs a colour table, taken from the shared palette.
  if (bitmap.BitsPerPixel() == 8) {
    const auto& palette = TBitmap::Palette();
    copy.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
  }
  return copy;
}
