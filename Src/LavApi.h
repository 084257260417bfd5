#pragma once
// Process-wide pointers to every media-library entry point the system calls.
// Each pointer's type is taken from the installed header's declaration, so a
// signature drift is a compile error; decltype does not reference the symbol,
// so nothing links against the libraries. Call them as lav::name(...).
#include <cstdint>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include "LibraryKinds.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace lav {

#define LAV(kind, name, opt) inline decltype(&::name) name = nullptr;
#include "lav_api.def"
#undef LAV

// One row per entry point, for binding and clearing a library's pointers.
struct TBinding {
  TLibraryKind Kind;
  const char* Name;
  bool Optional;
  void (*Set)(void*);
  void (*Clear)();
};

inline constexpr TBinding Bindings[] = {
#define LAV(kind, name, opt)                                                        \
  {lk##kind, #name, (opt) != 0,                                                     \
   [](void* p) { lav::name = reinterpret_cast<decltype(lav::name)>(p); },           \
   [] { lav::name = nullptr; }},
#include "lav_api.def"
#undef LAV
};

}  // namespace lav
#pragma GCC diagnostic pop
