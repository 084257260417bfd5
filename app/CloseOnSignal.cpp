#include "CloseOnSignal.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>
#include <QWidget>

namespace {

// The handler may only write to a descriptor: the window is closed in the
// event loop, which reads the other end.
int GSignalPipe[2] = {-1, -1};

void WriteSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(GSignalPipe[0], &byte, 1);
  errno = saved;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TCloseOnSignal::TCloseOnSignal(QWidget& window) {
  // Without the pair the signals keep their default: ending the process.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GSignalPipe) != 0) return;
  FNotifier = new QSocketNotifier(GSignalPipe[1], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [&window] {
    char byte;
    [[maybe_unused]] const ssize_t read = ::read(GSignalPipe[1], &byte, 1);
    window.close();
  });
  SetHandler(WriteSignal);
}

TCloseOnSignal::~TCloseOnSignal() {
  if (!FNotifier) return;
  SetHandler(SIG_DFL);
  close(GSignalPipe[0]);
  close(GSignalPipe[1]);
  GSignalPipe[0] = GSignalPipe[1] = -1;
}
