/*
 * Guesses a subtitle file's encoding from its bytes: well-formed UTF-8 is taken as UTF-8 and
 * anything else as GB18030, with IsValidUtf8 strictly decoding every multi-byte sequence.
 */
#include "SubtitleText.h"

#include <fstream>
#include <iterator>

bool IsValidUtf8(const std::string& bytes) {
  size_t i = 0;
  const size_t size = bytes.size();
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length;
    unsigned min;
    unsigned code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is at
      // least the 0x80 minimum, so it passes.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past the last plane are no
    // UTF-8 a writer makes; such bytes are far likelier GB18030 pairs.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::string SubtitleEncodingOf(const std::string& bytes) { return IsValidUtf8(bytes) ? "UTF-8" : "GB18030"; }

std::string SubtitleFileEncoding(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  // A file that cannot be opened, or that fails while it is read, gives an empty string rather
  // than a guess.
  if (!file) return std::string();
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::string();
  // An empty file decodes as UTF-8.
  return SubtitleEncodingOf(bytes);
}
