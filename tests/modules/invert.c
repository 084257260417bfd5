/* A frame-processing module for the tests: inverts the luma plane of planar
 * 8-bit pictures and records how the converter configured and released it.
 * The test reads the records through the Invert* functions of the same
 * loaded object. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "FFmpeg/HookPicture.h"

/* Counters and last-call records for the test; the counters and the Process records change through
   sequentially consistent atomics, which the Invert* readers also use. */
static int configureCount;
static int lastArgc;
/* Only the first four arguments are kept, each cut to 1023 bytes plus its terminator. */
static char lastArgs[4][1024];
static int lastArgvTerminated;
static int releaseCount;
static int processCount;
/* Stays -1 until Process has run once. */
static int lastPixFmt = -1;
static int64_t lastPts;

int Configure(void **ctx, int argc, char **argv, void *reserved) {
  int i;
  (void)reserved;
  __atomic_add_fetch(&configureCount, 1, __ATOMIC_SEQ_CST);
  lastArgc = argc;
  for (i = 0; i < argc && i < 4; ++i) {
    /* strncpy leaves no terminator when the argument fills the buffer, so the last byte is forced
       to 0 on the next line. */
    strncpy(lastArgs[i], argv[i], sizeof(lastArgs[i]) - 1);
    lastArgs[i][sizeof(lastArgs[i]) - 1] = 0;
  }
  /* Reads argv[argc], so the caller's array must hold argc + 1 entries. */
  lastArgvTerminated = argv[argc] == NULL;
  *ctx = malloc(16);
  /* The context is only a small allocation for Release to free; a failed allocation reports -1. */
  return *ctx ? 0 : -1;
}

void Process(void *ctx, HookPicture *pict, int pix_fmt, int width, int height, int64_t pts) {
  int x, y;
  (void)ctx;
  __atomic_add_fetch(&processCount, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lastPixFmt, pix_fmt, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lastPts, pts, __ATOMIC_SEQ_CST);
  /* Only plane 0 is touched, width bytes per row. Rows advance by linesize, which can exceed
     width. A sample of 10 becomes 245. */
  for (y = 0; y < height; ++y) {
    uint8_t *row = pict->data[0] + (ptrdiff_t)y * pict->linesize[0];
    for (x = 0; x < width; ++x) row[x] = (uint8_t)(255 - row[x]);
  }
}

void Release(void *ctx) {
  free(ctx);
  __atomic_add_fetch(&releaseCount, 1, __ATOMIC_SEQ_CST);
}

int InvertConfigureCount(void) { return __atomic_load_n(&configureCount, __ATOMIC_SEQ_CST); }
int InvertLastArgc(void) { return lastArgc; }
/* No range check: i must be 0 to 3. */
const char *InvertLastArg(int i) { return lastArgs[i]; }
int InvertLastArgvTerminated(void) { return lastArgvTerminated; }
int InvertReleaseCount(void) { return __atomic_load_n(&releaseCount, __ATOMIC_SEQ_CST); }
int InvertProcessCount(void) { return __atomic_load_n(&processCount, __ATOMIC_SEQ_CST); }
int InvertLastPixFmt(void) { return __atomic_load_n(&lastPixFmt, __ATOMIC_SEQ_CST); }
int64_t InvertLastPts(void) { return __atomic_load_n(&lastPts, __ATOMIC_SEQ_CST); }
