#pragma once
// The open dialog's filters and start folder. Filters come in the list form
// "desc|*.A;*.B;|desc2|*.C" and go to Qt's form "desc (*.A *.B);;desc2
// (*.C)". Empty patterns are dropped and "*.*" becomes "*", which also lists
// files without an extension.
#include <QString>
#include <QStringList>

QString ToQtFileFilter(const QString& listFilter);

// The patterns of the list filter's first entry ("*.AVI", "*.MKV", ...).
QStringList FirstEntryPatterns(const QString& listFilter);

// "添加文件夹...": the files under the folder, its subfolders included, whose
// names match one of the patterns (without regard to letter case), in name
// order. Files that cannot be read are listed as well, so that the caller's
// loading names them with the others that fail.
QStringList FilesUnderFolder(const QString& folder, const QStringList& patterns);

// The list filter with an entry "常见媒体文件" put first: the first entry's
// patterns followed by the extensions common today that it lacks (webm, ogv,
// m4v, mts, m2ts, 3gp, opus, m4a, flac), each once. The other entries stay
// as they are.
QString WithCommonMediaEntry(const QString& listFilter);

// Where the open dialog starts: the folder files were chosen from last while
// it still exists, else the user's videos folder, else the home folder.
QString OpenDialogStartFolder(const QString& lastFolder);
