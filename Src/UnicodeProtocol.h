#pragma once
// File names between the components (UTF-8 strings) and the format library.
// The library opens UTF-8 names directly on this platform, so every name goes
// over as UTF-8; the "unicode:utf8:" prefixed form is only produced while the
// "unicode" protocol is registered, which this library generation no longer
// allows from outside.
#include <string>

// The name's extension is one the image-sequence format reads as a single picture.
bool IsImageName(const std::string& name);
// The name would not survive the library's 8-bit code page (never the case
// with UTF-8, except for ill-formed text); URLs of network protocols never need it.
bool NeedsUnicode(const std::string& name);
// The name to hand to the library: an owned string per call.
std::string ToLibraryName(const std::string& name);
// A name coming back from the library, for display.
std::string FromLibraryName(const std::string& libraryName);
// Registers the "unicode" protocol when the library allows it; false here.
bool RegisterUnicodeProtocol();

// The name a host hands the engine for a local file the user named. The
// library reads a relative name whose first part holds a ":" as a protocol
// ("10:30.mp4" fails, a file "pipe:0" would read standard input), so such a
// name of a file that exists goes over as an absolute path; every other
// name (URLs, device names, absolute paths, plain relative names) is left
// as it is.
std::string UnambiguousFileName(const std::string& name);
