#pragma once
// General helpers shared by every component: formatting, exceptions, paths
// and loading a shared library from a folder.
#include <cstdarg>
#include <cstdint>
#include <stdexcept>
#include <string>

// The general exception class of the components: operations called in the
// wrong state raise it with a fixed text.
class EFFError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A broken internal invariant ("Assertion failure"); carries the unit that
// detected it. Never compiled out, unlike assert().
class EAssertionFailed : public std::logic_error {
public:
  EAssertionFailed(const std::string& message, const std::string& unit)
      : std::logic_error(message), FUnit(unit) {}
  const std::string& Unit() const { return FUnit; }

private:
  std::string FUnit;
};

// Raises EAssertionFailed with the text when the condition is false.
void Require(bool condition, const char* message, const char* unit);

// printf-style formatting into a std::string, with no length limit.
std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* fmt, va_list args);

// A byte count as "%.2f GB", "%.2f MB", "%.2f KB" or "%lld Byte".
std::string SizeToText(int64_t size);
// A non-negative number of seconds as hours, minutes and seconds, two digits
// each at least: "01:02:03", or "01-02-03" with '-' as the separator.
std::string ClockText(int64_t seconds, char separator = ':');
// A text of several lines ("\r\n" or "\n") as one, its lines joined by a
// blank, for outputs that give each item one line.
std::string OneLine(const std::string& text);
// How much of a whole is done, in percent clamped to 0..100, for any pair of
// 64-bit times (a damaged file can claim timestamps near the type's limit);
// -1 when the whole is not known (a live source, a pipe).
int PercentDone(int64_t done, int64_t whole);

// Whether the bytes are UTF-8 as writers make it: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsValidUtf8(const std::string& bytes);

// Path helpers ('/' is the only separator).
std::string ExtractFilePath(const std::string& path);   // up to and including the last '/'
std::string ExtractFileName(const std::string& path);   // after the last '/'
std::string IncludeTrailingPathDelimiter(const std::string& path);
bool FileExists(const std::string& path);                // exists and is not a directory
int64_t FileSizeByName(const std::string& path);         // -1 when missing
std::string ProgramFolder();                             // folder of the running executable, with '/'

// Loads a shared library: from the folder when it holds the file, else by the
// system's standard search. Returns nullptr and the dynamic loader's error
// text on failure; loadedFrom receives the path (or bare name) handed to the
// dynamic loader.
void* LoadLibraryFrom(const std::string& folder, const std::string& fileName, std::string& error,
                      std::string* loadedFrom = nullptr);
void FreeLibrary(void* handle);

// The real path of the file a loaded library came from ("" if unknown).
std::string LoadedLibraryPath(void* handle);

// Looks up a function. Missing and not optional: throws EFFError with
// "Load function %s@%s error: %s".
void* LoadFunction(const std::string& libraryFile, void* handle, const char* name, bool optional);
