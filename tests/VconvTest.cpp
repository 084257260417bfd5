// The command-line host, run as a child process the way scripts run it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "MyUtils.h"
#include "TestSupport.h"
#include "libsdl.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct TRunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with its output in files, so that neither pipe can fill
// up while the other is being read.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputFolder) {
  TRunResult result;
  const std::string outPath = outputFolder + "/stdout.txt";
  const std::string errPath = outputFolder + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

// A copy of the program in a folder of its own, so that its LibAV folder is
// the test's.
std::string CopyProgram(const std::string& folder) {
  const std::string copy = folder + "/vconv";
  fs::copy_file(VCONV_PROGRAM, copy);
  return copy;
}

}  // namespace

// Without a LibAV folder every library comes from the system: the lines name
// the same versions and files as a load in this process.
TEST(Vconv, VersionListsEveryLibraryAndSdl) {
  const std::string folder = ScratchFolder();
  const TRunResult run = RunProgram(CopyProgram(folder), {"version"}, folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;

  LoadSystemLibraries();
  std::string expected;
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    ASSERT_FALSE(FFLoader().LoadedVersion(kind).empty());
    expected += StrFormat("%-10s %-10s %s\n", TFFLoader::LibBaseName(kind), FFLoader().LoadedVersion(kind).c_str(),
                          FFLoader().LoadedFile(kind).c_str());
  }
  TSDLLoader sdl;
  ASSERT_TRUE(sdl.Load(folder + "/LibAV", SDLLibraryFileName)) << sdl.LastError();
  expected += StrFormat("%-10s %-10s %s\n", "SDL", sdl.VersionText().c_str(), sdl.LoadedFile().c_str());
  EXPECT_EQ(run.Out, expected);
}

TEST(Vconv, VersionReportsABrokenLibraryInTheLibAVFolder) {
  const std::string folder = ScratchFolder();
  const std::string program = CopyProgram(folder);
  fs::create_directory(folder + "/LibAV");
  const std::string broken = folder + "/LibAV/libavfilter.so.8";
  std::ofstream(broken) << std::string(200, 'x');
  std::string loadError;
  {
    void* handle = dlopen(broken.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(handle, nullptr);
    loadError = dlerror();
  }

  const TRunResult run = RunProgram(program, {"version"}, folder);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, StrFormat("Load library %s error: %s\n", broken.c_str(), loadError.c_str()));
}

TEST(Vconv, UnknownCommandPrintsUsage) {
  const std::string folder = ScratchFolder();
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"no-such-command"}, folder);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("usage: vconv"), std::string::npos) << run.Err;
}
