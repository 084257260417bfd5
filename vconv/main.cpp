// vconv: the command-line host of the media components, for scripts and for
// testing end to end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "libsdl.h"

void PrintUsage() {
  std::fprintf(stderr,
               "usage: vconv version\n"
               "       vconv info FILE...\n"
               "       vconv run [--input-options TEXT] INPUT OUTPUT [OUTPUT-OPTION-TEXT...]\n"
               "\n"
               "version  where each media library and SDL was loaded from\n"
               "info     the description of each file\n"
               "run      converts INPUT into OUTPUT; the words after OUTPUT, joined with\n"
               "         blanks, are the output option text (e.g. -target pal-dvd).\n"
               "         Progress goes to standard error. Ctrl+C stops the conversion\n"
               "         and still finishes the output; a second one ends at once.\n"
               "         Exit status 0 completed, 1 failed or stopped, 2 usage.\n");
}

bool LoadMediaLibraries() {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(ProgramFolder() + "LibAV");
  if (loader.LoadLibs(AllLibraries)) return true;
  std::fprintf(stderr, "%s\n", loader.LastError().c_str());
  return false;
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

int main(int argc, char** argv) {
  RuntimeInit();
  int status = 2;
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0)
    status = RunVersion();
  else if (argc >= 3 && std::strcmp(argv[1], "info") == 0)
    status = RunInfo(std::vector<std::string>(argv + 2, argv + argc));
  else if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
    status = RunConversion(std::vector<std::string>(argv + 2, argv + argc));
  else
    PrintUsage();
  RuntimeShutdown();
  return status;
}
