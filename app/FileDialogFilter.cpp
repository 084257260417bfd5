#include "FileDialogFilter.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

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

QStringList FirstEntryPatterns(const QString& listFilter) {
  const QStringList parts = listFilter.split('|');
  QStringList patterns;
  if (parts.size() > 1)
    for (const QString& pattern : parts[1].split(';', Qt::SkipEmptyParts))
      if (!pattern.trimmed().isEmpty()) patterns.append(pattern.trimmed());
  return patterns;
}

QString WithCommonMediaEntry(const QString& listFilter) {
  QStringList patterns = FirstEntryPatterns(listFilter);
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

QStringList FilesUnderFolder(const QString& folder, const QStringList& patterns) {
  QStringList files;
  // Links to folders are not followed: one that points back up would loop.
  QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(it.next());
  // Name order as a person reads it: "clip2" before "clip10", letter case
  // aside, Chinese names by their reading. The C locale of a bare session
  // would compare bytes.
  QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(files.begin(), files.end(), collator);
  return files;
}
