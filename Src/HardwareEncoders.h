#pragma once
// The graphics card's video encoders: which of them the libraries have,
// and whether a session of one opens on this machine. A machine without a
// card (or without its driver) has none that opens; the converter then
// makes every file with the codec's own software encoder.
#include <span>
#include <string>
#include <vector>

#include "LavApi.h"

enum THardwareKind : int { hkVaapi, hkNvenc, hkQsv };
inline constexpr const char* HardwareKindNames[] = {"VAAPI", "NVENC", "QSV"};

struct THardwareEncoder {
  THardwareKind Kind;
  AVCodecID Codec;      // H.264 or H.265
  const char* Encoder;  // the library's name ("hevc_nvenc")
};

// Every hardware encoder the converter knows how to use.
std::span<const THardwareEncoder> KnownHardwareEncoders();

// The known encoder of that name; nullptr for any other (a software one).
const THardwareEncoder* FindHardwareEncoder(const std::string& name);

// Whether a session of the encoder opens here for pictures of that size,
// handed over in the computer's memory as the engine hands them: the
// card's device first, then the encoder itself. False with the library's
// reason when it does not.
bool HardwareSessionOpens(const THardwareEncoder& encoder, int width, int height, std::string& reason);

// The known encoders whose session opens at a small size; tried once, on
// the first call of the run. The media libraries must be loaded.
const std::vector<THardwareEncoder>& WorkingHardwareEncoders();
