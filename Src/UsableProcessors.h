#pragma once
// How many processors this process may really use: a machine of 64 may hand
// a container two of them, by a CPU set (taskset, a cluster's allocation) or
// by a time quota (a container's --cpus), and a thread per processor of
// the machine would then only wait for its turn.
#include <optional>
#include <string>

// The processors of the process's CPU set (sched_getaffinity), fewer when
// its cgroup's quota grants less time per period (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us, the tightest of the cgroup and
// its parents), at least 1.
int UsableProcessorCount();

// The processors a quota is worth, rounded up, at least 1: from a cgroup v2
// cpu.max text ("150000 100000"; "max 100000" is no limit), and from the
// texts of cgroup v1's cpu.cfs_quota_us ("-1" is no limit) and
// cpu.cfs_period_us. None for no limit or a text that is none of these.
std::optional<int> QuotaProcessorsV2(const std::string& cpuMax);
std::optional<int> QuotaProcessorsV1(const std::string& quota, const std::string& period);
