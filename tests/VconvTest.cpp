// The command-line host, run as a child process the way scripts run it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "libsdl.h"

namespace fs = std::filesystem;

namespace {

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

// Help that was asked for goes to standard output with status 0, so that it
// can be paged; one command's help names that command only.
TEST(Vconv, HelpAndVersionAnswerOnStandardOutput) {
  const struct {
    std::vector<std::string> Args;
    const char* Starts;     // what standard output starts with
    const char* Lacks;      // a line of another command's help; nullptr for the whole help
  } cases[] = {
      {{"--help"}, "usage: vconv version\n", nullptr},
      {{"-h"}, "usage: vconv version\n", nullptr},
      {{"help"}, "usage: vconv version\n", nullptr},
      {{"help", "convert"}, "usage: vconv convert [--format", "vconv run"},
      {{"convert", "--help"}, "usage: vconv convert [--format", "vconv run"},
      {{"run", "--help"}, "usage: vconv run [--input-options", "vconv convert"},
      {{"info", "-h"}, "usage: vconv info [--log-level LEVEL] FILE...\n", "vconv run"},
      {{"version", "--help"}, "usage: vconv version\n", "vconv info"},
      {{"--version"}, "vconv " VCONV_VERSION "\n", "usage"},
  };
  const std::string folder = ScratchFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : std::string()));
    const TRunResult run = RunProgram(VCONV_PROGRAM, c.Args, folder);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out.rfind(c.Starts, 0), 0u) << run.Out;
    if (c.Lacks) {
      EXPECT_EQ(run.Out.find(c.Lacks), std::string::npos) << run.Out;
    } else {
      for (const char* command : {"vconv info", "vconv run", "vconv convert"})
        EXPECT_NE(run.Out.find(command), std::string::npos) << command;
    }
  }
  // --version is the whole answer.
  EXPECT_EQ(RunProgram(VCONV_PROGRAM, {"--version"}, folder).Out, "vconv " VCONV_VERSION "\n");
}

// A wrong word gets its reason and where the help is on standard error,
// not the whole help, which would push the reason off the screen; status 2,
// and nothing on standard output, which a script may be reading.
TEST(Vconv, WrongArgumentsGetTheReasonAndAHint) {
  const struct {
    std::vector<std::string> Args;
    const char* Err;
  } cases[] = {
      {{"bogus"}, "vconv: unknown command bogus\nTry 'vconv --help' for more information.\n"},
      {{"help", "nosuch"}, "vconv help: nosuch is no command\nTry 'vconv --help' for more information.\n"},
      {{"convert", "--bogus"}, "vconv convert: unknown option --bogus\nTry 'vconv convert --help' for more information.\n"},
      {{"run", "--bogus"}, "vconv run: unknown option --bogus\nTry 'vconv run --help' for more information.\n"},
      {{"info", "--log-level", "loud", "x"},
       "vconv info: --log-level loud is not allowed (allowed: quiet|error|warning|info|verbose|debug)\n"
       "Try 'vconv info --help' for more information.\n"},
  };
  const std::string folder = ScratchFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TRunResult run = RunProgram(VCONV_PROGRAM, c.Args, folder);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, c.Err);
  }
  // No command at all: the commands are the answer, on standard error.
  const TRunResult run = RunProgram(VCONV_PROGRAM, {}, folder);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("usage: vconv", 0), 0u) << run.Err;
}
