#include "FileDialogFilter.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Containers and sound formats people meet today that older lists lack: web
// video, phone and camcorder files, lossless and voice sound.
const char* const CommonExtensions[] = {"WEBM", "OGV", "M4V", "MTS", "M2TS", "3GP", "OPUS", "M4A", "FLAC"};

}  // namespace

QString ToQtFileFilter(const QString& listFilter) {
  const QStringList parts = listFilter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      if (trimmed.isEmpty()) continue;
      patterns.append(trimmed == "*.*" ? QStringLiteral("*") : trimmed);
    }
    filters.append(parts[i] + " (" + patterns.join(' ') + ")");
  }
  return filters.join(";;");
}

QString WithCommonMediaEntry(const QString& listFilter) {
  const QStringList parts = listFilter.split('|');
  QStringList patterns;
  if (parts.size() > 1)
    for (const QString& pattern : parts[1].split(';', Qt::SkipEmptyParts))
      if (!pattern.trimmed().isEmpty()) patterns.append(pattern.trimmed());
  // The dialog matches without regard to letter case, so "*.flac" would
  // only repeat "*.FLAC".
  for (const char* extension : CommonExtensions) {
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(extension);
    if (!patterns.contains(pattern, Qt::CaseInsensitive)) patterns.append(pattern);
  }
  return QStringLiteral("常见媒体文件|") + patterns.join(';') + QStringLiteral(";|") + listFilter;
}

QString OpenDialogStartFolder(const QString& lastFolder) {
  if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()) return lastFolder;
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
  return QDir::homePath();
}
