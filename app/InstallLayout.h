#pragma once
// Where the program finds what it ships with it: Config.ini with the
// product's name, version and default settings, the pictures (img/) and the
// help page (help/). In a build tree or a copied folder they lie beside the
// program, and the settings are written there too. An installed program
// finds them in its data folder (/usr/share/vconv), which belongs to the
// system: its Config.ini gives only the defaults, and the user's settings go
// to the user's configuration folder.
#include <QString>

// The folder to read those files from, ending with '/': the program's own
// when it holds a Config.ini, else the first installed data folder that does
// (<program folder>/../share/vconv, then the one the program was built for),
// else the program's own.
QString ShippedFilesFolder(const QString& programFolder);

// True for an installed data folder of the program in programFolder, whose
// files are never written.
bool IsInstalledDataFolder(const QString& folder, const QString& programFolder);
