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

TEST(Vconv, UnknownCommandPrintsUsage) {
  const std::string folder = ScratchFolder();
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"no-such-command"}, folder);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("usage: vconv"), std::string::npos) << run.Err;
}
