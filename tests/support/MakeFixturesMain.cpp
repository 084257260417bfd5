// Writes the test media before the unit tests run.
#include <cstdio>

#include "FFLoad.h"
#include "MakeFixtures.h"

// Exits with 2 on wrong usage, 1 when the libraries fail to load or the fixtures cannot be
// written, else 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fixtures FOLDER\n");
    return 2;
  }
  RuntimeInit();
  TFFLoader& loader = FFLoader();
  int status = 0;
  std::string error;
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    status = 1;
  } else if (!MakeFixtures(argv[1], error)) {
    std::fprintf(stderr, "make_fixtures: %s\n", error.c_str());
    status = 1;
  }
  // Runs on every path after RuntimeInit, the failing ones included.
  RuntimeShutdown();
  return status;
}
