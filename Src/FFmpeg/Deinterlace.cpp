/*
 * Deinterlaces planar YUV or gray pictures by keeping even lines and rebuilding each odd line from
 * its vertical neighbours. DeinterlacePicture sets chroma subsampling from the format, checks
 * sizes and planes, then filters each plane at its scaled size.
 */
#include "FFmpeg/Deinterlace.h"

#include <algorithm>
#include <cstring>

namespace {

uint8_t Clip(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// One plane: even lines copied, odd lines filtered; neighbours beyond the
// plane's edges repeat its first or last line.
void DeinterlacePlane(uint8_t* dst, int dstWrap, const uint8_t* src, int srcWrap, int width, int height) {
  // Clamping the row repeats the edge lines: for y=1 the rows read are 0, 0, 1, 2, 3.
  auto line = [&](int y) { return src + static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * srcWrap; };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstWrap;
    if ((y & 1) == 0) {
      std::memcpy(out, line(y), static_cast<size_t>(width));
      continue;
    }
    const uint8_t* m2 = line(y - 2);
    const uint8_t* m1 = line(y - 1);
    const uint8_t* c0 = line(y);
    const uint8_t* p1 = line(y + 1);
    const uint8_t* p2 = line(y + 2);
    // Weights -1, 4, 2, 4, -1 sum to 8; adding 4 rounds the shift by 3, and Clip bounds results
    // outside 0..255.
    for (int x = 0; x < width; ++x)
      out[x] = Clip((-m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x] + 4) >> 3);
  }
}

}  // namespace

bool DeinterlacePicture(HookPicture& dst, const HookPicture& src, AVPixelFormat format, int width, int height) {
  int chromaShiftX = 0;
  int chromaShiftY = 0;
  bool gray = false;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      chromaShiftX = chromaShiftY = 1;
      break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      chromaShiftX = 1;
      break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      break;
    case AV_PIX_FMT_YUV411P:
      chromaShiftX = 2;
      break;
    case AV_PIX_FMT_GRAY8:
      gray = true;
      break;
    default:
      return false;
  }
  // Multiples of 4 keep the 4:1:1 chroma width (shift 2) exact.
  if (width <= 0 || height <= 0 || (width & 3) != 0 || (height & 3) != 0) return false;
  const int planes = gray ? 1 : 3;
  for (int i = 0; i < planes; ++i) {
    // A missing plane rejects the picture before anything is written.
    if (!dst.data[i] || !src.data[i]) return false;
  }
  for (int i = 0; i < planes; ++i) {
    const int w = i == 0 ? width : width >> chromaShiftX;
    const int h = i == 0 ? height : height >> chromaShiftY;
    DeinterlacePlane(dst.data[i], dst.linesize[i], src.data[i], src.linesize[i], w, h);
  }
  return true;
}
