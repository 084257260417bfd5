#pragma once
// The largest picture this program decodes. A few bytes of header can claim
// a screen of 16000x16000, and every stage after the decoder (conversion,
// filters, encoder) then holds gigabytes for it; no camera comes near the
// limit.
#include <cstdint>
#include <string>
#include <vector>

#include "AVPtr.h"

constexpr int64_t MaxPicturePixels = 100000000;

// Adds the limit to a decoder's options (the libraries' "max_pixels"),
// unless they name their own. 0 or the library's negative code.
int LimitPictureSize(AVDictionaryPtr& decoderOptions);

// Why a file's pictures are refused, or "" when they are not: a video
// stream that declares more pixels than the limit, or a decoder that
// refused a picture size while the file was probed (its error lines).
std::string OversizedPictureReason(const std::string& fileName, const AVFormatContext* context,
                                   const std::vector<std::string>& probeErrors);
