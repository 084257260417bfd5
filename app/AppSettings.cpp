#include "AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <algorithm>

#include "IniFile.h"
#include "InstallLayout.h"

namespace {
const QString SettingsFileName = QStringLiteral("Config.ini");
}

// The copy beside the program holds what is shipped with it (name, version)
// and, where the folder can be written, the user's settings. The copy in the
// user's configuration folder exists only once a write beside the program
// failed; a key it holds is newer than the program folder's.
struct TAppSettings::TState {
  TIniFile ProgramCopy;
  TIniFile UserCopy;
  QString UserConfigFolder;  // empty when the desktop names none
  // False for an installed program's copy, which holds the defaults only.
  bool ProgramCopyWritable = true;

  bool UserCopyHolds(const QString& section, const QString& key) const {
    return !UserConfigFolder.isEmpty() && UserCopy.HasKey(section, key);
  }
};

TAppSettings::TAppSettings(const QString& programFolder, const QString& userConfigFolder)
    : FState(std::make_unique<TState>(TState{TIniFile(QDir(programFolder).filePath(SettingsFileName)),
                                             TIniFile(QDir(userConfigFolder).filePath(SettingsFileName)),
                                             userConfigFolder, !IsInstalledDataFolder(programFolder, QCoreApplication::applicationDirPath())})) {}

TAppSettings::~TAppSettings() = default;

QString TAppSettings::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  if (FState->UserCopyHolds(section, key)) return FState->UserCopy.ReadString(section, key, defaultValue);
  return FState->ProgramCopy.ReadString(section, key, defaultValue);
}

int TAppSettings::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
  bool whole = false;
  const int value = ReadString(section, key, QString()).toInt(&whole, 10);
  return whole ? value : defaultValue;
}

bool TAppSettings::WriteString(const QString& section, const QString& key, const QString& value) {
  const bool besideProgram = FState->ProgramCopyWritable && FState->ProgramCopy.WriteString(section, key, value);
  // The user's copy is read first, so a key it holds must follow the
  // program folder's even when that one could be written.
  if (besideProgram && !FState->UserCopyHolds(section, key)) return true;
  if (FState->UserConfigFolder.isEmpty() || !QDir().mkpath(FState->UserConfigFolder)) return besideProgram;
  return FState->UserCopy.WriteString(section, key, value) || besideProgram;
}

bool TAppSettings::WriteInteger(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

QString TAppSettings::ApplicationCaption() const {
  return ReadString("Config", "appname", QString()) + u' ' + ReadString("Config", "appver", QString());
}

QString TAppSettings::LastOpenFolder() const { return ReadString("Config", "LastOpenDir", QString()); }

bool TAppSettings::SetLastOpenFolder(const QString& folder) { return WriteString("Config", "LastOpenDir", folder); }

int TAppSettings::ConcurrentFiles() const { return std::max(ReadInteger("Config", "ConcurrentFiles", 0), 0); }

bool TAppSettings::SetConcurrentFiles(int count) { return WriteInteger("Config", "ConcurrentFiles", count); }

QString DefaultOutputFolder() {
  QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (videos.isEmpty()) videos = QDir::homePath() + QStringLiteral("/Videos");
  return QDir::cleanPath(videos + QStringLiteral("/vconv")) + u'/';
}
