#include <gtest/gtest.h>

#include "FFLoad.h"

int main(int argc, char** argv) {
  RuntimeInit();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  RuntimeShutdown();
  return status;
}
