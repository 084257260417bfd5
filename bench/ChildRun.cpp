/*
 * Runs one program as a child process and measures it. File actions send standard input from
 * /dev/null and append both output streams to a log, then posix_spawn starts the program and wait4
 * reaps it. The monotonic clock gives the wall time, and wait4's resource usage gives the CPU time
 * and peak memory. ChildFailure turns the filled figures into a one-line reason.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "MyUtils.h"

extern char** environ;

namespace {

// Uses the monotonic clock, so clock changes during a run cannot skew the wall time.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Example: {2, 500000} gives 2.5 seconds.
double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Owns the spawn attributes so every early return destroys them.
class TSpawnActions {
public:
  // FValid records whether init succeeded, so the destructor only destroys an object that was set
  // up.
  TSpawnActions() { FValid = posix_spawn_file_actions_init(&FActions) == 0; }
  ~TSpawnActions() {
    if (FValid) posix_spawn_file_actions_destroy(&FActions);
  }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  bool Valid() const { return FValid; }
  posix_spawn_file_actions_t* get() { return &FActions; }

private:
  posix_spawn_file_actions_t FActions{};
  bool FValid = false;
};

}  // namespace

bool RunChild(const std::vector<std::string>& argv, const std::string& logPath, TChildFigures& figures) {
  // Cleared first so no figures from an earlier run remain, and ExitStatus starts at -1 so a run
  // that never exits normally returns false.
  figures = TChildFigures();
  TSpawnActions actions;
  if (!actions.Valid()) {
    figures.Error = "posix_spawn_file_actions_init failed";
    return false;
  }
  // Each action is added only if the one before succeeded, and ret keeps the first error number.
  // Standard output must be opened before the dup2 so that standard error goes into the same log.
  int ret = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (ret == 0)
    ret = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, logPath.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (ret == 0) ret = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  if (ret != 0) {
    figures.Error = StrFormat("posix_spawn_file_actions: %s", std::strerror(ret));
    return false;
  }
  std::vector<char*> args;
  // The pointers point into the caller's strings, which must outlive the spawn. posix_spawn needs
  // the closing null.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Taken before the spawn, so process start-up counts in the wall time.
  const double start = Now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path. The child inherits the harness's
  // environment.
  ret = posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (ret != 0) {
    figures.Error = StrFormat("cannot start %s: %s", argv[0].c_str(), std::strerror(ret));
    return false;
  }
  // Tells ChildFailure to report the exit or signal instead of Error.
  figures.Started = true;
  int status = 0;
  rusage usage{};
  pid_t waited;
  // Retried when a signal interrupts the wait, so a stray signal to the harness does not lose the
  // child's figures.
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  figures.WallSeconds = Now() - start;
  if (waited < 0) {
    figures.Error = StrFormat("wait4: %s", std::strerror(errno));
    return false;
  }
  figures.CpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // Linux reports ru_maxrss in KiB.
  figures.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (WIFEXITED(status)) {
    figures.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    figures.Signal = WTERMSIG(status);
  }
  // A child ended by a signal keeps ExitStatus -1, so it counts as a failure.
  return figures.ExitStatus == 0;
}

std::string ChildFailure(const TChildFigures& figures) {
  if (!figures.Started) return figures.Error;
  if (figures.Signal) return StrFormat("signal %d", figures.Signal);
  return StrFormat("exit status %d", figures.ExitStatus);
}
