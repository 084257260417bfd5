/*
 * Installs one handler for SIGINT and SIGTERM, keeping each previous action, which the destructor
 * puts back.
 */
#include "StopSignals.h"

TStopSignals::TStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, &FOldInt);
  sigaction(SIGTERM, &action, &FOldTerm);
}

TStopSignals::~TStopSignals() {
  sigaction(SIGINT, &FOldInt, nullptr);
  sigaction(SIGTERM, &FOldTerm, nullptr);
}
