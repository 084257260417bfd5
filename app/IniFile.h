#pragma once
// A small INI file reader and writer in the manner of the desktop's private
// profile files. Section and key names compare without regard to ASCII letter
// case; lines are "key=value", the value trimmed and freed of surrounding
// quotes; lines starting with ';' are comments. The file is read anew for
// every call, so edits made meanwhile by hand or by another instance are
// seen, and a write changes one line (or adds one or two) and keeps every
// other line, its order and its line end as they were.
#include <QString>

class TIniFile {
public:
  explicit TIniFile(QString path);

  const QString& Path() const { return FPath; }

  // The default when the file, the section or the key is missing.
  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  // Whether the file holds the key in the section.
  bool HasKey(const QString& section, const QString& key) const;
  // Replaces the key's value, or appends the key at the end of its section,
  // creating the section at the end of the file when it is missing. The file
  // is written under a temporary name in its folder and then renamed over
  // the old one, so a failed write (a full disk, a read-only folder) leaves
  // the old file as it was. False when the file could not be written or the
  // names or the value cannot be stored on one line.
  bool WriteString(const QString& section, const QString& key, const QString& value);

private:
  QString FPath;
};
