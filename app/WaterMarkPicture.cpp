#include "WaterMarkPicture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "Jobs/WaterMark.h"

namespace {

// Tried rather than read from the folder's mode, which a privileged user
// is not held to.
bool CanWriteIn(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return false;
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vconv-write-XXXXXX")));
  return probe.open();
}

}  // namespace

QString WaterMarkFolder(const TAppContext& context) {
  if (CanWriteIn(context.ProgramFolder)) return context.ProgramFolder;
  // An installed program's folder is not the user's to change; the user's
  // settings folder is looked in first anyway.
  if (!context.UserConfigFolder.isEmpty() && QDir().mkpath(context.UserConfigFolder)) return context.UserConfigFolder;
  return QFileInfo(context.ProgramFolder).isDir() ? context.ProgramFolder : QString();
}

QString WaterMarkPicture(const TAppContext& context) {
  const QString name = QString::fromLatin1(WaterMarkFileName);
  if (!context.UserConfigFolder.isEmpty()) {
    const QString own = QDir(context.UserConfigFolder).filePath(name);
    if (QFileInfo::exists(own)) return own;
  }
  return QDir(context.ProgramFolder).filePath(name);
}
