#include "FFLoad.h"

#include <cstdlib>

#include <gnu/libc-version.h>

#include <clocale>

#include "FFLog.h"
#include "LavApi.h"
#include "MyUtils.h"
#include "SyncCall.h"
#include "UnicodeProtocol.h"

#if defined(__SANITIZE_ADDRESS__)
// The H.265 encoder leaves a block of its own behind at each close, which
// the leak check at exit would blame on whichever program loaded it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

struct TLibraryItem {
  TLibraryKind Kind;
  const char* Name;        // base name, as in "Library %s not loaded."
  bool SystemLibrary;      // never looked for in the library folder
  int Version;             // major version; negative: the file name has none
  const char* FixedFile;   // a file name that does not follow the lib<base>.so.<major> form
};

const TLibraryItem LibraryItems[LibraryKindCount] = {
    {lkAVCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, nullptr},
    {lkAVDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, nullptr},
    {lkAVFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, nullptr},
    {lkAVFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, nullptr},
    {lkAVUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, nullptr},
    {lkSwResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, nullptr},
    {lkSwScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, nullptr},
    {lkMSVCRT, "msvcrt", true, -1, "libc.so.6"},
};

// Dependency order of the media libraries, deepest first. A library's folder
// copies of everything before it are opened first, so that the dynamic loader
// binds its DT_NEEDED entries to them (it reuses a loaded object whose SONAME
// matches) instead of pulling the system copies in beside them.
const TLibraryKind DependencyOrder[] = {lkAVUtil, lkSwResample, lkSwScale, lkAVCodec,
                                        lkAVFormat, lkAVFilter, lkAVDevice};

// Per-library start-up call after binding.
void StartLibrary(TLibraryKind kind) {
  switch (kind) {
    case lkAVDevice: lav::avdevice_register_all(); break;
    case lkAVFormat: lav::avformat_network_init(); break;
    // The AV1 encoder writes its set-up report to the terminal by itself,
    // a dozen lines per file; errors only, unless the user asked for more.
    case lkAVCodec: setenv("SVT_LOG", "1", 0); break;
    default: break;
  }
}

std::string VersionText(unsigned v) {
  return StrFormat("%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace

TFFLoader::TFFLoader() = default;

TFFLoader::~TFFLoader() { Finalize(); }

std::string TFFLoader::LibFileName(TLibraryKind kind) {
  const TLibraryItem& item = LibraryItems[kind];
  if (item.FixedFile) return item.FixedFile;
  std::string name = std::string("lib") + item.Name + ".so";
  if (item.Version >= 0) name += "." + std::to_string(item.Version);
  return name;
}

const char* TFFLoader::LibBaseName(TLibraryKind kind) { return LibraryItems[kind].Name; }

bool TFFLoader::LibLoaded(TLibraryKind kind) const {
  return FStatus[kind].Handle != nullptr && FStatus[kind].Bound;
}

void TFFLoader::PreloadDependencies(TLibraryKind kind, const std::string& folder) {
  if (folder.empty()) return;
  for (TLibraryKind dependency : DependencyOrder) {
    if (dependency == kind) break;
    const std::string path = folder + LibFileName(dependency);
    if (!FileExists(path)) continue;
    std::string ignored;  // a broken copy surfaces when its own kind is loaded
    if (void* handle = LoadLibraryFrom(std::string(), path, ignored))
      FStatus[kind].Preloaded.push_back(handle);
  }
}

bool TFFLoader::LoadLib(TLibraryKind kind) {
  TLibraryStatus& status = FStatus[kind];
  const TLibraryItem& item = LibraryItems[kind];
  if (!status.Handle) {
    const std::string fileName = LibFileName(kind);
    const std::string folder =
        (!FLibraryPath.empty() && !item.SystemLibrary) ? IncludeTrailingPathDelimiter(FLibraryPath) : std::string();
    if (!item.SystemLibrary) PreloadDependencies(kind, folder);
    std::string error;
    status.Handle = LoadLibraryFrom(folder, fileName, error, &status.File);
    if (!status.Handle) {
      FLastError = StrFormat("Load library %s error: %s", (folder + fileName).c_str(), error.c_str());
      for (void* preloaded : status.Preloaded) FreeLibrary(preloaded);
      status.Preloaded.clear();
      return false;
    }
  }
  if (!status.Bound) {
    try {
      Bind(kind, status.File, status.Handle);
      status.Bound = true;
    } catch (const EFFError& e) {
      FLastError = e.what();
    }
  }
  if (!status.Bound) UnloadLib(kind);
  if (status.Bound) RunFollowUp(kind);
  return status.Bound;
}

void TFFLoader::Bind(TLibraryKind kind, const std::string& file, void* handle) {
  try {
    for (const lav::TBinding& binding : lav::Bindings)
      if (binding.Kind == kind) binding.Set(LoadFunction(file, handle, binding.Name, binding.Optional));
  } catch (...) {
    Unbind(kind);
    throw;
  }
  StartLibrary(kind);
}

void TFFLoader::Unbind(TLibraryKind kind) {
  if (kind == lkAVFormat && lav::avformat_network_deinit) lav::avformat_network_deinit();
  for (const lav::TBinding& binding : lav::Bindings)
    if (binding.Kind == kind) binding.Clear();
}

void TFFLoader::RunFollowUp(TLibraryKind kind) {
  switch (kind) {
    case lkAVUtil:
      if (FHookLog) GlobalLogger().InstallLibraryCallback();
      break;
    case lkAVFormat:
      FUnicodeProtocolRegistered = RegisterUnicodeProtocol();
      break;
    default:
      break;
  }
}

void TFFLoader::UnloadLib(TLibraryKind kind) {
  TLibraryStatus& status = FStatus[kind];
  if (status.Bound) {
    if (kind == lkAVUtil && lav::av_log_set_callback && lav::av_log_default_callback)
      lav::av_log_set_callback(lav::av_log_default_callback);
    Unbind(kind);
    status.Bound = false;
  }
  if (status.Handle) {
    FreeLibrary(status.Handle);
    status.Handle = nullptr;
  }
  for (void* preloaded : status.Preloaded) FreeLibrary(preloaded);
  status.Preloaded.clear();
}

bool TFFLoader::LoadLibs(TLibraryKinds kinds) {
  Require(!kinds.Empty(), "Assertion failure", "FFLoad");
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    if (!kinds.Contains(kind)) continue;
    if (!LoadLib(kind)) {
      UnloadLibs(kinds);
      return false;
    }
  }
  return true;
}

bool TFFLoader::LibsLoaded(TLibraryKinds kinds) const {
  Require(!kinds.Empty(), "Assertion failure", "FFLoad");
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(static_cast<TLibraryKind>(k)) && !LibLoaded(static_cast<TLibraryKind>(k))) return false;
  return true;
}

