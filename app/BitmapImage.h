#pragma once
// The components' bitmaps as Qt images, for the windows that show or save
// them.
#include <QImage>

#include "Bitmap.h"

// A deep copy: the image stays valid after the bitmap is reused or freed.
// 32-bit bitmaps become opaque RGB32 images: the components' pictures carry
// no transparency, whatever their fourth byte holds. An empty bitmap gives a
// null image.
QImage BitmapToImage(const TBitmap& bitmap);
