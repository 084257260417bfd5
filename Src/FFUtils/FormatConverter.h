#pragma once
// Turns decoded pictures of any pixel format into the components' bitmap of
// a chosen depth and, after an application has drawn on the bitmap, back into
// the picture. Every conversion goes through the scaler with cached contexts
// and a buffer that only grows, so a steady stream allocates nothing; when a
// picture already has the bitmap's row layout its pixels are used directly.
// Not thread-safe: one thread at a time drives a converter.
#include <string>

#include "AVPtr.h"
#include "Bitmap.h"

// The planes of a picture as the scaler reads and writes them.
struct TPicture {
  uint8_t* Data[4] = {};
  int Linesize[4] = {};

  static TPicture FromFrame(const AVFrame* frame);
};

class TFormatConverter {
public:
  TFormatConverter();
  ~TFormatConverter() = default;
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }

  // The bitmap depth: 8, 15, 16, 24 or 32 (32 after creation). Another value
  // raises EFFError "Invalid BitsPixel %d" and keeps the depth; a change
  // resets the converter, setting the same depth again does not.
  int BitsPixel() const { return FBitsPixel; }
  void SetBitsPixel(int bits);
  // The pixel format whose rows equal the bitmap's rows at this depth.
  AVPixelFormat PixelFormat() const { return FPixelFormat; }

  // Flags of the scaler contexts; SWS_BICUBIC after creation.
  int ScalerFlags() const { return FScalerFlags; }
  void SetScalerFlags(int flags) { FScalerFlags = flags; }

  const std::string& LastError() const { return FLastError; }

  // Forgets the current picture and applies the depth to the bitmap.
  void Reset();

  // Sizes the bitmap to width x height and makes the picture its current
  // pixels: converted into the own buffer, or the picture itself when it is
  // already in the bitmap's layout. With copy, also fills the bitmap.
  bool PictureToBitmap(const TPicture& picture, AVPixelFormat pixelFormat, bool copy, int height, int width);
  // Moves the current pixels into the bitmap, or the bitmap back into them.
  // Only valid after a successful PictureToBitmap (an assertion otherwise).
  void CopyToBitmap();
  void CopyFromBitmap();
  // Converts the current pixels into the picture.
  bool BitmapToPicture(const TPicture& picture, AVPixelFormat pixelFormat, int height, int width);

  // The pixels standing for the bitmap; nullptr after a reset or a failure.
  const TPicture* Current() const { return FCurrent == cuNone ? nullptr : &FCurrentPicture; }
  // The current pixels are the converter's own: after drawing, the change
  // reaches the caller's picture only through BitmapToPicture. Otherwise
  // CopyFromBitmap already wrote into the caller's picture.
  bool CurrentIsConverted() const { return FCurrent == cuConverted; }

  // Read-only views of the cached resources, for diagnostics.
  const uint8_t* BufferData() const { return FBuffer.get(); }
  int BufferSize() const { return FBufferSize; }
  const SwsContext* ToRGBContext() const { return FToRGB.get(); }
  const SwsContext* FromRGBContext() const { return FFromRGB.get(); }

private:
  enum TCurrentKind : uint8_t { cuNone, cuConverted, cuCaller };

  bool Fail(const std::string& message);
  void CopyRows(bool toBitmap);

  int FBitsPixel = 32;
  AVPixelFormat FPixelFormat = AV_PIX_FMT_BGRA;
  TBitmap FBitmap;
  AVMemoryPtr<uint8_t> FBuffer;
  int FBufferSize = 0;
  TPicture FRGBPicture;
  TPicture FCurrentPicture;
  TCurrentKind FCurrent = cuNone;
  int FScalerFlags = SWS_BICUBIC;
  SwsContextPtr FToRGB;
  SwsContextPtr FFromRGB;
  std::string FLastError;
};
