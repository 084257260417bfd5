/*
 * Waits for a condition: on the main thread through WaitWhileProcessing, elsewhere by polling
 * done() every 5 ms until it holds or the deadline passes.
 */
#include "FFPlay/MainThreadWait.h"

#include <chrono>
#include <thread>

#include "SyncCall.h"

bool WaitPumping(const std::function<bool()>& done, int timeoutMs) {
  if (IsMainThread()) return WaitWhileProcessing(done, timeoutMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
