// The per-player SDL loader: one file per loader at a time in the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MyUtils.h"
#include "TestSupport.h"
#include "libsdl.h"

namespace fs = std::filesystem;

namespace {

const std::string SystemFolder = SYSTEM_LIBRARY_DIR;

// The version of the installed SDL, which the headers describe.
std::string InstalledVersion() {
  return StrFormat("%d.%d.%d", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL);
}

std::string AlreadyLoadedText(const std::string& folder) {
  return IncludeTrailingPathDelimiter(folder) + SDLLibraryFileName + " alreay loaded in another instance.";
}

void ExpectUnloaded(const TSDLLoader& loader) {
  EXPECT_FALSE(loader.Loaded());
  EXPECT_EQ(loader.LibraryFile(), "");
  EXPECT_EQ(loader.VersionText(), "0.0.0");
  EXPECT_EQ(loader.Api().SDL_Init, nullptr);
}

}  // namespace

TEST(SdlLoader, OneFileIsHeldByOneLoaderAtATime) {
  TSDLLoader first;
  ASSERT_TRUE(first.Load(SystemFolder, SDLLibraryFileName)) << first.LastError();
  EXPECT_EQ(first.VersionText(), InstalledVersion());
  const std::string held = first.LoadedFile();
  EXPECT_EQ(held, fs::canonical(SystemFolder + "/" + SDLLibraryFileName).string());

  // The same path, and a symbolic link to the same file, are both refused.
  const std::string linkFolder = ScratchFolder("link");
  fs::create_symlink(held, fs::path(linkFolder) / SDLLibraryFileName);
  for (const std::string& folder : {SystemFolder, SystemFolder + "/", linkFolder}) {
    SCOPED_TRACE(folder);
    TSDLLoader second;
    EXPECT_FALSE(second.Load(folder, SDLLibraryFileName));
    EXPECT_EQ(second.LastError(), AlreadyLoadedText(folder));
    ExpectUnloaded(second);
  }

  // Asking again for the file it holds keeps it as it is.
  EXPECT_TRUE(first.Load(SystemFolder, SDLLibraryFileName));
  EXPECT_TRUE(first.Loaded());
  EXPECT_EQ(first.LoadedFile(), held);

  // Once the first lets go, another loader may take the file.
  first.Unload();
  ExpectUnloaded(first);
  TSDLLoader second;
  ASSERT_TRUE(second.Load(linkFolder, SDLLibraryFileName)) << second.LastError();
  EXPECT_EQ(second.VersionText(), InstalledVersion());
  EXPECT_EQ(second.LoadedFile(), held);
  EXPECT_FALSE(first.Load(SystemFolder, SDLLibraryFileName));
  EXPECT_EQ(first.LastError(), AlreadyLoadedText(SystemFolder));
}

// A player's own copy of the file is a separate instance of SDL, with state of
// its own: that is what lets two players play at the same time.
TEST(SdlLoader, ACopyOfTheFileIsASeparateInstance) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string copyFolder = ScratchFolder("copy");
  fs::copy_file(SystemFolder + "/" + SDLLibraryFileName, fs::path(copyFolder) / SDLLibraryFileName);

  TSDLLoader first;
  TSDLLoader second;
  ASSERT_TRUE(first.Load(SystemFolder, SDLLibraryFileName)) << first.LastError();
  ASSERT_TRUE(second.Load(copyFolder, SDLLibraryFileName)) << second.LastError();
  EXPECT_EQ(second.LoadedFile(), fs::canonical(copyFolder).string() + "/" + SDLLibraryFileName);
  EXPECT_NE(first.Api().SDL_Init, second.Api().SDL_Init);

  ASSERT_EQ(first.Api().SDL_Init(SDL_INIT_AUDIO), 0) << first.Api().SDL_GetError();
  EXPECT_STREQ(first.Api().SDL_GetCurrentAudioDriver(), "dummy");
  EXPECT_NE(first.Api().SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_EQ(second.Api().SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// Failures leave the loader empty, with the text of what went wrong, and
// hold nothing in the registry.
TEST(SdlLoader, FailuresLeaveTheLoaderEmpty) {
  const std::string missingFile = "libSDL2-missing.so.0";
  std::string missingError;
  {
    void* handle = dlopen(missingFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(handle, nullptr);
    missingError = dlerror();
  }
  // A library that is not SDL at all: the first entry point is missing.
  const std::string otherFile = "libm.so.6";
  const std::string otherPath = SystemFolder + "/" + otherFile;
  std::string otherError;
  {
    void* handle = dlopen(otherPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(handle, "SDL_GetVersion"), nullptr);
    otherError = dlerror();
    dlclose(handle);
  }

  struct TCase {
    std::string File;
    std::string Error;
  };
  const TCase cases[] = {
      {missingFile, StrFormat("Load library %s/%s error: %s", SystemFolder.c_str(), missingFile.c_str(),
                              missingError.c_str())},
      {otherFile, StrFormat("Load function SDL_GetVersion@%s error: %s", otherPath.c_str(), otherError.c_str())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    // The loader held SDL before: a failed load leaves it empty all the same.
    TSDLLoader loader;
    ASSERT_TRUE(loader.Load(SystemFolder, SDLLibraryFileName)) << loader.LastError();
    EXPECT_FALSE(loader.Load(SystemFolder, c.File));
    EXPECT_EQ(loader.LastError(), c.Error);
    ExpectUnloaded(loader);
    // Nothing was left registered: another loader fails the same way, not
    // with "already loaded".
    if (c.File == otherFile) {
      TSDLLoader again;
      EXPECT_FALSE(again.Load(SystemFolder, c.File));
      EXPECT_EQ(again.LastError(), c.Error);
    }
  }
}
