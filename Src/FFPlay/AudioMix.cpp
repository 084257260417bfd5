#include "FFPlay/AudioMix.h"

#include <cstring>

void MixSamples(const TSdlApi& sdl, uint8_t* stream, const uint8_t* source, int length, int volume) {
  if (volume <= 0) {
    std::memset(stream, 0, length);
  } else if (volume >= SDL_MIX_MAXVOLUME) {
    std::memcpy(stream, source, length);
  } else {
    // The device hands over its buffer as it is: mixing into it without
    // clearing would add the samples to whatever it held.
    std::memset(stream, 0, length);
    sdl.SDL_MixAudioFormat(stream, source, AUDIO_S16SYS, static_cast<Uint32>(length), volume);
  }
}
