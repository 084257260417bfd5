#pragma once
// Bitmap subtitles on the pictures: a decoded subtitle with the time it
// belongs to, its palette turned into the pictures' colour space, and the
// blending of its rectangles into a YUV 4:2:0 picture.
#include <cstdint>

#include "LavApi.h"

// A decoded subtitle and its time in seconds; owns what the decoder gave.
struct TSubtitlePicture {
  TSubtitlePicture() = default;
  ~TSubtitlePicture();
  TSubtitlePicture(const TSubtitlePicture&) = delete;
  TSubtitlePicture& operator=(const TSubtitlePicture&) = delete;

  double Pts = 0.0;
  AVSubtitle Subtitle{};

  double Start() const { return Pts + Subtitle.start_display_time / 1000.0; }
  double End() const { return Pts + Subtitle.end_display_time / 1000.0; }
};

// One palette entry, 0xAARRGGBB, as 0xAAYYUUVV in the pictures' limited range.
uint32_t PaletteEntryToYuva(uint32_t argb);
// Converts the palette of every bitmap rectangle of the subtitle in place.
void ConvertPalettes(AVSubtitle& subtitle);

// Blends the bitmap rectangles (palettes already converted) into the
// picture, clipped to it: luma per pixel, chroma per 2 x 2 block from the
// covered pixels' mean alpha. Indexes beyond the palette count as clear.
void BlendSubtitle(AVFrame& picture, const AVSubtitle& subtitle);
