#include "QtSyncCall.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "SyncCall.h"

void InstallQtSyncCall(QCoreApplication& application) {
  SetMainThread();
  QCoreApplication* target = &application;
  // The waker runs on the queuing thread; the queued functor runs on the
  // application's thread, also inside a nested loop such as a message box.
  SetMainThreadWaker([target] {
    QMetaObject::invokeMethod(target, [] { ProcessSyncCalls(); }, Qt::QueuedConnection);
  });
  // Components outliving the application object fall back to being drained
  // by their own waits.
  QObject::connect(&application, &QObject::destroyed, [] { SetMainThreadWaker(nullptr); });
}
