/*
 * Shows a modal box that counts down once a second and accepts itself when the count reaches zero;
 * the cancel button rejects it instead. Each timer tick lowers the count and rewrites the label,
 * and the box's finished signal stops the timer. RunPowerOffCountdown runs the box and turns the
 * outcome into true for a power-off and false for a cancel.
 */
#include "PowerOffCountdown.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

TPowerOffCountdown::TPowerOffCountdown(const QString& summary, int seconds, QWidget* parent)
    : QDialog(parent), FSummary(summary), FSecondsLeft(std::max(seconds, 0)) {
  setObjectName("PowerOffCountdown");
  // The title of the window it belongs to, as every box of the program has.
  if (parent) setWindowTitle(parent->window()->windowTitle());
  lblText = new QLabel(this);
  lblText->setObjectName("lblPowerOffCountdown");
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消关机"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnCancelPowerOff");
  // Enter presses cancel, so a key press never hastens the power-off.
  cancel->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblText);
  layout->addWidget(buttons);
  FTicker.setInterval(1000);
  connect(&FTicker, &QTimer::timeout, this, &TPowerOffCountdown::Tick);
  // After a cancel, no later tick can still reach accept().
  connect(this, &QDialog::finished, &FTicker, &QTimer::stop);
  // The first timeout only comes a second after start, so the starting count is shown here.
  ShowSecondsLeft();
  FTicker.start();
}

void TPowerOffCountdown::Tick() {
  if (FSecondsLeft > 0) --FSecondsLeft;
  ShowSecondsLeft();
  if (FSecondsLeft == 0) accept();
}

void TPowerOffCountdown::ShowSecondsLeft() {
  const QString countdown = QStringLiteral("%1 秒后关机…").arg(FSecondsLeft);
  lblText->setText(FSummary.isEmpty() ? countdown : FSummary + "\n\n" + countdown);
}

bool RunPowerOffCountdown(QWidget* parent, const QString& summary, int seconds) {
  TPowerOffCountdown box(summary, seconds, parent);
  return box.exec() == QDialog::Accepted;
}
