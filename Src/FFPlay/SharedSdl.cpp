#include "FFPlay/SharedSdl.h"

#include <mutex>

namespace {

struct TSharedSdl {
  // The loaders' file registry has to outlive the shared loader, whose
  // destruction at exit unloads SDL through it: made first, it goes last.
  TSharedSdl() { TSDLLoader().Unload(); }
  std::mutex Lock;
  TSDLLoader Loader;
};

TSharedSdl& Shared() {
  static TSharedSdl shared;
  return shared;
}

// Linux has no "dsound" or "waveout"; the two named drivers map onto the
// usual servers. Empty: let SDL (or SDL_AUDIODRIVER) choose.
const char* AudioDriverName(TAudioDriver driver) {
  switch (driver) {
    case adDirectSound: return "pulseaudio";
    case adWaveOut: return "alsa";
    default: return "";
  }
}

}  // namespace

const TSdlApi* AcquireSharedSdl(const std::string& folder, const std::string& fileName, std::string& error) {
  TSharedSdl& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  if (!shared.Loader.Loaded() && !shared.Loader.Load(folder, fileName)) {
    error = shared.Loader.LastError();
    return nullptr;
  }
  return &shared.Loader.Api();
}

bool SharedSdlLoaded() {
  TSharedSdl& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  return shared.Loader.Loaded();
}

bool StartSdlAudio(const TSdlApi& api, TAudioDriver driver, std::string& error) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  if (!api.SDL_WasInit(SDL_INIT_AUDIO)) {
    // SDL would turn SIGINT and SIGTERM into quit events of its own.
    api.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A normal-priority hint yields to SDL_AUDIODRIVER in the environment.
    if (*AudioDriverName(driver)) api.SDL_SetHint(SDL_HINT_AUDIODRIVER, AudioDriverName(driver));
  }
  if (api.SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    error = api.SDL_GetError();
    return false;
  }
  return true;
}

void StopSdlAudio(const TSdlApi& api) {
  std::lock_guard<std::mutex> guard(Shared().Lock);
  api.SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