void TFFLoader::CheckLibs(TLibraryKinds kinds) const {
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    if (kinds.Contains(kind) && !LibLoaded(kind))
      throw EFFError(StrFormat("Library %s not loaded.", LibraryItems[kind].Name));
  }
}

void TFFLoader::UnloadLibs(TLibraryKinds kinds) {
  Require(!kinds.Empty(), "Assertion failure", "FFLoad");
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(static_cast<TLibraryKind>(k))) UnloadLib(static_cast<TLibraryKind>(k));
}

std::string TFFLoader::LoadedFile(TLibraryKind kind) const {
  return LibLoaded(kind) ? LoadedLibraryPath(FStatus[kind].Handle) : std::string();
}

std::string TFFLoader::LoadedVersion(TLibraryKind kind) const {
  if (!LibLoaded(kind)) return std::string();
  switch (kind) {
    case lkAVCodec: return VersionText(lav::avcodec_version());
    case lkAVDevice: return VersionText(lav::avdevice_version());
    case lkAVFilter: return VersionText(lav::avfilter_version());
    case lkAVFormat: return VersionText(lav::avformat_version());
    case lkAVUtil: return VersionText(lav::avutil_version());
    case lkSwResample: return VersionText(lav::swresample_version());
    case lkSwScale: return VersionText(lav::swscale_version());
    case lkMSVCRT: return gnu_get_libc_version();
  }
  return std::string();
}

void TFFLoader::Finalize() {
  if (FFinalizing) return;
  FFinalizing = true;
  UnloadLibs(AllLibraries);
}

TFFLoader& FFLoader() {
  static TFFLoader instance;
  return instance;
}

bool LoadComponentLibs(const std::string& folder, TLibraryKinds kinds, std::string& lastErrMsg) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  if (loader.LoadLibs(kinds)) return true;
  lastErrMsg = loader.LastError();
  return false;
}

void RuntimeInit() {
  // Numbers in texts and in the libraries' own option parsing use the C locale.
  setlocale(LC_NUMERIC, "C");
  SetMainThread();
  FFLoader();
}

void RuntimeShutdown() {
  FFLoader().Finalize();
}
