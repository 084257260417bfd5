#pragma once
// A new encoder context set up like another one: a drained encoder cannot
// take frames again, so the next segment of a joined output gets a fresh
// one (MainLoop.cpp), and a sound bit rate is tried on a throwaway copy
// before the real context is opened (TranscodeSetup.cpp).
#include "AVPtr.h"

// The parameters, time base, flags and rate control of `old`, with
// maxBFrames; no extradata (the encoder makes its own headers). Empty when
// the library has no memory for it.
AVCodecContextPtr CloneEncoderContext(const AVCodecContext* old, const AVCodec* encoder, int maxBFrames);
