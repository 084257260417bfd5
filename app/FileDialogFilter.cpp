#include "FileDialogFilter.h"

#include <QStringList>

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
