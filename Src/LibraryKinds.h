#pragma once
#include <cstdint>
#include "Flags.h"

// The run-time libraries. The order is also the load order.
enum TLibraryKind : uint8_t {
  lkAVCodec,
  lkAVDevice,
  lkAVFilter,
  lkAVFormat,
  lkAVUtil,
  lkSwResample,
  lkSwScale,
  lkMSVCRT,  // the C runtime (libc.so.6); nothing is bound from it
};
constexpr int LibraryKindCount = lkMSVCRT + 1;

using TLibraryKinds = TSet<TLibraryKind, uint8_t>;

// Every library: used by the player, the encoder and at shutdown.
inline constexpr TLibraryKinds AllLibraries{lkAVCodec, lkAVDevice, lkAVFilter, lkAVFormat,
                                            lkAVUtil,  lkSwResample, lkSwScale, lkMSVCRT};
// What the decoder needs: everything but devices and filters.
inline constexpr TLibraryKinds DecoderLibraries = AllLibraries - TLibraryKinds{lkAVDevice, lkAVFilter};
