#pragma once
// Element access to the libraries' arrays and the four-character code
// composer, kept in one place so call sites read alike.
#include <cstdint>

#include "LavApi.h"

inline AVStream* StreamAt(const AVFormatContext* s, unsigned index) { return s->streams[index]; }
inline AVProgram* ProgramAt(const AVFormatContext* s, unsigned index) { return s->programs[index]; }
inline unsigned StreamIndexAt(const AVProgram* program, unsigned index) { return program->stream_index[index]; }
inline uint32_t PaletteEntry(const uint32_t* palette, int index) { return palette[index]; }
inline int64_t Int64At(const int64_t* list, int index) { return list[index]; }

// a | b << 8 | c << 16 | d << 24, as codec tags are stored.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
