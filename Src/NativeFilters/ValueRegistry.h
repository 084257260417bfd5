#pragma once
// The live variables the application lets the colour filters read while a
// graph runs (the preview sliders). Graph text is untrusted: it may come
// from a user's filter option or a preset file, so it can only name a
// variable that the application registered here, never a raw memory
// location. A registered variable is named by its handle or, for texts
// written for older builds, by its address in decimal; both are looked up
// here and anything else is refused.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

// Handles are small positive numbers. User-space addresses on this platform
// never lie below 64 KiB (the kernel refuses to map there), so a number in
// graph text below that is a handle and one above is an address, without
// ambiguity.
using TNativeValueHandle = int64_t;
inline constexpr int64_t NativeValueHandleLimit = 65536;

class TNativeValueRegistry {
public:
  TNativeValueRegistry() = default;
  TNativeValueRegistry(const TNativeValueRegistry&) = delete;
  TNativeValueRegistry& operator=(const TNativeValueRegistry&) = delete;

  // Makes the variable nameable in graph text and returns its handle: the
  // lowest free one, so handles stay below the address range. Registering a
  // variable again returns its handle and needs one more Unregister. Raises
  // EFFError when every handle is taken.
  TNativeValueHandle Register(std::atomic<int32_t>& value);
  // Drops one registration of the variable; unknown variables are ignored.
  // A graph expanded with the variable keeps reading it, so the variable
  // must outlive every graph that names it.
  void Unregister(std::atomic<int32_t>& value);
  // The variable named by a handle or an address, or nullptr.
  std::atomic<int32_t>* Find(int64_t handleOrAddress) const;

private:
  struct TEntry {
    std::atomic<int32_t>* Value;
    TNativeValueHandle Handle;
    int Count;
  };
  mutable std::mutex FLock;
  std::map<TNativeValueHandle, std::atomic<int32_t>*> FByHandle;
  std::map<uintptr_t, TEntry> FByAddress;
};

// The process-wide registry the filters resolve their arguments in.
TNativeValueRegistry& NativeValueRegistry();

// Keeps a variable registered for its own lifetime; declare it right after
// the variable so the registration ends before the variable does.
class TNativeValueRegistration {
public:
  explicit TNativeValueRegistration(std::atomic<int32_t>& value,
                                    TNativeValueRegistry& registry = NativeValueRegistry())
      : FRegistry(registry), FValue(value), FHandle(registry.Register(value)) {}
  ~TNativeValueRegistration() { FRegistry.Unregister(FValue); }
  TNativeValueRegistration(const TNativeValueRegistration&) = delete;
  TNativeValueRegistration& operator=(const TNativeValueRegistration&) = delete;

  // The number to write into graph text for this variable.
  TNativeValueHandle Handle() const { return FHandle; }

private:
  TNativeValueRegistry& FRegistry;
  std::atomic<int32_t>& FValue;
  TNativeValueHandle FHandle;
};
