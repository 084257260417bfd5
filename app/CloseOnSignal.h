#pragma once
// SIGTERM (a session that logs out, a service manager) and SIGINT (Ctrl+C in
// the terminal that started the program) close the main window as its close
// button does, so that its settings are written and a running batch is
// asked about, instead of the process ending on the spot.
#include <QObject>

class QSocketNotifier;
class QWidget;

class TCloseOnSignal : public QObject {
public:
  // Until it is destroyed, the signals close the window.
  explicit TCloseOnSignal(QWidget& window);
  ~TCloseOnSignal() override;
  TCloseOnSignal(const TCloseOnSignal&) = delete;
  TCloseOnSignal& operator=(const TCloseOnSignal&) = delete;

private:
  QSocketNotifier* FNotifier = nullptr;
};
