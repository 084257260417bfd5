#pragma once
// The main-thread dispatcher. Components raise their main-thread events with
// SyncCall: on the main thread the method runs at once; from any other thread
// it is queued, the host is woken, and the caller waits until the main thread
// has run it. The host drives the queue (Qt's event loop, or a simple pump),
// and every wait of the main thread on a worker keeps draining it, otherwise a
// worker inside SyncCall and the waiting main thread would block each other.
#include <functional>

// Makes the calling thread the main thread (hosts call it at start-up).
void SetMainThread();
bool IsMainThread();

// Installed by the host: called from the queuing thread after a call has been
// queued, to make the main thread run ProcessSyncCalls soon. May be empty for
// hosts that poll.
void SetMainThreadWaker(std::function<void()> waker);

// Runs the method in the main thread and waits for it. An exception thrown by
// the method is rethrown in the calling thread.
void SyncCall(const std::function<void()>& method);

// Main thread: runs every queued call. Returns how many ran.
int ProcessSyncCalls();

// Main thread: waits until done() is true or the time-out (ms, < 0 = none)
// passes, running queued calls meanwhile. Returns done().
bool WaitWhileProcessing(const std::function<bool()>& done, int timeoutMs = -1);
