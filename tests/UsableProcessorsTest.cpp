// The processors a process may use: its CPU set as the scheduler holds it,
// and a cgroup's quota as its files say it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "UsableProcessors.h"

// Each row pairs the file text with the count expected: the quota divided by the period, rounded
// up, or nothing for "max", zero, negative, missing or trailing-garbage fields.
TEST(UsableProcessors, QuotaFilesAreReadAsTheKernelWritesThem) {
  const struct {
    const char* CpuMax;
    std::optional<int> Processors;
  } v2[] = {
      {"max 100000", std::nullopt}, {"100000 100000", 1}, {"150000 100000", 2}, {"200000 100000", 2},
      {"50000 100000", 1},          {"1 100000", 1},       {"400000 50000", 8},   {"", std::nullopt},
      {"100000", std::nullopt},     {"0 100000", std::nullopt}, {"-1 100000", std::nullopt},
      {"100000 0", std::nullopt},   {"100000 100000x", std::nullopt},
  };
  for (const auto& c : v2) {
    SCOPED_TRACE(c.CpuMax);
    // For example 150000 over 100000 is 1.5 and expects 2, while 400000 over 50000 expects 8.
    EXPECT_EQ(QuotaProcessorsV2(c.CpuMax), c.Processors);
  }
  const struct {
    const char* Quota;
    const char* Period;
    std::optional<int> Processors;
  } v1[] = {
      {"-1", "100000", std::nullopt}, {"300000", "100000", 3}, {"250000", "100000", 3},
      {"20000", "100000", 1},         {"", "", std::nullopt},   {"100000", "", std::nullopt},
  };
  for (const auto& c : v1) {
    SCOPED_TRACE(std::string(c.Quota) + " / " + c.Period);
    // The v1 form takes quota and period as separate texts; a quota of -1 or an empty field
    // expects nothing.
    EXPECT_EQ(QuotaProcessorsV1(c.Quota, c.Period), c.Processors);
  }
}

// A child whose CPU set is one processor counts one, whatever the machine.
TEST(UsableProcessors, FollowTheCpuSet) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) ++first;
  // Pinning happens in a forked child, so the test process keeps its own CPU set.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Status 100 marks a failed pin, which tells it apart from a wrong count.
    if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(100);
    // The count becomes the exit status; _exit skips atexit handlers and stdio flushing in the
    // copy.
    _exit(UsableProcessorCount());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_GE(UsableProcessorCount(), 1);
}
