#pragma once
// Ctrl+C (SIGINT) and SIGTERM for the commands that convert: while the
// object lives, the handler runs instead of the default end of the process.
// The handler resets itself, so that a second signal still ends the program
// when finishing the outputs hangs. A handler may only touch lock-free
// atomics.
#include <signal.h>

class TStopSignals {
public:
  explicit TStopSignals(void (*handler)(int));
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};
