/*
 * Tests TBitmap's row layout, palette and resizing, and TFormatConverter's conversion between
 * decoded pictures and that bitmap. The converter is checked for when it uses a caller's picture
 * directly and when it converts into its own buffer, for depth switching, for failures and their
 * messages, for write-back and for reuse of its buffer and scaler contexts. Helpers build
 * patterned or single-colour pictures and read bitmap pixels at each depth. The write-back tests
 * keep one call order: PictureToBitmap sets the current picture, and CopyFromBitmap and
 * BitmapToPicture then work on it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "AVPtr.h"
#include "Bitmap.h"
#include "FFUtils/FormatConverter.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace {

// A picture in memory the test owns, with a chosen first line size, so the
// converter's row-layout test sees exactly the strides a caller could pass.
struct TTestPicture {
  // Picture's plane pointers point into this vector; a move keeps the vector's buffer, but a copy
  // of the struct would leave Picture pointing at the original's bytes.
  std::vector<uint8_t> Bytes;
  TPicture Picture;
  // Rows per plane, used to size each plane's share of Bytes.
  int Heights[4] = {};
};

// linesize0 == 0: tight rows (alignment 1). The planes of a 4:2:0 picture get
// their natural tight line sizes.
TTestPicture MakePicture(AVPixelFormat format, int width, int height, int linesize0 = 0) {
  TTestPicture result;
  int linesizes[4] = {};
  // A negative return only fails the expectation; the function still carries on with whatever line
  // sizes were filled.
  EXPECT_GE(lav::av_image_fill_linesizes(linesizes, format, width), 0);
  // Only plane 0 takes the caller's line size, so a padded stride can be tested on packed formats.
  if (linesize0 > 0) linesizes[0] = linesize0;
  int hShift = 0, vShift = 0;
  EXPECT_EQ(lav::av_pix_fmt_get_chroma_sub_sample(format, &hShift, &vShift), 0);
  size_t offsets[4] = {};
  size_t total = 0;
  // The loop stops at the first plane with no line size, so packed formats get one plane and
  // YUV420P gets three.
  for (int i = 0; i < 4 && linesizes[i] > 0; ++i) {
    // Chroma heights round up through an arithmetic shift: height 481 with vShift 1 gives -(-481
    // >> 1) = 241 rows. Plane 0 and the alpha plane keep the full height.
    result.Heights[i] = i == 0 || i == 3 ? height : -((-height) >> vShift);
    offsets[i] = total;
    total += static_cast<size_t>(linesizes[i]) * static_cast<size_t>(result.Heights[i]);
  }
  // Slack for the scaler's vector loads past the last row.
  result.Bytes.assign(total + 64, 0);
  for (int i = 0; i < 4 && linesizes[i] > 0; ++i) {
    result.Picture.Data[i] = result.Bytes.data() + offsets[i];
    result.Picture.Linesize[i] = linesizes[i];
  }
  // Each byte gets a value from its offset so that shifted or swapped rows compare unequal; the 64
  // slack bytes stay zero.
  for (size_t k = 0; k < total; ++k) result.Bytes[k] = static_cast<uint8_t>((k * 7 + k / 331 * 13) & 0xFF);
  return result;
}

// Builds a YUV420P frame of one colour, letting av_frame_get_buffer choose the alignment.
AVFramePtr MakeYuvFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  AVFramePtr frame(lav::av_frame_alloc());
  EXPECT_TRUE(frame);
  if (!frame) return frame;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  EXPECT_GE(lav::av_frame_get_buffer(frame.get(), 0), 0);
  const uint8_t values[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    // Chroma planes have half the rows, rounded up: 48 rows give 24 and 47 would give 24.
    const int rows = p == 0 ? height : (height + 1) / 2;
    // Each memset covers the whole line size, padding included, so the scaler never reads unset
    // bytes.
    for (int r = 0; r < rows; ++r) std::memset(frame->data[p] + r * frame->linesize[p], values[p], static_cast<size_t>(frame->linesize[p]));
  }
  return frame;
}

struct TRgb {
  int R, G, B, A;
};

// Reads a bitmap pixel the way the application's image wrapper does.
TRgb PixelAt(const TBitmap& bitmap, int x, int y) {
  const uint8_t* row = bitmap.Scanline(y);
  // Widens an n-bit channel to 0..255 by value*255/max: 31 of 31 gives 255 and 16 of 31 gives 131.
  auto scale = [](int value, int max) { return value * 255 / max; };
  switch (bitmap.BitsPerPixel()) {
    case 8: {
      // At 8 bits the byte is a palette index; the palette entry holds red in bits 16-23, green in
      // bits 8-15 and blue in bits 0-7.
      const uint32_t argb = TBitmap::Palette()[row[x]];
      return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
              static_cast<int>(argb & 0xFF), 255};
    }
    case 15: {
      // A little-endian 16-bit word with red in bits 10-14, green in bits 5-9 and blue in bits
      // 0-4; bit 15 is not read.
      const int v = row[2 * x] | (row[2 * x + 1] << 8);
      return {scale((v >> 10) & 31, 31), scale((v >> 5) & 31, 31), scale(v & 31, 31), 255};
    }
    case 16: {
      const int v = row[2 * x] | (row[2 * x + 1] << 8);
      // 5-6-5 layout: the six-bit green channel scales against 63.
      return {scale((v >> 11) & 31, 31), scale((v >> 5) & 63, 63), scale(v & 31, 31), 255};
    }
    // 24-bit pixels are stored blue, green, red.
    case 24: return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
    default: return {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
  }
}

}  // namespace

// Strides are the row's bytes rounded up to a multiple of 4; 15-bit pixels take two bytes. For
// example 641 pixels at 24 bits is 1923 bytes, giving 1924, and 3 pixels at 15 bits is 6 bytes,
// giving 8.
TEST(Bitmap, RowsArePaddedTo32BitsAndRunFromTheTop) {
  struct TCase {
    int Width, Bits, Stride;
  };
  const TCase cases[] = {
      {1, 8, 4},     {4, 8, 4},      {5, 8, 8},      {1, 15, 4},     {3, 15, 8},    {3, 16, 8},
      {1, 24, 4},    {3, 24, 12},    {641, 24, 1924}, {642, 24, 1928}, {640, 32, 2560}, {641, 32, 2564},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("width %d, %d bits", c.Width, c.Bits));
    TBitmap bitmap(c.Width, 3, c.Bits);
    EXPECT_EQ(bitmap.Stride(), c.Stride);
    EXPECT_EQ(bitmap.SizeInBytes(), static_cast<size_t>(c.Stride) * 3);
    // Row 0 starts at Bits() and later rows follow at higher addresses, so the bitmap runs
    // top-down.
    EXPECT_EQ(bitmap.Scanline(0), bitmap.Bits());
    EXPECT_EQ(bitmap.Scanline(2) - bitmap.Scanline(0), 2 * c.Stride);
  }
  TBitmap bitmap(4, 4, 32);
  // An unsupported depth throws and leaves the depth at 32.
  EXPECT_THROW(bitmap.SetBitsPerPixel(12), EFFError);
  EXPECT_EQ(bitmap.BitsPerPixel(), 32);
  // Rows are numbered 0..Height-1, so row 4 of a 4-row bitmap fails an assertion.
  EXPECT_THROW(bitmap.Scanline(4), EAssertionFailed);
}

TEST(Bitmap, ResizingToTheSameGeometryKeepsThePixels) {
  TBitmap bitmap(8, 8, 24);
  // Byte 23 is the last byte of an 8-pixel 24-bit row (8*3 = 24 bytes).
  bitmap.Scanline(7)[23] = 0xAB;
  const uint8_t* bits = bitmap.Bits();
  bitmap.SetSize(8, 8);
  bitmap.SetBitsPerPixel(24);
  EXPECT_EQ(bitmap.Bits(), bits);
  EXPECT_EQ(bitmap.Scanline(7)[23], 0xAB);
  bitmap.SetSize(4, 8);
  // Byte 11 is the last pixel byte of a 4-pixel 24-bit row.
  EXPECT_EQ(bitmap.Scanline(7)[11], 0) << "a new geometry starts from zeroed pixels";
}

TEST(Bitmap, PaletteDecodesTheThreeThreeTwoIndex) {
  struct TCase {
    int Index;
    uint32_t Argb;
  };
  // (msb) 2 bits blue, 3 bits green, 3 bits red (lsb)
  const TCase cases[] = {{0x00, 0xFF000000u}, {0x07, 0xFFFF0000u}, {0x38, 0xFF00FF00u},
                         {0xC0, 0xFF0000FFu}, {0xFF, 0xFFFFFFFFu}, {0x41, 0xFF240055u}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(StrFormat("index 0x%02X", c.Index));
    EXPECT_EQ(TBitmap::Palette()[c.Index], c.Argb);
  }
}

// In these cases the picture is used directly only when its format is the bitmap's, both
// dimensions are even and its line size equals the bitmap stride. A 642-wide BGR24 source has
// 1926-byte rows against a 1928-byte stride, so it is converted.
TEST(FormatConverter, UsesThePictureDirectlyOnlyWhenItsRowsAreTheBitmapRows) {
  LoadSystemLibraries();
  struct TCase {
    const char* Name;
    int Bits;
    AVPixelFormat Format;
    int Width, Height, Linesize;
    bool Direct;
  };
  const TCase cases[] = {
      {"BGRA 640x480, rows of 2560", 32, AV_PIX_FMT_BGRA, 640, 480, 2560, true},
      {"odd width", 32, AV_PIX_FMT_BGRA, 641, 480, 0, false},
      {"odd height", 32, AV_PIX_FMT_BGRA, 640, 481, 0, false},
      {"line size beyond the row", 32, AV_PIX_FMT_BGRA, 640, 480, 2624, false},
      {"other pixel format", 32, AV_PIX_FMT_YUV420P, 640, 480, 0, false},
      {"BGR24 with rows already padded", 24, AV_PIX_FMT_BGR24, 640, 480, 1920, true},
      {"BGR24 even width, unpadded rows", 24, AV_PIX_FMT_BGR24, 642, 480, 0, false},
      {"BGR24 odd width", 24, AV_PIX_FMT_BGR24, 641, 480, 0, false},
      {"8 bits, odd width", 8, AV_PIX_FMT_BGR8, 63, 48, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormatConverter converter;
    converter.SetBitsPixel(c.Bits);
    TTestPicture source = MakePicture(c.Format, c.Width, c.Height, c.Linesize);
    ASSERT_TRUE(converter.PictureToBitmap(source.Picture, c.Format, true, c.Height, c.Width)) << converter.LastError();

    const TBitmap& bitmap = converter.Bitmap();
    ASSERT_EQ(bitmap.Width(), c.Width);
    ASSERT_EQ(bitmap.Height(), c.Height);
    ASSERT_NE(converter.Current(), nullptr);
    EXPECT_EQ(converter.CurrentIsConverted(), !c.Direct);
    // The current picture is either the caller's own plane or the converter's buffer, never a
    // third copy.
    EXPECT_EQ(converter.Current()->Data[0], c.Direct ? source.Picture.Data[0] : converter.BufferData());

    // What the scaler makes of the source in the bitmap's format.
    const int stride = bitmap.Stride();
    // The reference output uses the bitmap's stride, plus slack for the scaler's vector stores.
    std::vector<uint8_t> expected(static_cast<size_t>(stride) * c.Height + 64, 0);
    uint8_t* expectedPlanes[4] = {expected.data(), nullptr, nullptr, nullptr};
    const int expectedLinesizes[4] = {stride, 0, 0, 0};
    // The reference scaler uses the same bicubic flag that the converter reports as its default,
    // so converted rows should match it byte for byte.
    SwsContextPtr reference(lav::sws_getContext(c.Width, c.Height, c.Format, c.Width, c.Height,
                                                converter.PixelFormat(), SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_TRUE(reference);
    ASSERT_EQ(lav::sws_scale(reference.get(), source.Picture.Data, source.Picture.Linesize, 0, c.Height,
                             expectedPlanes, expectedLinesizes),
              c.Height);

    // Only pixel bytes are compared; StorageBitsPerPixel counts 16 bits for 15-bit pixels, so a
    // 64-pixel 15-bit row compares 128 bytes.
    const int rowBytes = c.Width * bitmap.StorageBitsPerPixel() / 8;
    const bool sameFormat = c.Format == converter.PixelFormat();
    for (int y = 0; y < c.Height; ++y) {
      const uint8_t* row = bitmap.Scanline(y);
      ASSERT_EQ(std::memcmp(row, expected.data() + static_cast<size_t>(y) * stride, rowBytes), 0) << "row " << y;
      if (sameFormat) {
        ASSERT_EQ(std::memcmp(row, source.Picture.Data[0] + static_cast<size_t>(y) * source.Picture.Linesize[0], rowBytes), 0)
            << "row " << y;
      }
      // The packed conversion rows are shorter than the padded bitmap rows:
      // the padding must not receive the start of the next row.
      if (!c.Direct) {
        // Bytes between rowBytes and the stride must stay zero as the bitmap allocated them.
        for (int k = rowBytes; k < stride; ++k) ASSERT_EQ(row[k], 0) << "row " << y << " padding byte " << k;
      }
    }
  }
}

TEST(FormatConverter, RedAndBlueLandInTheirOwnChannelsAtEveryDepth) {
  LoadSystemLibraries();
  struct TColour {
    const char* Name;
    uint8_t Y, U, V;
    bool Red;
  };
  // Full red and full blue in limited-range BT.601.
  const TColour colours[] = {{"red", 81, 90, 240, true}, {"blue", 41, 240, 110, false}};
  const int depths[] = {8, 15, 16, 24, 32};
  for (const TColour& colour : colours)
    for (int bits : depths) {
      SCOPED_TRACE(StrFormat("%s at %d bits", colour.Name, bits));
      AVFramePtr frame = MakeYuvFrame(64, 48, colour.Y, colour.U, colour.V);
      ASSERT_TRUE(frame);
      TFormatConverter converter;
      converter.SetBitsPixel(bits);
      ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(frame.get()), AV_PIX_FMT_YUV420P, true, 48, 64))
          << converter.LastError();
      // Two opposite corners and one interior pixel, so edge handling and the middle are both
      // sampled.
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{31, 20}}) {
        SCOPED_TRACE(StrFormat("pixel (%d,%d)", x, y));
        const TRgb pixel = PixelAt(converter.Bitmap(), x, y);
        const int strong = colour.Red ? pixel.R : pixel.B;
        const int weak = colour.Red ? pixel.B : pixel.R;
        // The 3:3:2 depth dithers and has only four blue levels, hence the margins.
        EXPECT_GE(strong, 160);
        EXPECT_LE(weak, 90);
        EXPECT_GE(strong - weak, 120);
        EXPECT_LE(pixel.G, 60);
        EXPECT_EQ(pixel.A, 255) << "an application wrapping the bytes as ARGB needs opaque pixels";
        if (bits == 15) {
          // The high byte of a little-endian 15-bit pixel holds bit 15 in its top bit.
          EXPECT_EQ(converter.Bitmap().Scanline(y)[2 * x + 1] & 0x80, 0) << "the 5-5-5 layout keeps its top bit clear";
        }
      }
    }
}

TEST(FormatConverter, BitsPixelSelectsTheBitmapDepthAndFormat) {
  struct TCase {
    int Bits;
    AVPixelFormat Format;
  };
  const TCase cases[] = {{8, AV_PIX_FMT_BGR8},
                         {15, AV_PIX_FMT_RGB555LE},
                         {16, AV_PIX_FMT_RGB565LE},
                         {24, AV_PIX_FMT_BGR24},
                         {32, AV_PIX_FMT_BGRA}};
  TFormatConverter converter;
  EXPECT_EQ(converter.BitsPixel(), 32);
  EXPECT_EQ(converter.PixelFormat(), AV_PIX_FMT_BGRA);
  // These defaults hold before any call to LoadSystemLibraries, which this test never makes.
  EXPECT_EQ(converter.ScalerFlags(), SWS_BICUBIC);
  // Walk through every depth from every other one: 15 and 16 share a pixel
  // size, so switching between them must still take effect.
  for (const TCase& from : cases)
    for (const TCase& to : cases) {
      SCOPED_TRACE(StrFormat("%d -> %d bits", from.Bits, to.Bits));
      converter.SetBitsPixel(from.Bits);
      converter.SetBitsPixel(to.Bits);
      EXPECT_EQ(converter.BitsPixel(), to.Bits);
      EXPECT_EQ(converter.PixelFormat(), to.Format);
      EXPECT_EQ(converter.Bitmap().BitsPerPixel(), to.Bits);
    }

  converter.SetBitsPixel(32);
  converter.SetBitsPixel(24);
  // A rejected depth throws with its value in the message and leaves the depth, the format and the
  // bitmap at 24 bits.
  try {
    converter.SetBitsPixel(12);
    ADD_FAILURE() << "no exception";
  } catch (const EFFError& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(converter.BitsPixel(), 24);
  EXPECT_EQ(converter.PixelFormat(), AV_PIX_FMT_BGR24);
  EXPECT_EQ(converter.Bitmap().BitsPerPixel(), 24);
}

TEST(FormatConverter, OnlyAChangedDepthForgetsTheCurrentPicture) {
  LoadSystemLibraries();
  AVFramePtr frame = MakeYuvFrame(64, 48, 100, 128, 128);
  ASSERT_TRUE(frame);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(frame.get()), AV_PIX_FMT_YUV420P, true, 48, 64));
  // Setting the current depth again must keep the current picture, so CopyFromBitmap still finds
  // one.
  converter.SetBitsPixel(32);
  converter.SetBitsPixel(32);
  ASSERT_NE(converter.Current(), nullptr);
  EXPECT_NO_THROW(converter.CopyFromBitmap());
  converter.SetBitsPixel(24);
  // A real change of depth drops the current picture and rebuilds the bitmap at the new depth.
  EXPECT_EQ(converter.Current(), nullptr);
  EXPECT_EQ(converter.Bitmap().BitsPerPixel(), 24);
}

TEST(FormatConverter, CopiesWithoutACurrentPictureFailAnAssertion) {
  LoadSystemLibraries();
  AVFramePtr frame = MakeYuvFrame(64, 48, 100, 128, 128);
  ASSERT_TRUE(frame);
  const TPicture picture = TPicture::FromFrame(frame.get());
  TFormatConverter fresh;
  TFormatConverter failed;
  // VAAPI frames are not readable by the scaler, so this call fails and leaves no current picture.
  EXPECT_FALSE(failed.PictureToBitmap(picture, AV_PIX_FMT_VAAPI, false, 48, 64));
  for (TFormatConverter* converter : {&fresh, &failed}) {
    SCOPED_TRACE(converter == &fresh ? "fresh" : "after a failed conversion");
    // Each copy direction and the write-back need a current picture and fail an assertion without
    // one.
    EXPECT_THROW(converter->CopyToBitmap(), EAssertionFailed);
    EXPECT_THROW(converter->CopyFromBitmap(), EAssertionFailed);
    EXPECT_THROW(converter->BitmapToPicture(picture, AV_PIX_FMT_YUV420P, 48, 64), EAssertionFailed);
  }
}

TEST(FormatConverter, FailuresLeaveNoCurrentPictureAndNameTheCause) {
  LoadSystemLibraries();
  struct TCase {
    const char* Name;
    AVPixelFormat Format;
    int Width, Height;
    size_t MaxAlloc;
    const char* Error;
  };
  const TCase cases[] = {
      {"buffer allocation fails", AV_PIX_FMT_YUV420P, 640, 480, 4096, "Cannot allocate the toRGB conversion buffer"},
      {"source format the scaler cannot read", AV_PIX_FMT_VAAPI, 64, 48, 0, "Cannot initialize the toRGB conversion context"},
      {"empty picture", AV_PIX_FMT_YUV420P, 0, 48, 0, "Invalid picture size 0x48"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AVFramePtr good = MakeYuvFrame(64, 48, 100, 128, 128);
    AVFramePtr source = MakeYuvFrame(640, 480, 100, 128, 128);
    ASSERT_TRUE(good && source);
    TFormatConverter converter;
    // A previous success must not survive the failure as the current picture.
    ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(good.get()), AV_PIX_FMT_YUV420P, false, 48, 64));
    // av_max_alloc caps every later allocation in the process; it is reset to INT_MAX right after
    // the call so that later cases and tests can allocate normally.
    if (c.MaxAlloc) lav::av_max_alloc(c.MaxAlloc);
    // The source frame is 640x480 in every case; the empty case passes width 0 instead.
    const bool ok = converter.PictureToBitmap(TPicture::FromFrame(source.get()), c.Format, true, c.Height, c.Width);
    lav::av_max_alloc(INT_MAX);
    EXPECT_FALSE(ok);
    EXPECT_EQ(converter.LastError(), c.Error);
    EXPECT_EQ(converter.Current(), nullptr);
    EXPECT_FALSE(converter.CurrentIsConverted());
  }

  // The write-back direction keeps its picture: only the target is refused.
  AVFramePtr frame = MakeYuvFrame(64, 48, 100, 128, 128);
  ASSERT_TRUE(frame);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(frame.get()), AV_PIX_FMT_YUV420P, true, 48, 64));
  // A refused write-back target keeps the current picture, so a later write-back can still use it.
  EXPECT_FALSE(converter.BitmapToPicture(TPicture::FromFrame(frame.get()), AV_PIX_FMT_VAAPI, 48, 64));
  EXPECT_EQ(converter.LastError(), "Cannot initialize the fromRGB conversion context");
  EXPECT_NE(converter.Current(), nullptr);
  // A 96-row target is larger than the 48-row bitmap and must be refused.
  EXPECT_FALSE(converter.BitmapToPicture(TPicture::FromFrame(frame.get()), AV_PIX_FMT_YUV420P, 96, 64))
      << "a target larger than the bitmap would read past the converted pixels";
}

TEST(FormatConverter, WriteBackThroughTheScalerChangesOnlyThePaintedRectangle) {
  LoadSystemLibraries();
  const int width = 64, height = 48;
  // Even bounds line up with the 2x2 chroma blocks of 4:2:0, so chroma inside and outside the
  // rectangle stays separate.
  const int left = 16, top = 12, right = 40, bottom = 32;  // even, exclusive right/bottom
  const uint8_t grey = 120;
  struct TDepthCase {
    int Bits;
    int MinWhite;
  };
  // White is luma 235. The packed 24-bit input path rounds a level lower;
  // 5- and 6-bit channels widen to 248/252 rather than 255.
  const TDepthCase depths[] = {{32, 235}, {24, 234}, {16, 229}};
  for (const auto [bits, minWhite] : depths) {
    SCOPED_TRACE(StrFormat("%d bits", bits));
    AVFramePtr frame = MakeYuvFrame(width, height, grey, 128, 128);
    ASSERT_TRUE(frame);
    const TPicture picture = TPicture::FromFrame(frame.get());
    TFormatConverter converter;
    converter.SetBitsPixel(bits);
    ASSERT_TRUE(converter.PictureToBitmap(picture, AV_PIX_FMT_YUV420P, true, height, width));
    ASSERT_TRUE(converter.CurrentIsConverted());

    TBitmap& bitmap = converter.Bitmap();
    const int bytes = bitmap.StorageBitsPerPixel() / 8;
    // 0xFF in every byte is white at each depth, and at 32 bits it also sets alpha.
    for (int y = top; y < bottom; ++y) std::memset(bitmap.Scanline(y) + left * bytes, 0xFF, static_cast<size_t>((right - left) * bytes));
    // CopyFromBitmap moves the painted bitmap into the converted buffer before BitmapToPicture
    // scales that buffer back into the frame.
    converter.CopyFromBitmap();
    ASSERT_TRUE(converter.BitmapToPicture(picture, AV_PIX_FMT_YUV420P, height, width)) << converter.LastError();

    // The rectangle's edge pixels may ring through the scaler's chroma
    // filter: judge only pixels two or more away from it.
    auto distance = [&](int x, int y) {
      // Outside pixels count from 1 at the first pixel past an edge: x = left-1 and x = right both
      // give 1.
      const int dx = x < left ? left - x : x >= right ? x - right + 1 : 0;
      const int dy = y < top ? top - y : y >= bottom ? y - bottom + 1 : 0;
      const bool inside = dx == 0 && dy == 0;
      // Inside pixels also count from 1 at the edge, so an edge pixel gives 1 and its inner
      // neighbour 2.
      const int toEdge = inside ? std::min({x - left + 1, right - x, y - top + 1, bottom - y}) : std::max(dx, dy);
      return std::pair{inside, toEdge};
    };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const auto [inside, toEdge] = distance(x, y);
        // Pixels with toEdge 1 or 2 are skipped; x = left-3 is judged and x = left-2 is not.
        if (toEdge < 3) continue;
        const int luma = frame->data[0][y * frame->linesize[0] + x];
        if (inside) {
          ASSERT_GE(luma, minWhite) << "(" << x << "," << y << ")";
        } else {
          // Pixels outside the rectangle must stay within one level of the original grey.
          ASSERT_NEAR(luma, grey, 1) << "(" << x << "," << y << ")";
        }
      }
  }
}

TEST(FormatConverter, WriteBackWithoutConversionLandsInTheCallerPicture) {
  LoadSystemLibraries();
  TTestPicture source = MakePicture(AV_PIX_FMT_BGRA, 64, 48);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(source.Picture, AV_PIX_FMT_BGRA, true, 48, 64));
  // BGRA at 64x48 with tight 256-byte rows meets the direct conditions, so the bitmap is the
  // caller's picture.
  ASSERT_FALSE(converter.CurrentIsConverted());
  std::memset(converter.Bitmap().Scanline(47), 0x5A, 64 * 4);
  converter.CopyFromBitmap();
  const uint8_t* last = source.Picture.Data[0] + 47 * source.Picture.Linesize[0];
  for (int k = 0; k < 64 * 4; ++k) ASSERT_EQ(last[k], 0x5A) << k;
  // Pattern byte 0 is zero, so row 0 shows that only row 47 was written.
  EXPECT_NE(source.Picture.Data[0][0], 0x5A) << "untouched rows stay as they were";
}

TEST(FormatConverter, SteadyConversionReusesItsBufferAndContexts) {
  LoadSystemLibraries();
  AVFramePtr frame = MakeYuvFrame(320, 240, 100, 128, 128);
  ASSERT_TRUE(frame);
  const TPicture picture = TPicture::FromFrame(frame.get());
  TFormatConverter converter;
  auto cycle = [&] {
    ASSERT_TRUE(converter.PictureToBitmap(picture, AV_PIX_FMT_YUV420P, true, 240, 320)) << converter.LastError();
    converter.CopyFromBitmap();
    ASSERT_TRUE(converter.BitmapToPicture(picture, AV_PIX_FMT_YUV420P, 240, 320)) << converter.LastError();
  };
  cycle();
  const uint8_t* buffer = converter.BufferData();
  const SwsContext* toRGB = converter.ToRGBContext();
  const SwsContext* fromRGB = converter.FromRGBContext();
  const uint8_t* bits = converter.Bitmap().Bits();
  ASSERT_TRUE(buffer && toRGB && fromRGB);
  // A thousand cycles of one size must reuse the same buffer, both scaler contexts and the same
  // bitmap storage.
  for (int i = 0; i < 1000; ++i) {
    cycle();
    ASSERT_EQ(converter.BufferData(), buffer) << "conversion " << i;
    ASSERT_EQ(converter.ToRGBContext(), toRGB) << "conversion " << i;
    ASSERT_EQ(converter.FromRGBContext(), fromRGB) << "conversion " << i;
    ASSERT_EQ(converter.Bitmap().Bits(), bits) << "conversion " << i;
  }

  // A smaller picture fits the buffer it has; a larger one grows it.
  const int size = converter.BufferSize();
  AVFramePtr small = MakeYuvFrame(160, 120, 100, 128, 128);
  AVFramePtr large = MakeYuvFrame(642, 480, 100, 128, 128);
  ASSERT_TRUE(small && large);
  ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(small.get()), AV_PIX_FMT_YUV420P, true, 120, 160));
  EXPECT_EQ(converter.BufferData(), buffer);
  EXPECT_EQ(converter.BufferSize(), size);
  ASSERT_TRUE(converter.PictureToBitmap(TPicture::FromFrame(large.get()), AV_PIX_FMT_YUV420P, true, 480, 642));
  // 642x480 at 4 bytes per pixel needs 1,232,640 bytes, more than the 320x240 buffer, so the
  // buffer must grow.
  EXPECT_GE(converter.BufferSize(), 642 * 480 * 4);
}
