#include <gtest/gtest.h>

#include "FFLoad.h"

#if defined(__SANITIZE_THREAD__)
// The media libraries are not built for the thread sanitizer: their own
// threads and atomic reference counts are invisible to it, so what they
// allocate and free for their worker threads would show up as races that are
// not the project's.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavfilter.so\n"
         "called_from_lib:libavdevice.so\n"
         "called_from_lib:libswscale.so\n"
         "called_from_lib:libswresample.so\n"
         "called_from_lib:libSDL2-2.0.so\n";
}
#endif

int main(int argc, char** argv) {
  RuntimeInit();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  RuntimeShutdown();
  return status;
}
