/*
 * Caps decoded picture size through the decoders' "max_pixels" option and explains afterwards why
 * a file's pictures were refused. It checks the sizes the streams declare first, then the
 * decoder's own error lines from the probe.
 */
#include "FFUtils/PictureLimit.h"

#include <cinttypes>
#include <cstdio>

#include "FFUtils/Options.h"
#include "LavApi.h"
#include "MyUtils.h"

namespace {

std::string TooLargeText(const std::string& fileName, int64_t width, int64_t height) {
  // The limit is shown in millions: 100000000 reads as 100.
  return StrFormat("%s: the picture size %" PRId64 "x%" PRId64 " is more than the %" PRId64
                   " megapixels this program decodes",
                   fileName.c_str(), width, height, MaxPicturePixels / 1000000);
}

}  // namespace

int LimitPictureSize(AVDictionaryPtr& decoderOptions) {
  // AV_DICT_DONT_OVERWRITE keeps a "max_pixels" the user gave, even a larger one.
  return SetDictEntry(decoderOptions, "max_pixels", StrFormat("%" PRId64, MaxPicturePixels).c_str(),
                      AV_DICT_DONT_OVERWRITE);
}

std::string OversizedPictureReason(const std::string& fileName, const AVFormatContext* context,
                                   const std::vector<std::string>& probeErrors) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const int64_t width = par->width, height = par->height;
    // Unknown or zero sizes are skipped. The product is taken in 64 bits, so 16000x16000 =
    // 256000000 exceeds the limit without overflow.
    if (width > 0 && height > 0 && width * height > MaxPicturePixels) return TooLargeText(fileName, width, height);
  }
  // A size known only from the picture itself was refused by the decoder,
  // which says so in its own words.
  for (const std::string& line : probeErrors) {
    unsigned width = 0, height = 0;
    // Only lines that start with exactly this text and yield both numbers count; the product is
    // again widened before it is compared.
    if (std::sscanf(line.c_str(), "Picture size %ux%u", &width, &height) == 2 &&
        static_cast<int64_t>(width) * height > MaxPicturePixels)
      return TooLargeText(fileName, width, height);
  }
  return std::string();
}
