/* The interface of frame-processing modules loaded with the "vhook" option,
 * for module authors (plain C, x86-64 ELF shared objects built against the
 * headers of the media libraries the converter binds).
 *
 * A module exports, with C linkage, "Process" and optionally "Configure"
 * (required when the option names arguments) and "Release":
 *
 *   int  Configure(void **ctx, int argc, char **argv, void *reserved);
 *   void Process(void *ctx, HookPicture *pict, int pix_fmt, int width, int height, int64_t pts);
 *   void Release(void *ctx);
 *
 * - argv[0] is the module's file name as written in the option, argv[argc]
 *   is NULL; the texts stay allocated for the life of the process, so the
 *   module may keep pointers into them. reserved is NULL.
 * - pix_fmt is the media library's own AVPixelFormat number (the numbering of
 *   the bound library generation, which differs from older generations for
 *   many formats); pts is in microseconds.
 * - Process runs on the conversion's thread; several conversions may call
 *   one module at the same time, each with its own context, so static data
 *   of a module is shared between them. It may change the planes in place
 *   (they are the converter's copy of the decoded picture) or point them
 *   elsewhere for the duration of the call: the converter copies from the
 *   pointers at once.
 * - Configure runs while the option text is parsed (on the thread that adds
 *   the conversion, usually the user interface's), Release when the
 *   conversion's resources are released.
 * - Modules are loaded with RTLD_NOW | RTLD_LOCAL and never unloaded. A bare
 *   file name is searched in the program's folder, then in the current
 *   folder, then by the dynamic loader's own search. Libraries a module needs
 *   are found beside it only when it was linked with -Wl,-rpath,'$ORIGIN'.
 */
#ifndef VCONV_HOOK_PICTURE_H
#define VCONV_HOOK_PICTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The head of the library's frame: eight plane pointers and their line
 * sizes (96 bytes on x86-64). */
typedef struct HookPicture {
  uint8_t *data[8];
  int linesize[8];
} HookPicture;

typedef int (*HookConfigure)(void **ctx, int argc, char **argv, void *reserved);
typedef void (*HookProcess)(void *ctx, HookPicture *pict, int pix_fmt, int width, int height, int64_t pts);
typedef void (*HookRelease)(void *ctx);

#ifdef __cplusplus
}
#endif

#endif
