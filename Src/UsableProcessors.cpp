/*
 * Counts the processors a run may use: the smaller of the scheduler's affinity set and the
 * tightest CPU quota found in the process's cgroup or any of its ancestors, under cgroup v2 and
 * both usual v1 mounts. A quota that cannot be read or parsed, such as "max" or v1's -1, sets no
 * bound.
 */
#include "UsableProcessors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::optional<int64_t> PositiveCount(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes no blanks or plus sign, so "max", "-1", "" and "100 " all give nothing.
  if (error != std::errc() || stop != end || value <= 0) return std::nullopt;
  return value;
}

std::optional<int> Processors(int64_t quota, int64_t period) {
  // The quota is rounded up to whole processors, at least one: 150000 over a period of 100000
  // gives 2, and 50000 over 100000 gives 1.
  return static_cast<int>(std::max<int64_t>(1, (quota + period - 1) / period));
}

// The file's first line, without its line feed; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The cgroup's path of the controller ("" for cgroup v2's single tree, or
// "cpu" among v1's), from /proc/self/cgroup; "/" when not found.
std::string OwnCgroup(const std::string& controller) {
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    // "hierarchy:controllers:path"; cgroup v2's one line is "0::path".
    const size_t first = line.find(':');
    // In "4:cpu,cpuacct:/docker/x" the controllers are "cpu,cpuacct" and the path "/docker/x"; v1
    // controllers are compared by exact name, so "cpu" matches there but not in "4:cpuacct:/x".
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    bool match = controller.empty() && controllers.empty();
    std::stringstream names(controllers);
    for (std::string name; !controller.empty() && !match && std::getline(names, name, ',');)
      match = name == controller;
    if (match) return line.substr(second + 1);
  }
  return "/";
}

// The folders of the cgroup and of its parents under the mount point, the
// mount point itself last; a container sees its own cgroup as the root.
std::vector<std::string> CgroupFolders(const std::string& mount, std::string path) {
  std::vector<std::string> folders;
  // With path "/a/b" the loop adds mount + "/a/b", then mount + "/a", stops at the empty path, and
  // the mount itself is added last.
  while (!path.empty() && path != "/") {
    folders.push_back(mount + path);
    path.resize(path.rfind('/'));
  }
  folders.push_back(mount);
  return folders;
}

std::optional<int> QuotaProcessors() {
  std::optional<int> tightest;
  const auto keep = [&tightest](std::optional<int> processors) {
    if (processors && (!tightest || *processors < *tightest)) tightest = processors;
  };
  // A missing file reads as an empty line, which parses to no quota and is skipped.
  for (const std::string& folder : CgroupFolders("/sys/fs/cgroup", OwnCgroup("")))
    keep(QuotaProcessorsV2(FirstLine(folder + "/cpu.max")));
  for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
    for (const std::string& folder : CgroupFolders(mount, OwnCgroup("cpu")))
      keep(QuotaProcessorsV1(FirstLine(folder + "/cpu.cfs_quota_us"), FirstLine(folder + "/cpu.cfs_period_us")));
  return tightest;
}

int CpuSetSize() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Without the affinity set the hardware's count is used, and 1 when even that is unknown.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace

std::optional<int> QuotaProcessorsV2(const std::string& cpuMax) {
  const size_t blank = cpuMax.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  const auto quota = PositiveCount(cpuMax.substr(0, blank));
  const auto period = PositiveCount(cpuMax.substr(blank + 1));
  if (!quota || !period) return std::nullopt;
  return Processors(*quota, *period);
}

std::optional<int> QuotaProcessorsV1(const std::string& quota, const std::string& period) {
  const auto quotaUs = PositiveCount(quota);
  const auto periodUs = PositiveCount(period);
  if (!quotaUs || !periodUs) return std::nullopt;
  return Processors(*quotaUs, *periodUs);
}

int UsableProcessorCount() {
  // An affinity count of 0 is raised to 1, and every quota is at least 1, so the result is never
  // below 1.
  const int cpuSet = std::max(CpuSetSize(), 1);
  const std::optional<int> quota = QuotaProcessors();
  return quota ? std::min(cpuSet, *quota) : cpuSet;
}
