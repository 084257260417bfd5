// vconv version: where each media library and SDL was loaded from, and the
// loading that every command that converts or reads files does first.
#include <cstdio>

#include "Commands.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"
#include "libsdl.h"

bool LoadMediaLibraries() {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(ProgramFolder() + "LibAV");
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    return false;
  }
  // Option texts given to "run" may name the colour filters, as the tabs' do.
  RegisterColourFilters();
  return true;
}

// Loads every media library and SDL through the loaders, as the player does,
// and prints where each came from.
int RunVersion() {
  if (!LoadMediaLibraries()) return 1;
  TFFLoader& loader = FFLoader();
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    std::printf("%-10s %-10s %s\n", TFFLoader::LibBaseName(kind), loader.LoadedVersion(kind).c_str(),
                loader.LoadedFile(kind).c_str());
  }
  TSDLLoader sdl;
  if (!sdl.Load(ProgramFolder() + "LibAV", SDLLibraryFileName)) {
    std::fprintf(stderr, "%s\n", sdl.LastError().c_str());
    return 1;
  }
  std::printf("%-10s %-10s %s\n", "SDL", sdl.VersionText().c_str(), sdl.LoadedFile().c_str());
  return 0;
}
