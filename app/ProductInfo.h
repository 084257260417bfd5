#pragma once
// The product's own addresses: its web site and support mail, opened by the
// help menu and shown in the about box, its licence, and where its help page
// lies among the program's files.
#include <QUrl>

extern const QString ProductWebSite;
extern const QString SupportMailAddress;
extern const QString SupportMailSubject;
// The licence, in one sentence for the about box.
extern const QString ProductLicense;
// The help page, relative to the program's folder and to the installed data
// folder.
extern const QString HelpPageFile;

// A new mail to the support address, its subject already filled in.
QUrl SupportMailUrl();
