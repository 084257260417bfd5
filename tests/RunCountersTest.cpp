#include "FFmpeg/RunCounters.h"

#include <gtest/gtest.h>

// A report with a progress link logs the dup/drop line only when the counts
// changed since the last such line; several changes between two reports
// make one line, and a refused duplication (already logged as an error)
// counts a drop without making one.
TEST(RunCountersTest, EachDupOrDropChangeIsAnnouncedOnce) {
  TRunCounters counters;
  TReportHistory history;
  const auto announced = [&] { return history.TakeDupDropChange(counters.DupDropChanges()); };

  EXPECT_FALSE(announced()) << "nothing counted yet";
  counters.CountDrop();
  EXPECT_TRUE(announced());
  EXPECT_FALSE(announced()) << "the same change again";
  counters.CountRefusedDup();
  EXPECT_FALSE(announced());
  counters.CountDups(3);
  counters.CountDrop();
  EXPECT_TRUE(announced());
  EXPECT_FALSE(announced());
  EXPECT_EQ(counters.DupCount(), 3);
  EXPECT_EQ(counters.DropCount(), 3);
}
