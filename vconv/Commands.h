#pragma once
// The commands of vconv; each returns the process exit status.
#include <string>
#include <vector>

// Lists where every media library and SDL were loaded from.
int RunVersion();
// Prints the decoder's description text of each file; 1 when any fails to open.
int RunInfo(const std::vector<std::string>& files);
// Loads every media library: the program's LibAV folder first, then the
// system. Prints the reason to standard error on failure.
bool LoadMediaLibraries();
