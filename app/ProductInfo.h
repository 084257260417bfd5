#pragma once
// The product's own addresses: its web site, help page and support mail,
// opened by the help menu and shown in the about box.
#include <QUrl>

extern const QString ProductWebSite;
extern const QString ProductHelpPage;
extern const QString SupportMailAddress;

// A new mail to the support address, its subject already filled in.
QUrl SupportMailUrl();
