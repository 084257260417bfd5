// vconv: the command-line host of the media components, for scripts and for
// testing end to end.
#include <cstdio>
#include <cstring>
#include <string>

#include "FFLoad.h"
#include "MyUtils.h"
#include "libsdl.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr, "usage: vconv version\n");
}

// Loads every media library and SDL through the loaders, as the player does,
// and prints where each came from.
int RunVersion() {
  const std::string folder = ProgramFolder() + "LibAV";
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    return 1;
  }
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    std::printf("%-10s %-10s %s\n", TFFLoader::LibBaseName(kind), loader.LoadedVersion(kind).c_str(),
                loader.LoadedFile(kind).c_str());
  }
  TSDLLoader sdl;
  if (!sdl.Load(folder, SDLLibraryFileName)) {
    std::fprintf(stderr, "%s\n", sdl.LastError().c_str());
    return 1;
  }
  std::printf("%-10s %-10s %s\n", "SDL", sdl.VersionText().c_str(), sdl.LoadedFile().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInit();
  int status = 2;
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0)
    status = RunVersion();
  else
    PrintUsage();
  RuntimeShutdown();
  return status;
}
