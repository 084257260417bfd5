#pragma once
// The commands of vconv; each returns the process exit status.
#include <string>
#include <vector>

// Lists where every media library and SDL were loaded from.
int RunVersion();
// Prints the decoder's description text of each file; 1 when any fails to open.
int RunInfo(const std::vector<std::string>& args);
// Loads every media library: the program's LibAV folder first, then the
// system. Prints the reason to standard error on failure.
bool LoadMediaLibraries();
// Converts INPUT into OUTPUT in this thread with the progress on standard
// error: 0 completed, 1 failed or stopped, 2 for arguments that do not fit.
int RunConversion(const std::vector<std::string>& args);
// Converts a batch of files into a folder with the settings of a format
// tab: 0 when every file completed, 1 otherwise, 2 for arguments that do
// not fit, 128 plus the signal for a batch SIGINT or SIGTERM stopped.
// --print-options only shows each file's output name and options.
int RunConvert(const std::vector<std::string>& args);
// A usage error: "vconv COMMAND: REASON" on standard error and where the
// help is ("Try 'vconv COMMAND --help' ...", or vconv's own for a word that
// has none; COMMAND may be empty for vconv itself). Returns the status, 2.
int UsageError(const std::string& command, const std::string& reason);
