// The converter application's entry point.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "AppContext.h"
#include "AppIdentity.h"
#include "CloseOnSignal.h"
#include "FFLoad.h"
#include "InstallLayout.h"
#include "PlatformServices.h"
#include "PreviewerForm.h"
#include "QtSyncCall.h"
#include "U_Main.h"

namespace {

// What the program answers without a window, before Qt looks for a display
// it would otherwise fail on with its own message: --help and --version on
// standard output, and where to turn without a display. None when the
// window is to open.
std::optional<int> AnswerWithoutWindow(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::printf("Usage: vconv-gui [FILE...]\n"
                  "Opens the converter window, with the FILEs in its list.\n"
                  "  --help     shows this help\n"
                  "  --version  shows the version\n"
                  "The command-line converter is vconv (vconv --help).\n");
      return 0;
    }
    if (arg == "--version") {
      std::printf("vconv-gui %s\n", VCONV_VERSION);
      return 0;
    }
  }
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "vconv-gui: the converter window needs a display and neither DISPLAY nor WAYLAND_DISPLAY "
                 "is set; without one, convert with the command-line converter vconv.\n");
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> status = AnswerWithoutWindow(argc, argv)) return *status;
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
