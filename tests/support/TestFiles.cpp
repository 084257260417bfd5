/*
 * Helpers that let tests drive real files and processes: whole-file reads and writes, named pipes
 * fed by a writer thread, and child processes started with posix_spawn. A child is either run to
 * its end under a watchdog or held so the test can signal it. A raw pseudo-terminal gives the test
 * a master end to read, and a scoped limit caps file size. Each class owns its descriptors, thread
 * or child and gives them back in its destructor. Failures surface as gtest results or non-fatal
 * failures, never as exceptions.
 */
#include "TestFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

testing::AssertionResult WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first lets a failed final flush show in the stream state checked next.
  out.close();
  if (out) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cannot write " << path;
}

std::string MakePipe(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  // The path is returned even when mkfifo fails, for example with EEXIST on a path already taken.
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << strerror(errno);
  return path;
}

TPipeWriter::TPipeWriter(const std::string& path, std::string bytes) : FBytes(std::move(bytes)) {
  FFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (FFd < 0) {
    FOpenError = errno;
    return;
  }
  // The thread starts only after a successful open; otherwise there is no thread, and Opened
  // reports errno.
  FThread = std::thread([this] { Write(); });
}

TPipeWriter::~TPipeWriter() {
  // The flag is set before the join, so a writer waiting on a full pipe ends within one 50 ms
  // poll.
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

testing::AssertionResult TPipeWriter::Opened() const {
  if (FFd >= 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << strerror(FOpenError);
}

void TPipeWriter::Write() {
  // Ends when every byte is written, on stop, or on a hard error. The close that follows is what
  // lets the reader see the end of the file.
  for (size_t done = 0; done < FBytes.size() && !FStop;) {
    const ssize_t n = ::write(FFd, FBytes.data() + done, FBytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      // A full pipe: wait for room, but look at the stop flag now and then.
      pollfd p{FFd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
  ::close(FFd);
}

// The output goes to files, so that neither pipe can fill up while the other
// is read. A run that outlives the generous limit is killed and reported,
// rather than hanging the test.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputFolder,
                      const std::string& workingFolder, const std::string& inputFile) {
  // On a spawn failure the result keeps ExitCode -1 and empty texts.
  TRunResult result;
  const std::string outPath = outputFolder + "/stdout.txt";
  const std::string errPath = outputFolder + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input by mistake ends at once instead of
  // waiting on the test's.
  const std::string input = inputFile.empty() ? std::string("/dev/null") : inputFile;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // After the opens, which name their files relative to the test's folder.
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // The const_cast only suits posix_spawn's char* array; the strings are not changed.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
    return result;
  }
  std::mutex lock;
  std::condition_variable exited;
  bool ended = false;
  // Waits up to 120 s. The predicate covers spurious wakeups and an end signalled before the wait
  // began.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (!exited.wait_for(guard, std::chrono::seconds(120), [&] { return ended; })) {
      // Written by the watchdog; the caller reads it only after the join.
      result.Killed = true;
      kill(pid, SIGKILL);
    }
  });
  int status = 0;
  // Retries only a wait cut short by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    // Set under the lock, so the watchdog cannot miss it between testing the predicate and
    // waiting.
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
  }
  exited.notify_all();
  // Joined before lock and exited, which the watchdog holds by reference, go out of scope.
  watchdog.join();
  // A child killed by SIGKILL (9) reports 128 + 9 = 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the child has ended, so the files are complete.
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, int errFd)
    : FOutPath(folder + "/stdout.txt"), FErrPath(folder + "/stderr.txt") {
  // Copied into all so that data() gives mutable char* pointers; all must outlive the posix_spawn
  // call.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The given descriptor becomes the child's standard error; the parent's copy stays open and
  // stays the caller's.
  if (errFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The signals a test sends act as they do for a program started from a
  // terminal, even under a runner that was started with them ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the two attribute settings above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int error = posix_spawn(&FPid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn: " << error;
    // A pid of -1 makes Ended and the destructor leave the child alone.
    FPid = -1;
  }
}

TChildProcess::~TChildProcess() {
  // FStatus < 0 means the child was never reaped. A reaped pid may already belong to another
  // process, so it is not killed.
  if (FPid > 0 && FStatus < 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

std::string TChildProcess::Out() const { return ReadFile(FOutPath); }
std::string TChildProcess::Err() const { return ReadFile(FErrPath); }

bool TChildProcess::PollUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checks every 20 ms, the condition before Ended each round.
  while (std::chrono::steady_clock::now() < deadline) {
    if (done() || Ended()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int TChildProcess::Wait(std::chrono::seconds timeout) {
  // The condition never holds, so this returns when the child ends or the time runs out.
  PollUntil([] { return false; }, timeout);
  if (FStatus < 0) return -1;
  return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
}

bool TChildProcess::Ended() {
  if (FStatus >= 0) return true;
  int status = 0;
  // WNOHANG gives 0 while the child runs. The status is kept once reaped, since a second waitpid
  // for the same pid would fail.
  if (FPid <= 0 || waitpid(FPid, &status, WNOHANG) != FPid) return false;
  FStatus = status;
  return true;
}

TRawTerminal::TRawTerminal() {
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
  FMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
    FError = std::string("pseudo-terminal: ") + std::strerror(errno);
    return;
  }
  FSlave = open(ptsname(FMaster), O_RDWR | O_NOCTTY);
  termios mode{};
  if (FSlave < 0 || tcgetattr(FSlave, &mode) != 0) {
    FError = std::string("terminal end: ") + std::strerror(errno);
    return;
  }
  // Raw mode turns off echo, line buffering and output processing, so a written "\n" does not
  // arrive as "\r\n".
  cfmakeraw(&mode);
  if (tcsetattr(FSlave, TCSANOW, &mode) != 0) FError = std::string("raw mode: ") + std::strerror(errno);
}

TRawTerminal::~TRawTerminal() {
  CloseSlave();
  if (FMaster >= 0) close(FMaster);
}

testing::AssertionResult TRawTerminal::Opened() const {
  if (FError.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << FError;
}

void TRawTerminal::CloseSlave() {
  if (FSlave >= 0) close(FSlave);
  // Set to -1 so a second call, or the destructor, does not close the descriptor again.
  FSlave = -1;
}

std::string TRawTerminal::ReadUntilClosed(std::chrono::seconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{FMaster, POLLIN, 0};
    // The 100 ms poll lets the deadline be checked; an idle terminal just loops.
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(FMaster, buffer, sizeof(buffer));
    // A read of 0 or an error ends the loop; on Linux the master gets EIO once every slave copy
    // has closed.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes) {
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &FSaved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  FSavedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = FSaved;
  // Only the soft limit drops; the hard one is kept, so the destructor may raise the soft limit
  // back.
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TFileSizeLimit::~TFileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &FSaved);
  signal(SIGXFSZ, FSavedHandler);
}
