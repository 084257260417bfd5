#include <gtest/gtest.h>

#include "FFLoad.h"
#include "MyUtils.h"
#include "TestSupport.h"

TEST(FFLoad, LoadsEverySystemLibrary) {
  LoadSystemLibraries();
  for (int k = 0; k < LibraryKindCount; ++k) EXPECT_TRUE(FFLoader().LibLoaded(static_cast<TLibraryKind>(k)));
}
