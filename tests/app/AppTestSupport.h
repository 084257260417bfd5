#pragma once
// Helpers of the application's Qt Test programs.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A program folder and a user configuration folder, fresh and empty, removed
// at the end.
class TProgramFolders {
public:
  TProgramFolders();
  QString Program() const;  // ends with '/', as the program's folder does
  QString User() const;
  QString ProgramCopyPath() const;
  QString UserCopyPath() const;
  // Config.ini beside the program, byte for byte; empty when it is missing.
  QByteArray ProgramCopy() const;
  void WriteProgramCopy(const QByteArray& bytes) const;
  // A file's bytes; empty when it is missing.
  static QByteArray ReadFile(const QString& path);

private:
  QTemporaryDir FRoot;
};

// Takes away the file permission override of a privileged process on this
// thread (test machines often run as root), so that file modes apply to the
// test as to any user; given back at the end.
class TWithoutPermissionOverride {
public:
  TWithoutPermissionOverride();
  ~TWithoutPermissionOverride();
  TWithoutPermissionOverride(const TWithoutPermissionOverride&) = delete;
  TWithoutPermissionOverride& operator=(const TWithoutPermissionOverride&) = delete;

private:
  bool FDropped = false;
  unsigned FEffective[2] = {0, 0};
};

// A folder whose content cannot be changed while this lives.
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(QString folder);
  ~TReadOnlyFolder();
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

private:
  QString FFolder;
};
