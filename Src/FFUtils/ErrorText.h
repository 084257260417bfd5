#pragma once
// Readable texts for the media libraries' error codes and the system's
// errno codes (negated), as shown in the components' messages.
#include <string>

// The text of the code, or "Error number %d occurred" for a code without
// one. With a non-empty prefix: prefix + ": " + text.
std::string ErrorText(const std::string& prefix, int code);
std::string ErrorText(int code);
