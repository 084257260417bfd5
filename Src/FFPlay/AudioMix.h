#pragma once
// Writes sound into the device's buffer at a volume: signed 16-bit
// native-endian samples, volume 0 (silence) to SDL_MIX_MAXVOLUME (as is).
#include <cstdint>

#include "libsdl.h"

void MixSamples(const TSdlApi& sdl, uint8_t* stream, const uint8_t* source, int length, int volume);
