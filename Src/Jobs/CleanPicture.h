#pragma once
// A clean picture before it is scaled and encoded: interlaced sources made
// progressive, and black bars (letterbox, pillarbox) cut away. The choices
// are two settings every file of a batch shares; what they mean for one
// file follows from its probe and, for the bars, from a scan of a few of
// its pictures.
#include <string>

#include "Jobs/OutputSettings.h"
#include "MediaProbe.h"

class TCustomDecoder;

// Whether the file's pictures are made progressive before any other filter.
bool DeinterlacesFile(const TOutputSettings& settings, const TProbeResult& probe);

// What the option text gets for a clean picture: the filters that go first
// in the video filter chain, and the encoder's options for a disc that
// keeps the source's fields; each empty when there is nothing to do.
struct TCleanPicture {
  std::string Filters;
  std::string EncoderOptions;
};
TCleanPicture CleanPictureFor(const TOutputSettings& settings, const TProbeResult& probe);

// Whether "自动裁切黑边" applies to the format: not to sound, and not to the
// discs, whose standard gives the picture a fixed size and shape that the
// part left without bars would be stretched back to.
bool FormatCutsBars(TOutputFormat format);

// How many pictures the black-bar scan decodes at most, spread over the file.
inline constexpr int BlackBarScanPictures = 5;

// The part of the first video stream's pictures that is not black bar,
// found by the library's crop detection on a few decoded pictures spread
// over the file: their union, with even sides and offsets so that every
// encoder's chroma layout takes it. The whole picture when there are no
// bars; empty when there is no video or no picture could be decoded (a
// picture that is black all over says nothing and is left out). Reads the
// file the decoder holds and leaves it at some position.
TPictureArea ScanPictureArea(TCustomDecoder& decoder);

// The scan's area with "自动裁切黑边" on, for the probe's KeptArea; empty
// (nothing scanned) with it off or for a format it does not apply to.
TPictureArea KeptAreaWhenAsked(const TOutputSettings& settings, TCustomDecoder& decoder);

// The size the file information window shows, "1280x536", with what is cut
// from each side ("1280x536（上 92，下 92）") or "（无黑边）"; "-" when the
// scan found nothing.
std::string KeptSizeText(const TPictureArea& area, int width, int height);
