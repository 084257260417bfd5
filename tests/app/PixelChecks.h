#pragma once
// Looks at what a window painted: how much of a region is black, how much
// shows colour.
#include <QImage>
#include <QRect>
#include <algorithm>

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
