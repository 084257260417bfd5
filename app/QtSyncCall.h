#pragma once
// Drives the components' main-thread dispatcher from Qt's event loop: a call
// queued by a worker wakes the loop, which runs every queued call.
class QCoreApplication;

// Call once, on the GUI thread, after the application object exists.
void InstallQtSyncCall(QCoreApplication& application);
