#pragma once
// The per-player loader of SDL2. Each player holds its own copy of the SDL
// library file; one file may be held by only one loader in the process at a
// time, because SDL's state (audio device, event queue) is per instance.
#include <SDL.h>

#include <string>

// SDL's entry points, one set per loader: each player calls SDL only through
// the pointers of its own copy.
struct TSdlApi {
#define SDL_FN(name) decltype(&::name) name = nullptr;
#include "sdl_api.def"
#undef SDL_FN
};

inline constexpr const char* SDLLibraryFileName = "libSDL2-2.0.so.0";

class TSDLLoader {
public:
  TSDLLoader() = default;
  ~TSDLLoader();
  TSDLLoader(const TSDLLoader&) = delete;
  TSDLLoader& operator=(const TSDLLoader&) = delete;

  // Loads folder/fileName, or fileName by the system's search when the folder
  // lacks it. Fails with "%s alreay loaded in another instance." while another
  // loader holds the same file (by real path and inode).
  bool Load(const std::string& folder, const std::string& fileName);
  void Unload();

  bool Loaded() const { return FLoaded; }
  const std::string& LastError() const { return FLastError; }
  // folder + "/" + file name as asked for; "" when nothing is held.
  const std::string& LibraryFile() const { return FLibraryFile; }
  // The real path of the file that was loaded.
  std::string LoadedFile() const { return FRegistryKey.substr(0, FRegistryKey.find('|')); }
  SDL_version Version() const { return FVersion; }
  std::string VersionText() const;
  const TSdlApi& Api() const { return FApi; }

private:
  void Bind();
  // Unload with the registry's lock already held (Load unloads under it).
  void UnloadHoldingRegistry();

  void* FHandle = nullptr;
  bool FLoaded = false;
  std::string FLibraryFile;
  std::string FRegistryKey;
  std::string FLastError;
  SDL_version FVersion{0, 0, 0};
  TSdlApi FApi;
};
