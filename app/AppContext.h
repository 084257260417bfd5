#pragma once
// What the application's windows are given instead of reaching for globals:
// the desktop services and the folders the program works with.
#include <QString>

class TPlatformServices;

struct TAppContext {
  TPlatformServices* Services = nullptr;
  // The program's folder, ending with '/': Config.ini, LibAV and img/ live here.
  QString ProgramFolder;
  // Where Config.ini goes when the program's folder cannot be written.
  QString UserConfigFolder;
};
