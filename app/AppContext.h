#pragma once
// What the application's windows are given instead of reaching for globals:
// the desktop services and the folders the program works with.
#include <QString>

class TPlatformServices;

struct TAppContext {
  TPlatformServices* Services = nullptr;
  // The folder of the program's own files, ending with '/': Config.ini, LibAV,
  // img/ and help/ live here. Beside the program in a build tree; the data
  // folder of an installed program (ShippedFilesFolder).
  QString ProgramFolder;
  // Where Config.ini goes when the program's folder cannot be written.
  QString UserConfigFolder;
};
