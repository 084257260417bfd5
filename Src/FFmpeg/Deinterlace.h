#pragma once
// The engine's own deinterlacer for pictures on their way to the hooks: the
// lines of the top field stay, every line of the bottom field is recomputed
// from its five vertical neighbours with the taps (-1, 4, 2, 4, -1) / 8.
// Hooks therefore see the deinterlaced picture before any filter, and frame
// counts and times stay as they are.
#include "AVPtr.h"
#include "FFmpeg/HookPicture.h"

// Planar 8-bit YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1 (also the full-range J kinds)
// and GRAY8, with width and height multiples of 4; false for anything else
// (dst is then untouched). dst and src must not overlap.
bool DeinterlacePicture(HookPicture& dst, const HookPicture& src, AVPixelFormat format, int width, int height);
