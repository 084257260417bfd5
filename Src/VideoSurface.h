#pragma once
// Where a player shows its pictures: a surface that the host owns (a widget
// in the application, memory in tests). The player converts each picture to
// 32-bit RGB itself and hands it over with the rectangle it belongs in, so
// the host only copies pixels and never needs the media libraries.
//
// Every method may be called from the player's threads, concurrently with
// the host's own use of the surface; implementations guard their state.
#include <cstdint>

#include "Bitmap.h"

struct TSurfaceSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TSurfaceSize&) const = default;
};

struct TSurfaceRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TSurfaceRect&) const = default;
};

class TVideoSurface {
public:
  virtual ~TVideoSurface() = default;

  // Shows the picture (32 bits per pixel, native-endian 0xAARRGGBB, the
  // picture's size equals the target's) in the target rectangle of a surface
  // of the given size; everything outside the rectangle is black. The
  // surface keeps its own copy: the bitmap is reused once this returns.
  virtual void Present(const TBitmap& picture, const TSurfaceRect& target, TSurfaceSize surface) = 0;
  // Makes the whole surface black.
  virtual void Clear() = 0;
  // The surface's size in device pixels; the player follows its changes.
  virtual TSurfaceSize PixelSize() const = 0;
  // A number that identifies the surface in messages.
  virtual uint64_t SurfaceId() const { return reinterpret_cast<uintptr_t>(this); }
};
