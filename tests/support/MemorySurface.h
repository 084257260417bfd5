#pragma once
// A surface in memory for player tests: keeps the composed picture the way
// a host widget would paint it (black, the picture in its rectangle) and
// counts what it was asked to do.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "VideoSurface.h"

class TMemorySurface : public TVideoSurface {
public:
  TMemorySurface(int width, int height) { Resize(width, height); }

  void Present(const TBitmap& picture, const TSurfaceRect& target, TSurfaceSize) override {
    std::lock_guard<std::mutex> guard(FLock);
    std::fill(FPixels.begin(), FPixels.end(), 0xFF000000u);
    for (int y = 0; y < target.Height && y < picture.Height(); ++y) {
      const int row = target.Top + y;
      if (row < 0 || row >= FSize.Height) continue;
      const uint32_t* source = reinterpret_cast<const uint32_t*>(picture.Scanline(y));
      for (int x = 0; x < target.Width && x < picture.Width(); ++x) {
        const int column = target.Left + x;
        if (column >= 0 && column < FSize.Width) FPixels[size_t(row) * FSize.Width + column] = source[x];
      }
    }
    FLastTarget = target;
    ++FPresents;
  }
  void Clear() override {
    std::lock_guard<std::mutex> guard(FLock);
    std::fill(FPixels.begin(), FPixels.end(), 0xFF000000u);
  }
  TSurfaceSize PixelSize() const override {
    std::lock_guard<std::mutex> guard(FLock);
    return FSize;
  }

  void Resize(int width, int height) {
    std::lock_guard<std::mutex> guard(FLock);
    FSize = TSurfaceSize{width, height};
    FPixels.assign(size_t(width) * height, 0xFF000000u);
  }
  // The composed pixels, 0xAARRGGBB, rows from the top.
  std::vector<uint32_t> Grab() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPixels;
  }
  int Presents() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPresents;
  }
  TSurfaceRect LastTarget() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastTarget;
  }

private:
  mutable std::mutex FLock;
  TSurfaceSize FSize;
  std::vector<uint32_t> FPixels;
  TSurfaceRect FLastTarget;
  int FPresents = 0;
};
