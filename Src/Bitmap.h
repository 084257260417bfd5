#pragma once
// The components' own device-independent bitmap: owned bytes in rows of the
// layouts the Qt application wraps without copying (QImage over Bits(),
// Width(), Height(), Stride()):
//   8 bits  -> Format_Indexed8 with Palette() as colour table
//   15 bits -> Format_RGB555   (16-bit pixels, red in the high bits)
//   16 bits -> Format_RGB16    (5-6-5, red in the high bits)
//   24 bits -> Format_BGR888   (bytes B, G, R)
//   32 bits -> Format_ARGB32   (bytes B, G, R, A on this little-endian platform)
// Rows run from the top and are padded to 32 bits, as QImage expects.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int width, int height, int bitsPerPixel);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Resizes; the pixels are zeroed when the geometry changes and kept when
  // it does not, so a bitmap reused at one size never reallocates.
  void SetSize(int width, int height);

  // 8, 15, 16, 24 or 32; anything else raises EFFError.
  int BitsPerPixel() const { return FBitsPerPixel; }
  void SetBitsPerPixel(int bitsPerPixel);
  // Bits one pixel occupies in a row: 16 for the 15-bit depth.
  int StorageBitsPerPixel() const { return StorageBits(FBitsPerPixel); }

  // Bytes per row: the row's pixels padded to a multiple of 32 bits.
  int Stride() const { return RowSize(FWidth, FBitsPerPixel); }
  static int RowSize(int width, int bitsPerPixel);

  uint8_t* Bits() { return FBits.data(); }
  const uint8_t* Bits() const { return FBits.data(); }
  size_t SizeInBytes() const { return FBits.size(); }
  // Row y counted from the top; y must lie in [0, Height()).
  uint8_t* Scanline(int y);
  const uint8_t* Scanline(int y) const;

  // The 8-bit colour table as 0xAARRGGBB values: index bits are
  // (msb) 2 blue, 3 green, 3 red (lsb), the layout the scaler writes for its
  // 3:3:2 format, so indexed pixels need no remapping.
  static const std::array<uint32_t, 256>& Palette();

private:
  static int StorageBits(int bitsPerPixel) { return bitsPerPixel == 15 ? 16 : bitsPerPixel; }
  void Reallocate();

  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 32;
  std::vector<uint8_t> FBits;
};
