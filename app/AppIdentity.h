#pragma once
// Who the program is towards the desktop, and the language of Qt's own
// texts. The program and the window tests set up the application alike.
#include <QString>

// The application's name and desktop entry. No display name is set: Qt on
// X11 and Wayland appends a set one to every window title, and each window
// and box of the program carries exactly its own title.
void SetApplicationIdentity();

// Qt's catalogue for its own texts (the standard buttons of a box, the file
// dialog) in Chinese, where Qt's translations are installed.
QString QtTranslationFile();

// Loads that catalogue whatever the user's locale, so that Qt's dialogs speak
// the interface's language. False when the catalogue is missing or
// unreadable: Qt's texts then stay English.
bool InstallQtTranslation();
