#pragma once
// Pictures to hand to windows, and a look at what a window painted: how much
// of a region is black, how much shows colour.
#include <QImage>
#include <QRect>
#include <algorithm>

#include "Bitmap.h"

// A bitmap of one colour (0xAARRGGBB) as the components hand them over, at
// 32 or 24 bits per pixel.
inline TBitmap SolidBitmap(int width, int height, uint32_t colour, int bitsPerPixel = 32) {
  TBitmap bitmap(width, height, bitsPerPixel);
  const int bytes = bitsPerPixel / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < bytes; ++i) bitmap.Scanline(y)[x * bytes + i] = static_cast<uint8_t>(colour >> (8 * i));
  return bitmap;
}

struct TRegionPixels {
  int Total = 0;
  int Black = 0;
  // Clearly coloured: the channels differ by more than a grey would.
  int Coloured = 0;
};

inline TRegionPixels CountPixels(const QImage& image, const QRect& region) {
  TRegionPixels counts;
  const QRect area = region.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int r = qRed(p), g = qGreen(p), b = qBlue(p);
      ++counts.Total;
      if (r == 0 && g == 0 && b == 0) ++counts.Black;
      if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++counts.Coloured;
    }
  return counts;
}

inline bool AllBlack(const QImage& image, const QRect& region) {
  const TRegionPixels counts = CountPixels(image, region);
  return counts.Total > 0 && counts.Black == counts.Total;
}
