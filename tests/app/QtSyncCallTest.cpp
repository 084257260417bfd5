// Components' main-thread events reach the GUI thread through Qt's loop.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "QtSyncCall.h"
#include "SyncCall.h"

class QtSyncCallTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { InstallQtSyncCall(*QCoreApplication::instance()); }

  // A worker's call runs on the GUI thread while the loop runs, and the
  // worker goes on only after it ran.
  void workerCallRunsOnTheGuiThread() {
    std::atomic<bool> ranOnGui = false;
    std::atomic<bool> workerDone = false;
    std::thread worker([&] {
      SyncCall([&] { ranOnGui = QThread::currentThread() == QCoreApplication::instance()->thread(); });
      workerDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(workerDone.load(), 10000);
    worker.join();
    QVERIFY(ranOnGui.load());
  }

  // A call waiting while the GUI thread sits in a nested loop (a modal box)
  // is still served.
  void nestedLoopServesCalls() {
    std::atomic<int> calls = 0;
    std::thread worker([&] {
      for (int i = 0; i < 5; ++i)
        SyncCall([&] { ++calls; });
    });
    QEventLoop nested;
    QTimer::singleShot(0, [&] {
      while (calls < 5)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      nested.quit();
    });
    nested.exec();
    worker.join();
    QCOMPARE(calls.load(), 5);
  }

  // An exception thrown by the call comes back to the worker.
  void exceptionReachesTheWorker() {
    std::atomic<bool> caught = false;
    std::atomic<bool> workerDone = false;
    std::thread worker([&] {
      try {
        SyncCall([] { throw std::runtime_error("handler failed"); });
      } catch (const std::runtime_error&) {
        caught = true;
      }
      workerDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(workerDone.load(), 10000);
    worker.join();
    QVERIFY(caught.load());
  }
};

QTEST_MAIN(QtSyncCallTest)
#include "QtSyncCallTest.moc"
