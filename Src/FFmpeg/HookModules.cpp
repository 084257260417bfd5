// "vhook" modules: shared objects that process every decoded picture of a
// conversion. They are trusted native code: loading one runs its
// constructors in this process with the user's rights. Loaded once per
// process and file, never unloaded (a module may keep pointers into its
// argument texts, which stay allocated as well).
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

constexpr int MaxHookArguments = 63;

// The argument texts of every configured module and the libraries by
// canonical file name, for the life of the process.
struct TModuleCache {
  struct TArguments {
    AVMemoryPtr<char> Text;
    char* Argv[MaxHookArguments + 1] = {};
  };
  std::mutex Lock;
  std::map<std::string, void*> Libraries;
  std::list<TArguments> Arguments;
};

TModuleCache& ModuleCache() {
  static TModuleCache* cache = new TModuleCache;  // modules may run until the very end
  return *cache;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The file a bare module name stands for: beside the program, then in the
// current folder; empty when neither exists (the dynamic loader searches).
std::string LocateModule(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const std::string& candidate : {ProgramFolder() + name, "./" + name})
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  return std::string();
}

// The library's handle, loaded on first use; nullptr with the loader's
// error text when it cannot be loaded.
void* LoadModuleLibrary(const std::string& name, std::string& resolvedPath, std::string& error) {
  const std::string located = LocateModule(name);
  std::string key = located.empty() ? std::string() : CanonicalPath(located);
  TModuleCache& cache = ModuleCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  if (!key.empty()) {
    auto it = cache.Libraries.find(key);
    if (it != cache.Libraries.end()) {
      resolvedPath = key;
      return it->second;
    }
  }
  ::dlerror();
  void* handle = ::dlopen(located.empty() ? name.c_str() : located.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    error = text ? text : "dlopen failed";
    return nullptr;
  }
  if (key.empty()) {
    // Found by the loader's own search: its map names the file.
    const char* mapped = nullptr;
    struct link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) mapped = map->l_name;
    key = mapped && *mapped ? CanonicalPath(mapped) : name;
    if (key.empty()) key = name;
  }
  resolvedPath = key;
  // dlopen counts its own references; the cache keeps one per file.
  auto [it, added] = cache.Libraries.emplace(key, handle);
  if (!added) ::dlclose(handle);
  return it->second;
}

}  // namespace

int THookStage::AddModule(int argc, char** argv) {
  if (argc <= 0) return -2;
  std::string resolved;
  std::string error;
  void* library = LoadModuleLibrary(argv[0], resolved, error);
  if (!library) {
    lav::av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
    return -1;
  }
  GlobalLogger().LogFmt(FTask, llInfo, "Video hook module %s loaded from %s", argv[0], resolved.c_str());
  THookModule module;
  module.Configure = reinterpret_cast<HookConfigure>(::dlsym(library, "Configure"));
  module.Process = reinterpret_cast<HookProcess>(::dlsym(library, "Process"));
  module.Release = reinterpret_cast<HookRelease>(::dlsym(library, "Release"));
  if (!module.Process) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", argv[0]);
    return -2;
  }
  if (!module.Configure && argc > 1) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", argv[0]);
    return -2;
  }
  if (module.Configure && module.Configure(&module.Context, argc, argv, nullptr) != 0) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", argv[0]);
    return AVERROR(EINVAL);
  }
  FModules.push_back(module);
  FModulesLoaded = true;
  return 0;
}

void THookStage::Release() {
  std::vector<THookModule> modules;
  modules.swap(FModules);
  for (const THookModule& module : modules)
    if (module.Release) module.Release(module.Context);
  FInputBuffer.reset();
  FInputBufferSize = 0;
  FOutputBuffer.reset();
  FOutputBufferSize = 0;
  FInputView.reset();
  FOutputView.reset();
}

TOptResult TCustomFFmpeg::OptVideoHook(TOptContext*, const std::string&, const std::string& arg) {
  TModuleCache& cache = ModuleCache();
  TModuleCache::TArguments* arguments;
  {
    std::lock_guard<std::mutex> guard(cache.Lock);
    arguments = &cache.Arguments.emplace_back();
  }
  arguments->Text.reset(lav::av_strdup(arg.c_str()));
  if (!arguments->Text) RaiseTaskError("Failed to add video hook function: " + arg);
  const char* separators = std::strchr(arguments->Text.get(), '|') ? "|" : " ";
  int argc = 0;
  char* state = nullptr;
  for (char* token = ::strtok_r(arguments->Text.get(), separators, &state); token && argc < MaxHookArguments;
       token = ::strtok_r(nullptr, separators, &state))
    arguments->Argv[argc++] = token;
  arguments->Argv[argc] = nullptr;
  if (FHooks.AddModule(argc, arguments->Argv) != 0) RaiseTaskError("Failed to add video hook function: " + arg);
  return 0;
}

TOptResult TCustomFFmpeg::OptVideoHookBitsPixel(TOptContext*, const std::string&, const std::string& arg) {
  std::string reason;
  int bits = 0;
  if (!TextToNumber(arg, bits)) {
    reason = StrFormat("'%s' is not a valid integer value", arg.c_str());
  } else {
    // The converters' setter raises for a depth they do not draw.
    try {
      SetBitsPixel(bits);
      return 0;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  GlobalLogger().Log(this, llError, reason);
  return {AVERROR(EINVAL), reason};
}
