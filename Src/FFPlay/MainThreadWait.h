#pragma once
// Waiting for the player's threads. On the main thread the wait keeps
// running queued main-thread calls, because the threads waited for may be
// inside one (an event raised through SyncCall).
#include <functional>

// True when done() became true, false when the time (ms, < 0 = none) passed.
bool WaitPumping(const std::function<bool()>& done, int timeoutMs = -1);
