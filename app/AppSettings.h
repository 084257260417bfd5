#pragma once
// The application's settings file, Config.ini beside the program. Sections
// and keys compare without regard to ASCII letter case; a missing file or key
// gives the default. Every write rewrites the file at once and keeps every
// other line, comment and the order of keys. When the program's folder cannot
// be written, the settings go to the user's configuration folder, and from
// then on that copy is read first, so nothing is silently lost. An installed
// program's copy (InstallLayout.h) holds only the defaults and is never
// written: its settings always go to the user's folder.
#include <QString>
#include <memory>

class TAppSettings {
public:
  TAppSettings(const QString& programFolder, const QString& userConfigFolder);
  ~TAppSettings();
  TAppSettings(const TAppSettings&) = delete;
  TAppSettings& operator=(const TAppSettings&) = delete;

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  // The default unless the value is a whole number.
  int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
  // False when neither location could be written.
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, int value);

  // The stored "appname" and "appver" joined by one blank: the main window's
  // caption and the about box's first line.
  QString ApplicationCaption() const;

  // The folder the open dialog last gave files from ("LastOpenDir"); empty
  // before the first time.
  QString LastOpenFolder() const;
  bool SetLastOpenFolder(const QString& folder);

  // How many files a batch converts at once ("ConcurrentFiles"): 0 for
  // "自动", the default, and for anything that is not a positive number.
  int ConcurrentFiles() const;
  bool SetConcurrentFiles(int count);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Where outputs go when the settings name no folder: "vconv" in the user's
// videos folder (the desktop's, else ~/Videos), ending with '/'. Not created
// here.
QString DefaultOutputFolder();
