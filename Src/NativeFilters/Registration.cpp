#include <atomic>

#include "FFLog.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"

namespace {

std::atomic<bool> EqRegistered{false};
std::atomic<bool> HueRegistered{false};

// The names become usable once every built-in they are rewritten into is
// present; a library built without one of them gets the old failure.
bool Register(std::atomic<bool>& flag, std::initializer_list<const char*> builtins, bool quiet) {
  bool present = lav::avfilter_get_by_name != nullptr;
  for (const char* name : builtins)
    if (present && !lav::avfilter_get_by_name(name)) present = false;
  if (present) {
    flag = true;
    return true;
  }
  if (!quiet) throw EFFError("Failed to register video filter. It requires several private APIs of ffmpeg libraries.");
  return false;
}

}  // namespace

bool RegisterNativeEq(bool quiet) { return Register(EqRegistered, {"format", "lutyuv"}, quiet); }

bool RegisterNativeHue(bool quiet) { return Register(HueRegistered, {"format", "hue", "geq"}, quiet); }

bool RegisterColourFilters() {
  const bool eq = RegisterNativeEq(true);
  const bool hue = RegisterNativeHue(true);
  if (eq && hue) return true;
  GlobalLogger().Log(nullptr, llWarning, "Failed to register video filter. It requires several private APIs of ffmpeg libraries.");
  return false;
}

bool NativeEqRegistered() { return EqRegistered; }

bool NativeHueRegistered() { return HueRegistered; }
