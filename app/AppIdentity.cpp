#include "AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

void SetApplicationIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("vconv"));
  // Lets a Wayland compositor find the entry's icon and name for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("vconv-gui"));
}

QString QtTranslationFile() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_zh_CN.qm"));
}

bool InstallQtTranslation() {
  // Owned by the application: Qt reads the catalogue for as long as there
  // are texts to translate.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QtTranslationFile()) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}
