#include "Bitmap.h"

#include "MyUtils.h"

namespace {

bool IsValidDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: case 15: case 16: case 24: case 32: return true;
    default: return false;
  }
}

std::array<uint32_t, 256> MakePalette() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t r = (i & 7) * 255 / 7;
    const uint32_t g = ((i >> 3) & 7) * 255 / 7;
    const uint32_t b = (i >> 6) * 255 / 3;
    table[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
  return table;
}

}  // namespace

TBitmap::TBitmap(int width, int height, int bitsPerPixel) {
  SetBitsPerPixel(bitsPerPixel);
  SetSize(width, height);
}

int TBitmap::RowSize(int width, int bitsPerPixel) {
  // 64-bit intermediate: a width near INT_MAX must not wrap into a small row.
  const int64_t bits = static_cast<int64_t>(width) * StorageBits(bitsPerPixel);
  return static_cast<int>((bits + 31) / 32 * 4);
}

void TBitmap::SetSize(int width, int height) {
  // Rows are addressed with an int stride: a 32-bit row must fit in one.
  if (width < 0 || height < 0 || static_cast<int64_t>(width) * 4 > INT32_MAX - 4)
    throw EFFError(StrFormat("Invalid bitmap size %dx%d", width, height));
  if (width == FWidth && height == FHeight) return;
  FWidth = width;
  FHeight = height;
  Reallocate();
}

void TBitmap::SetBitsPerPixel(int bitsPerPixel) {
  if (!IsValidDepth(bitsPerPixel)) throw EFFError(StrFormat("Invalid bits per pixel %d", bitsPerPixel));
  if (bitsPerPixel == FBitsPerPixel) return;
  FBitsPerPixel = bitsPerPixel;
  Reallocate();
}

void TBitmap::Reallocate() {
  // assign() keeps the capacity, so shrinking or returning to an earlier
  // size does not go back to the allocator.
  FBits.assign(static_cast<size_t>(Stride()) * static_cast<size_t>(FHeight), 0);
}

uint8_t* TBitmap::Scanline(int y) {
  Require(y >= 0 && y < FHeight, "Assertion failure", "Bitmap");
  return FBits.data() + static_cast<size_t>(y) * static_cast<size_t>(Stride());
}

const uint8_t* TBitmap::Scanline(int y) const {
  Require(y >= 0 && y < FHeight, "Assertion failure", "Bitmap");
  return FBits.data() + static_cast<size_t>(y) * static_cast<size_t>(Stride());
}

const std::array<uint32_t, 256>& TBitmap::Palette() {
  static const std::array<uint32_t, 256> table = MakePalette();
  return table;
}
