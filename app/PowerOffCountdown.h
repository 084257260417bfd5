#pragma once
// The box before a batch left to run unattended powers the machine off: it
// says how the batch ended, counts down the seconds ("60 秒后关机…") and
// closes by itself at zero, unless someone at the machine presses
// "取消关机". Nobody needs to be there for the power-off to happen, and
// whoever is there can still keep the machine on.
#include <QDialog>
#include <QTimer>

class QLabel;

class TPowerOffCountdown : public QDialog {
  Q_OBJECT
public:
  TPowerOffCountdown(const QString& summary, int seconds, QWidget* parent = nullptr);

  int SecondsLeft() const { return FSecondsLeft; }

private:
  void Tick();
  void ShowSecondsLeft();

  QString FSummary;
  int FSecondsLeft;
  QTimer FTicker;
  QLabel* lblText = nullptr;
};

// Shows the box modally; true when the time ran out (power off), false when
// it was cancelled.
bool RunPowerOffCountdown(QWidget* parent, const QString& summary, int seconds);
