/*
 * Turns subtitle palettes from ARGB into packed alpha-Y-U-V and alpha-blends bitmap subtitle
 * rectangles into a YUV420P picture. ConvertPalettes has to run before BlendSubtitle, because the
 * blend reads each palette entry's bytes as alpha, Y, U and V. The destructor frees the decoded
 * subtitle only when the library's free function is loaded.
 */
#include "FFPlay/Subtitles.h"

#include <algorithm>

TSubtitlePicture::~TSubtitlePicture() {
  if (lav::avsubtitle_free) lav::avsubtitle_free(&Subtitle);
}

uint32_t PaletteEntryToYuva(uint32_t argb) {
  const int a = (argb >> 24) & 0xFF;
  const int r = (argb >> 16) & 0xFF;
  const int g = (argb >> 8) & 0xFF;
  const int b = argb & 0xFF;
  // Fixed-point BT.601 limited range; the shifts of negative sums round
  // towards minus infinity, as the coefficients were made for.
  const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
  const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
  const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
  // Opaque white 0xFFFFFFFF: y = (881*255+16896)>>10 = 235, and u and v both come out 128, giving
  // 0xFFEB8080.
  return uint32_t(a) << 24 | uint32_t(y) << 16 | uint32_t(u) << 8 | uint32_t(v);
}

void ConvertPalettes(AVSubtitle& subtitle) {
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    AVSubtitleRect& rect = *subtitle.rects[i];
    if (rect.type != SUBTITLE_BITMAP || !rect.data[1]) continue;
    uint32_t* palette = reinterpret_cast<uint32_t*>(rect.data[1]);
    // In place, over the first nb_colors entries only.
    for (int c = 0; c < rect.nb_colors; ++c) palette[c] = PaletteEntryToYuva(palette[c]);
  }
}

namespace {

// The old value weighed against the new one by alpha; the new value is the
// sum of 2^shift samples.
int AlphaBlend(int alpha, int oldValue, int newSum, int shift) {
  // Alpha 255 gives the new average and 0 keeps the old value. For example, alpha 128, old 16 and
  // new 235 with shift 0 give (16*127+235*128)/255 = 125.
  return ((oldValue << shift) * (255 - alpha) + newSum * alpha) / (255 << shift);
}

void BlendRect(AVFrame& picture, const AVSubtitleRect& rect) {
  if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || rect.nb_colors <= 0) return;
  const int left = std::max(rect.x, 0);
  const int top = std::max(rect.y, 0);
  const int right = std::min(rect.x + rect.w, picture.width);
  const int bottom = std::min(rect.y + rect.h, picture.height);
  // The rectangle clipped to the picture; if nothing is left there is nothing to draw.
  if (left >= right || top >= bottom) return;
  const uint32_t* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
  const auto colour = [&](int x, int y) -> uint32_t {
    const int index = rect.data[0][(y - rect.y) * rect.linesize[0] + (x - rect.x)];
    // Indices beyond the palette read as 0, fully transparent.
    return index < rect.nb_colors ? palette[index] : 0;
  };
  for (int y = top; y < bottom; ++y) {
    uint8_t* luma = picture.data[0] + y * picture.linesize[0];
    for (int x = left; x < right; ++x) {
      const uint32_t c = colour(x, y);
      luma[x] = static_cast<uint8_t>(AlphaBlend(c >> 24, luma[x], (c >> 16) & 0xFF, 0));
    }
  }
  // Each chroma sample covers a 2 x 2 block; at the rectangle's edges only
  // one or two of its pixels are covered.
  for (int cy = top / 2; cy <= (bottom - 1) / 2; ++cy) {
    uint8_t* cb = picture.data[1] + cy * picture.linesize[1];
    uint8_t* cr = picture.data[2] + cy * picture.linesize[2];
    for (int cx = left / 2; cx <= (right - 1) / 2; ++cx) {
      int alpha = 0, u = 0, v = 0, covered = 0;
      for (int y = std::max(2 * cy, top); y < std::min(2 * cy + 2, bottom); ++y)
        for (int x = std::max(2 * cx, left); x < std::min(2 * cx + 2, right); ++x) {
          const uint32_t c = colour(x, y);
          alpha += c >> 24;
          u += (c >> 8) & 0xFF;
          v += c & 0xFF;
          ++covered;
        }
      // covered is 1, 2 or 4, so the shift turns the alpha sum into an average and tells
      // AlphaBlend how many u and v samples were summed. For four pixels, shift 2 divides each sum
      // by 4.
      const int shift = covered == 4 ? 2 : covered == 2 ? 1 : 0;
      cb[cx] = static_cast<uint8_t>(AlphaBlend(alpha >> shift, cb[cx], u, shift));
      cr[cx] = static_cast<uint8_t>(AlphaBlend(alpha >> shift, cr[cx], v, shift));
    }
  }
}

}  // namespace

void BlendSubtitle(AVFrame& picture, const AVSubtitle& subtitle) {
  // Other formats pass unchanged, since the chroma loop assumes planes of half width and height.
  if (picture.format != AV_PIX_FMT_YUV420P) return;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) BlendRect(picture, *subtitle.rects[i]);
}
