#include "FormatConverter.h"

#include <algorithm>
#include <cstring>

#include "MyUtils.h"

namespace {

struct TDepth {
  int Bits;
  AVPixelFormat Format;
};

// Bitmap rows keep red in the high bits of 15- and 16-bit pixels, so those
// depths take the RGB (not BGR) packed formats; 24 and 32 bits store bytes
// blue first.
constexpr TDepth Depths[] = {
    {8, AV_PIX_FMT_BGR8},
    {15, AV_PIX_FMT_RGB555LE},
    {16, AV_PIX_FMT_RGB565LE},
    {24, AV_PIX_FMT_BGR24},
    {32, AV_PIX_FMT_BGRA},
};

const TDepth* FindDepth(int bits) {
  for (const TDepth& depth : Depths)
    if (depth.Bits == bits) return &depth;
  return nullptr;
}

}  // namespace

TPicture TPicture::FromFrame(const AVFrame* frame) {
  TPicture picture;
  for (int i = 0; i < 4; ++i) {
    picture.Data[i] = frame->data[i];
    picture.Linesize[i] = frame->linesize[i];
  }
  return picture;
}

TFormatConverter::TFormatConverter() { Reset(); }

void TFormatConverter::SetBitsPixel(int bits) {
  if (bits == FBitsPixel) return;
  const TDepth* depth = FindDepth(bits);
  if (!depth) throw EFFError(StrFormat("Invalid BitsPixel %d", bits));
  FBitsPixel = depth->Bits;
  Reset();
}

void TFormatConverter::Reset() {
  FRGBPicture = TPicture();
  FCurrentPicture = TPicture();
  FCurrent = cuNone;
  FPixelFormat = FindDepth(FBitsPixel)->Format;
  FBitmap.SetBitsPerPixel(FBitsPixel);
}

bool TFormatConverter::Fail(const std::string& message) {
  FCurrent = cuNone;
  FCurrentPicture = TPicture();
  FRGBPicture = TPicture();
  FLastError = message;
  return false;
}

bool TFormatConverter::PictureToBitmap(const TPicture& picture, AVPixelFormat pixelFormat, bool copy, int height,
                                       int width) {
  if (width <= 0 || height <= 0 ||
      lav::av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
    return Fail(StrFormat("Invalid picture size %dx%d", width, height));
  FBitmap.SetSize(width, height);

  // The bitmap can use the picture's pixels only when its rows are the
  // bitmap's rows: same format, same padded row size. Odd sizes always go
  // through the scaler, which writes the rows the bitmap needs.
  const bool needsConversion = pixelFormat != FPixelFormat || (width & 1) != 0 || (height & 1) != 0 ||
                               picture.Linesize[0] != FBitmap.Stride();
  if (needsConversion) {
    // Alignment 1 gives packed rows no longer than the bitmap's, so copying
    // a line size of bytes into a bitmap row stays inside it.
    const int size = lav::av_image_get_buffer_size(FPixelFormat, width, height, 1);
    if (size < 0) return Fail(StrFormat("Invalid picture size %dx%d", width, height));
    if (!FBuffer || FBufferSize < size) {
      FBuffer.reset();
      FBufferSize = 0;
      FBuffer.reset(static_cast<uint8_t*>(lav::av_malloc(static_cast<size_t>(size))));
      if (!FBuffer) return Fail("Cannot allocate the toRGB conversion buffer");
      FBufferSize = size;
    }
    FRGBPicture = TPicture();
    if (lav::av_image_fill_arrays(FRGBPicture.Data, FRGBPicture.Linesize, FBuffer.get(), FPixelFormat, width,
                                  height, 1) < 0)
      return Fail("Cannot allocate the toRGB conversion buffer");
    // sws_getCachedContext frees the context it is given when it cannot reuse it.
    FToRGB.reset(lav::sws_getCachedContext(FToRGB.release(), width, height, pixelFormat, width, height,
                                           FPixelFormat, FScalerFlags, nullptr, nullptr, nullptr));
    if (!FToRGB) return Fail("Cannot initialize the toRGB conversion context");
    const int rows = lav::sws_scale(FToRGB.get(), picture.Data, picture.Linesize, 0, height, FRGBPicture.Data,
                                    FRGBPicture.Linesize);
    if (rows <= 0) return Fail(StrFormat("Cannot convert the picture to RGB (%d)", rows));
    FCurrentPicture = FRGBPicture;
    FCurrent = cuConverted;
  } else {
    FCurrentPicture = picture;
    FCurrent = cuCaller;
  }
  if (copy) CopyToBitmap();
  return true;
}

void TFormatConverter::CopyRows(bool toBitmap) {
  Require(FCurrent != cuNone, "Assertion failure", "FFUtils");
  uint8_t* source = FCurrentPicture.Data[0];
  const int linesize = FCurrentPicture.Linesize[0];
  // A converted picture has packed rows, shorter than the padded bitmap
  // rows when the width is odd; never copy past the shorter of the two.
  const size_t count = static_cast<size_t>(std::min(linesize, FBitmap.Stride()));
  for (int y = 0; y < FBitmap.Height(); ++y) {
    uint8_t* line = source + static_cast<ptrdiff_t>(y) * linesize;
    if (toBitmap)
      std::memcpy(FBitmap.Scanline(y), line, count);
    else
      std::memcpy(line, FBitmap.Scanline(y), count);
  }
}

void TFormatConverter::CopyToBitmap() { CopyRows(true); }

void TFormatConverter::CopyFromBitmap() { CopyRows(false); }

bool TFormatConverter::BitmapToPicture(const TPicture& picture, AVPixelFormat pixelFormat, int height, int width) {
  Require(FCurrent != cuNone, "Assertion failure", "FFUtils");
  // The current pixels cover the bitmap only: a larger target would read past them.
  if (width != FBitmap.Width() || height != FBitmap.Height()) {
    FLastError = StrFormat("Picture size %dx%d differs from the bitmap size %dx%d", width, height,
                           FBitmap.Width(), FBitmap.Height());
    return false;
  }
  FFromRGB.reset(lav::sws_getCachedContext(FFromRGB.release(), width, height, FPixelFormat, width, height,
                                           pixelFormat, FScalerFlags, nullptr, nullptr, nullptr));
  if (!FFromRGB) {
    FLastError = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  const int rows = lav::sws_scale(FFromRGB.get(), FCurrentPicture.Data, FCurrentPicture.Linesize, 0, height,
                                  picture.Data, picture.Linesize);
  if (rows <= 0) {
    FLastError = StrFormat("Cannot convert the picture from RGB (%d)", rows);
    return false;
  }
  return true;
}
