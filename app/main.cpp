// The converter application's entry point.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "AppContext.h"
#include "AppIdentity.h"
#include "CloseOnSignal.h"
#include "FFLoad.h"
#include "InstallLayout.h"
#include "PlatformServices.h"
#include "PreviewerForm.h"
#include "QtSyncCall.h"
#include "U_Main.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // After the application object, which takes the user's locale for every
  // category: numbers in option texts and library messages use the C locale.
  RuntimeInit();
  SetApplicationIdentity();
  if (!InstallQtTranslation())
    qWarning("%s is missing: Qt's own dialogs and buttons stay in English", qPrintable(QtTranslationFile()));
  InstallQtSyncCall(application);
  InstallPreviewWindows();

  const std::unique_ptr<TPlatformServices> services = CreateDesktopServices();
  TAppContext context;
  context.Services = services.get();
  context.ProgramFolder = ShippedFilesFolder(QCoreApplication::applicationDirPath());
  context.UserConfigFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);

  int status;
  {
    TFrm_Main window(context);
    const TCloseOnSignal closeOnSignal(window);
    window.show();
    QStringList files;
    for (const QString& argument : application.arguments().mid(1)) files << QFileInfo(argument).absoluteFilePath();
    // Once the window is on the screen, so that a box about a file that
    // could not be added has its window behind it.
    QTimer::singleShot(0, &window, [&window, files] { window.AddGivenFiles(files); });
    status = application.exec();
  }
  RuntimeShutdown();
  return status;
}
