#pragma once
// Opening the help page, the product's links and folders through the
// desktop. When nothing on the desktop takes the target (no browser, no mail
// program, no file manager), a box names it: a click that does nothing
// leaves the user guessing, and the box gives what to open by hand.
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;
class TPlatformServices;

// Where the help page may be, in the order looked at: beside the program (a
// build tree, or an unpacked copy), in the data folder of the prefix the
// program was installed under, and in the data folder it was built for.
QStringList HelpPageCandidates(const QString& programFolder);
// The first of those that exists; empty when none does.
QString FindHelpPage(const QString& programFolder);

// Each returns whether the desktop took the target; otherwise the box, with
// the given title, has been shown.
bool OpenHelpPage(TPlatformServices& services, QWidget* parent, const QString& programFolder,
                  const QString& title);
// A web page or a mail ("mailto:") link.
bool OpenLink(TPlatformServices& services, QWidget* parent, const QUrl& link, const QString& title);
// The folder shown in the file manager, selected in its parent where the file
// manager can do that.
bool ShowFolder(TPlatformServices& services, QWidget* parent, const QString& folder, const QString& title);
// The folder itself opened.
bool OpenFolder(TPlatformServices& services, QWidget* parent, const QString& folder, const QString& title);

// The box's text for a folder the desktop could not open.
QString FolderNotOpenedText(const QString& folder);
