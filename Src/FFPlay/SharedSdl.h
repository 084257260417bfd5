#pragma once
// One SDL library serves every player of the process. A second copy of the
// library would be a second SDL with its own globals and connections, so
// every player binds to the same one; SDL counts the starts of its audio
// subsystem itself, so players start and stop it independently.
#include <string>

#include "FFPlay/PlayerTypes.h"
#include "libsdl.h"

// Loads the library on the first call (from the folder, else the system's
// search); later calls return the same entry points whatever they name.
const TSdlApi* AcquireSharedSdl(const std::string& folder, const std::string& fileName, std::string& error);
bool SharedSdlLoaded();

// Starts the audio subsystem for one playback; false with SDL's text.
// The driver choice only acts on the first start in the process.
bool StartSdlAudio(const TSdlApi& api, TAudioDriver driver, std::string& error);
void StopSdlAudio(const TSdlApi& api);
