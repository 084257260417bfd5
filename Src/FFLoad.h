#pragma once
// The process-wide loader of the media libraries. Each library is found in
// the library folder first, then by the system's search; every entry point is
// bound into the lav:: pointers, all or nothing per requested set.
#include <string>
#include <vector>

#include "LibraryKinds.h"

class TFFLoader {
public:
  TFFLoader();
  ~TFFLoader();
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  // The folder that holds the media libraries; components set it right
  // before each LoadLibs call.
  void SetLibraryPath(const std::string& folder) { FLibraryPath = folder; }
  const std::string& LibraryPath() const { return FLibraryPath; }
  // The text of the most recent load failure (never cleared).
  const std::string& LastError() const { return FLastError; }

  bool LoadLibs(TLibraryKinds kinds);
  bool LibsLoaded(TLibraryKinds kinds) const;
  // Raises EFFError "Library %s not loaded." for the first missing library.
  void CheckLibs(TLibraryKinds kinds) const;
  void UnloadLibs(TLibraryKinds kinds);

  bool LoadLib(TLibraryKind kind);
  bool LibLoaded(TLibraryKind kind) const;
  void UnloadLib(TLibraryKind kind);
  static std::string LibFileName(TLibraryKind kind);
  static const char* LibBaseName(TLibraryKind kind);
  // The real path of the loaded file, "" when not loaded.
  std::string LoadedFile(TLibraryKind kind) const;
  // "major.minor.micro" as the loaded library reports it, "" when not loaded.
  std::string LoadedVersion(TLibraryKind kind) const;

  // While true, the logger's library callback is installed whenever avutil
  // is bound.
  bool HookLog() const { return FHookLog; }
  void SetHookLog(bool value) { FHookLog = value; }
  bool Finalizing() const { return FFinalizing; }
  bool UnicodeProtocolRegistered() const { return FUnicodeProtocolRegistered; }

  // Start of shutdown: restores the library's own log callback and unloads all.
  void Finalize();

private:
  struct TLibraryStatus {
    void* Handle = nullptr;
    bool Bound = false;
    std::string File;  // what was handed to the dynamic loader: folder copy or bare name
    // Folder copies of this library's dependencies, opened by absolute path
    // before the library itself so the loader binds them by SONAME.
    std::vector<void*> Preloaded;
  };

  void Bind(TLibraryKind kind, const std::string& file, void* handle);
  void Unbind(TLibraryKind kind);
  void RunFollowUp(TLibraryKind kind);
  void PreloadDependencies(TLibraryKind kind, const std::string& folder);

  std::string FLibraryPath;
  std::string FLastError;
  bool FHookLog = true;
  bool FFinalizing = false;
  bool FUnicodeProtocolRegistered = false;
  TLibraryStatus FStatus[LibraryKindCount];
};

// The single loader of the process.
TFFLoader& FFLoader();

// The load operation of every component that loads libraries: the folder
// becomes the loader's folder and the set is loaded; on failure the loader's
// text goes into the component's lastErrMsg.
bool LoadComponentLibs(const std::string& folder, TLibraryKinds kinds, std::string& lastErrMsg);

// Hosts call these from main(): start-up (main thread, C numeric locale) and
// shutdown (unloads the libraries after every component has stopped).
void RuntimeInit();
void RuntimeShutdown();
