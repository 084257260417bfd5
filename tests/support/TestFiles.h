#pragma once
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the content of a file; fails with the path when it cannot be
// written.
testing::AssertionResult WriteFile(const std::string& path, std::string_view bytes);

// A new named pipe in the folder; fails the current test when it cannot be
// made.
std::string MakePipe(const std::string& folder, const std::string& name);

// Writes bytes into a named pipe on a thread of its own and closes its end
// once all are written, so that the reader then sees the end of the file.
// The pipe is opened for reading and writing at once: on Linux such an open
// does not wait for the other end, and the write end never sees a broken
// pipe. Writes do not block either, so the writer stops when told even if
// nobody reads; the destructor tells it and waits for it.
class TPipeWriter {
public:
  TPipeWriter(const std::string& path, std::string bytes);
  ~TPipeWriter();
  TPipeWriter(const TPipeWriter&) = delete;
  TPipeWriter& operator=(const TPipeWriter&) = delete;

  // Fails with the reason when the pipe could not be opened; nothing is
  // written then.
  testing::AssertionResult Opened() const;

private:
  void Write();

  std::string FBytes;
  int FFd = -1;
  int FOpenError = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

struct TRunResult {
  int ExitCode = -1;
  bool Killed = false;  // outlived the time limit
  std::string Out;
  std::string Err;
};

// Runs the program as a child process with standard output and standard
// error in files of the folder, and returns both texts with the exit status
// (128 plus the signal for a run ended by one). A run that outlives two
// minutes is killed and marked, so that a hung program fails the test
// instead of stopping it. Standard input is empty, or the input file when
// one is given; the program runs in the working folder when one is given,
// else in the test's.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputFolder,
                      const std::string& workingFolder = std::string(), const std::string& inputFile = std::string());

// A child process the test keeps hold of, to signal it while it runs;
// standard output in a file of the folder, standard error there too unless a
// descriptor (a terminal) is given. A child still running at the end is
// killed.
class TChildProcess {
public:
  TChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                int errFd = -1);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  std::string Out() const;
  std::string Err() const;

  // Polls until the condition holds or the child has ended; false on
  // neither within the time-out.
  bool PollUntil(const std::function<bool()>& done, std::chrono::seconds timeout);
  // The exit code (128 plus the signal for a child a signal ended); -1 when
  // the child did not end within the time-out.
  int Wait(std::chrono::seconds timeout);
  bool Ended();

private:
  std::string FOutPath;
  std::string FErrPath;
  pid_t FPid = -1;
  int FStatus = -1;
};

// A pseudo-terminal in raw mode, so that line ends arrive as written: a
// child gets its slave end as standard error, the test reads the master.
class TRawTerminal {
public:
  TRawTerminal();
  ~TRawTerminal();
  TRawTerminal(const TRawTerminal&) = delete;
  TRawTerminal& operator=(const TRawTerminal&) = delete;

  // Fails with the reason when the terminal could not be set up.
  testing::AssertionResult Opened() const;
  int Slave() const { return FSlave; }
  // Once the child holds its copy: the master then sees the end when the
  // child's copy closes.
  void CloseSlave();
  // What arrives until the child's end closes or the time-out passes.
  std::string ReadUntilClosed(std::chrono::seconds timeout);

private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FError;
};

// Lowers the largest file this process may write, as a full disk would stop
// it there: writes beyond fail with EFBIG instead of raising SIGXFSZ. Both
// are restored at the end of the scope.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FSaved{};
  void (*FSavedHandler)(int) = nullptr;
};
