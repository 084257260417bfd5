#pragma once
// The usage and help texts of vconv. Help that was asked for goes to
// standard output with exit status 0, so that it can be paged or searched;
// a usage error's reason goes to standard error.
#include <cstdio>
#include <string>

// Every command's usage and description.
void PrintHelp(std::FILE* stream);
// One command's usage and description; false for a word that is no command.
bool PrintCommandHelp(const std::string& command, std::FILE* stream);
// "vconv VERSION".
void PrintVersion();
// True for the words that ask for help as an option.
bool IsHelpOption(const std::string& word);
