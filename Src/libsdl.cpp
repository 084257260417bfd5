/*
 * Keeps one registry, for the whole process, of the SDL files that loaders hold, and lets each
 * TSDLLoader open, bind and release one file under that registry's lock. Load opens the library
 * and works out its key. It refuses a key that another loader holds, drops the loader's previous
 * file, binds each entry point listed in sdl_api.def and then records the key. Every path that
 * empties a loader goes through UnloadHoldingRegistry, so its caller must already hold the lock.
 */
#include "libsdl.h"

#include <sys/stat.h>

#include <mutex>
#include <set>

#include "MyUtils.h"

namespace {

// SDL files held by any loader, keyed on real path, device and inode, so a
// symbolic or hard link to a held file is recognised as the same file.
struct TSdlRegistry {
  std::mutex Lock;
  std::set<std::string> Files;
};

TSdlRegistry& SdlRegistry() {
  static TSdlRegistry registry;
  return registry;
}

std::string RegistryKeyOf(void* handle) {
  const std::string path = LoadedLibraryPath(handle);
  struct stat st;
  // When the path is unknown or cannot be stat'ed, the key is the bare path, so a link to that
  // file is not recognised as the same file.
  if (path.empty() || stat(path.c_str(), &st) != 0) return path;
  return StrFormat("%s|%llu|%llu", path.c_str(), static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

TSDLLoader::~TSDLLoader() { Unload(); }

std::string TSDLLoader::VersionText() const {
  return StrFormat("%u.%u.%u", FVersion.major, FVersion.minor, FVersion.patch);
}

void TSDLLoader::Bind() {
  const std::string file = FLibraryFile;
#define SDL_FN(name) \
  FApi.name = reinterpret_cast<decltype(FApi.name)>(LoadFunction(file, FHandle, #name, false));
#include "sdl_api.def"
#undef SDL_FN
  FApi.SDL_GetVersion(&FVersion);
}

bool TSDLLoader::Load(const std::string& folder, const std::string& fileName) {
  const std::string fullPath = IncludeTrailingPathDelimiter(folder) + fileName;
  // Asking again for the file already held succeeds without taking the lock or touching the
  // registry.
  if (FLoaded && FLibraryFile == fullPath) return true;

  TSdlRegistry& registry = SdlRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  std::string error;
  void* handle = LoadLibraryFrom(folder, fileName, error);
  if (!handle) {
    UnloadHoldingRegistry();  // a failed load leaves the loader empty
    FLastError = StrFormat("Load library %s error: %s", fullPath.c_str(), error.c_str());
    return false;
  }
  const std::string key = RegistryKeyOf(handle);
  // The loader's own key passes, so opening its current file under another name only replaces the
  // handle.
  if (key != FRegistryKey && registry.Files.count(key)) {
    FreeLibrary(handle);
    FLastError = StrFormat("%s alreay loaded in another instance.", fullPath.c_str());
    return false;
  }
  UnloadHoldingRegistry();
  FHandle = handle;
  FLibraryFile = fullPath;
  try {
    Bind();
    FLoaded = true;
  } catch (const EFFError& e) {
    FLastError = e.what();
  }
  if (!FLoaded) {
    UnloadHoldingRegistry();
    return false;
  }
  FRegistryKey = key;
  registry.Files.insert(key);
  return true;
}

void TSDLLoader::Unload() {
  std::lock_guard<std::mutex> guard(SdlRegistry().Lock);
  UnloadHoldingRegistry();
}

void TSDLLoader::UnloadHoldingRegistry() {
  TSdlRegistry& registry = SdlRegistry();
  FVersion = SDL_version{0, 0, 0};
  if (FLoaded && FApi.SDL_Quit) FApi.SDL_Quit();
  FLoaded = false;
  // The pointers are cleared before the file is freed, so none outlives the code it points into.
  FApi = TSdlApi{};
  FreeLibrary(FHandle);
  FHandle = nullptr;
  if (!FRegistryKey.empty()) registry.Files.erase(FRegistryKey);
  FRegistryKey.clear();
  FLibraryFile.clear();
}
