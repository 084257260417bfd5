// The box before an unattended power-off: it counts down by itself and
// powers off at zero, and "取消关机" keeps the machine on.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "PowerOffCountdown.h"

class PowerOffCountdownTest : public QObject {
  Q_OBJECT
private slots:
  void countsDownAndEndsByItself() {
    // Two seconds to count. The label is the given text, a blank line, then the seconds left.
    TPowerOffCountdown box(QStringLiteral("转换结束：成功 1 个，失败 1 个。"), 2);
    auto* text = box.findChild<QLabel*>("lblPowerOffCountdown");
    QVERIFY(text);
    QCOMPARE(text->text(), QStringLiteral("转换结束：成功 1 个，失败 1 个。\n\n2 秒后关机…"));
    QStringList seen;
    QTimer watch;
    // The label is sampled every 20 ms, and each new text is kept once, because the "1 秒" text
    // only shows for about a second while exec runs.
    connect(&watch, &QTimer::timeout, this, [&] {
      if (seen.isEmpty() || seen.last() != text->text()) seen << text->text();
    });
    watch.start(20);
    // With no click, exec ends as accepted once the count reaches zero.
    QCOMPARE(box.exec(), int(QDialog::Accepted));
    QCOMPARE(box.SecondsLeft(), 0);
    QVERIFY2(seen.contains(QStringLiteral("转换结束：成功 1 个，失败 1 个。\n\n1 秒后关机…")), qPrintable(seen.join('|')));
  }

  void cancelKeepsTheMachineOn() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("视频转换"));
    bool ranOut = true;
    // A zero-time shot runs once the countdown's own event loop is running. It finds the box as a
    // child of the window, checks that the box took the window's title, and presses cancel.
    QTimer::singleShot(0, this, [&] {
      auto* box = window.findChild<TPowerOffCountdown*>("PowerOffCountdown");
      QVERIFY(box);
      QCOMPARE(box->windowTitle(), QStringLiteral("视频转换"));
      auto* cancel = box->findChild<QPushButton*>("btnCancelPowerOff");
      QVERIFY(cancel);
      QCOMPARE(cancel->text(), QStringLiteral("取消关机"));
      cancel->click();
    });
    // A false result means the countdown was cancelled and not run out.
    ranOut = RunPowerOffCountdown(&window, QString(), 60);
    QVERIFY(!ranOut);
  }
};

QTEST_MAIN(PowerOffCountdownTest)
#include "PowerOffCountdownTest.moc"
