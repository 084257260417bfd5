/*
 * Keeps two maps under one mutex, handle to variable and address to entry, so graph text can name
 * only registered variables. Register reuses a known address's handle or takes the lowest free
 * one. Unregister frees both entries once the count reaches zero. Find reads numbers below the
 * limit as handles and larger ones as addresses.
 */
#include "NativeFilters/ValueRegistry.h"

#include "MyUtils.h"

TNativeValueHandle TNativeValueRegistry::Register(std::atomic<int32_t>& value) {
  std::lock_guard<std::mutex> guard(FLock);
  const uintptr_t address = reinterpret_cast<uintptr_t>(&value);
  auto known = FByAddress.find(address);
  if (known != FByAddress.end()) {
    ++known->second.Count;
    return known->second.Handle;
  }
  // Lowest free handle: the map is ordered, so the first gap is it.
  TNativeValueHandle handle = 1;
  // With handles 1, 2 and 4 in use, the loop stops at 4 and gives 3.
  for (const auto& [used, _] : FByHandle) {
    if (used != handle) break;
    ++handle;
  }
  if (handle >= NativeValueHandleLimit) throw EFFError("Too many live filter values registered.");
  FByHandle.emplace(handle, &value);
  FByAddress.emplace(address, TEntry{&value, handle, 1});
  return handle;
}

void TNativeValueRegistry::Unregister(std::atomic<int32_t>& value) {
  std::lock_guard<std::mutex> guard(FLock);
  auto known = FByAddress.find(reinterpret_cast<uintptr_t>(&value));
  if (known == FByAddress.end()) return;
  if (--known->second.Count > 0) return;
  FByHandle.erase(known->second.Handle);
  FByAddress.erase(known);
}

std::atomic<int32_t>* TNativeValueRegistry::Find(int64_t handleOrAddress) const {
  std::lock_guard<std::mutex> guard(FLock);
  // Zero and negatives never reach the address map.
  if (handleOrAddress <= 0) return nullptr;
  if (handleOrAddress < NativeValueHandleLimit) {
    auto known = FByHandle.find(handleOrAddress);
    return known == FByHandle.end() ? nullptr : known->second;
  }
  auto known = FByAddress.find(static_cast<uintptr_t>(handleOrAddress));
  return known == FByAddress.end() ? nullptr : known->second.Value;
}

TNativeValueRegistry& NativeValueRegistry() {
  // A function-local static is initialised once, even with concurrent first calls.
  static TNativeValueRegistry registry;
  return registry;
}
