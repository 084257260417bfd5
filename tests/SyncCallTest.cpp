/*
 * Tests SyncCall: from a worker thread it runs the callable on the main thread and returns only
 * afterwards; on the main thread it runs it at once; an exception it throws reaches the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "SyncCall.h"
#include "TestSupport.h"

TEST(SyncCall, RunsOnTheMainThreadAndWaits) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    SyncCall([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // The worker's call can only finish if it runs on this thread while the test waits here.
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, mainId);
}

TEST(SyncCall, DirectOnTheMainThreadAndRethrowsInTheCaller) {
  bool ran = false;
  SyncCall([&] { ran = true; });
  EXPECT_TRUE(ran) << "a call from the main thread runs at once";

  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      SyncCall([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      // Only the very exception thrown in the callable, message intact, sets caught.
      caught = std::string(e.what()) == "boom";
    }
  });
  ASSERT_TRUE(WaitFor([&] { return caught.load(); }));
  worker.join();
}
