/*
 * Finds the folder the shipped files are read from by looking for Config.ini first in the program
 * folder, then in the installed data folders. It also tells whether a folder is one of those
 * installed data folders by comparing canonical paths.
 */
#include "InstallLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString SettingsFile = QStringLiteral("Config.ini");

QString WithSeparator(const QString& folder) { return QDir::cleanPath(folder) + u'/'; }

QStringList InstalledDataFolders(const QString& programFolder) {
  // The folder relative to the program comes first, then the one fixed at build time; both are
  // cleaned and end with '/'.
  return {WithSeparator(programFolder + QStringLiteral("/../share/vconv")),
          WithSeparator(QStringLiteral(VCONV_INSTALL_DATA_DIR))};
}

bool HoldsSettings(const QString& folder) { return QFileInfo(QDir(folder).filePath(SettingsFile)).isFile(); }

}  // namespace

QString ShippedFilesFolder(const QString& programFolder) {
  if (HoldsSettings(programFolder)) return WithSeparator(programFolder);
  for (const QString& folder : InstalledDataFolders(programFolder))
    if (HoldsSettings(folder)) return folder;
  // With no Config.ini anywhere, the result is the same as the first case.
  return WithSeparator(programFolder);
}

bool IsInstalledDataFolder(const QString& folder, const QString& programFolder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  // canonicalFilePath is empty for a folder that does not exist, so such a folder never counts as
  // installed.
  if (canonical.isEmpty()) return false;
  for (const QString& installed : InstalledDataFolders(programFolder))
    if (QFileInfo(installed).canonicalFilePath() == canonical) return true;
  return false;
}
