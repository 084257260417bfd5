/*
 * Implements the shared helpers: assertion raising, printf-style formatting into std::string,
 * size, clock and percent texts, joining lines, '/'-based path helpers, stat-based file queries,
 * UTF-8 validation, and dynamic loading through dlopen, dlsym and dlinfo. StrFormat underlies the
 * text helpers and LoadFunction's error message. LoadLibraryFrom relies on
 * IncludeTrailingPathDelimiter and FileExists, and ProgramFolder on ExtractFilePath. A handle from
 * LoadLibraryFrom feeds LoadFunction and LoadedLibraryPath, and FreeLibrary releases it.
 */
#include "MyUtils.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

void Require(bool condition, const char* message, const char* unit) {
  if (!condition) throw EAssertionFailed(message, unit);
}

// Formats in two passes: first measures the length, then writes the text. Each pass gets its own
// va_copy because a va_list can be walked only once. A negative result (encoding error) or zero
// length gives an empty string.
std::string StrFormatV(const char* fmt, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int needed = vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (needed <= 0) return std::string();
  std::string result(static_cast<size_t>(needed), '\0');
  va_list fill;
  va_copy(fill, args);
  // The size + 1 lets vsnprintf put its terminator in the string's own closing null slot, so no
  // character of the text is cut off.
  vsnprintf(result.data(), result.size() + 1, fmt, fill);
  va_end(fill);
  return result;
}

std::string StrFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string result = StrFormatV(fmt, args);
  va_end(args);
  return result;
}

// The thresholds are strict, so exactly 1024 prints "1024 Byte", while 1536 prints "1.50 KB".
std::string SizeToText(int64_t size) {
  if (size > 1073741824) return StrFormat("%.2f GB", static_cast<double>(size) / 1073741824.0);
  if (size > 1048576) return StrFormat("%.2f MB", static_cast<double>(size) / 1048576.0);
  if (size > 1024) return StrFormat("%.2f KB", static_cast<double>(size) / 1024.0);
  return StrFormat("%" PRId64 " Byte", size);
}

std::string OneLine(const std::string& text) {
  std::string line;
  size_t start = 0;
  // The loop runs while start equals size as well, so that the text after the last newline is
  // still handled. Empty lines are dropped, so "a\r\n\r\nb" becomes "a b", and "" stays "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part.back() == '\r') part.pop_back();
    if (!part.empty()) line += (line.empty() ? "" : " ") + part;
    start = end + 1;
  }
  return line;
}

int PercentDone(int64_t done, int64_t whole) {
  if (whole <= 0) return -1;
  if (done <= 0) return 0;
  // The division truncates: 199 of 200 gives 99, and only done >= whole reaches 100.
  if (done >= whole) return 100;
  // The product needs more than 64 bits once done passes a hundredth of the
  // type's range.
  return static_cast<int>(static_cast<__int128>(done) * 100 / whole);
}

std::string ClockText(int64_t seconds, char separator) {
  // For example, 3723 seconds gives "01:02:03". Hours have no upper limit and may take more than
  // two digits.
  return StrFormat("%02" PRId64 "%c%02d%c%02d", seconds / 3600, separator, static_cast<int>(seconds / 60 % 60),
                   separator, static_cast<int>(seconds % 60));
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "dir/file" gives "dir/". A path without '/' gives "", and ExtractFileName then returns the
  // whole path.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + '/';
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links. Any stat failure counts as not existing.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSizeByName(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink adds no terminator, so the string is built from the returned length n. Failure gives
  // "".
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  return ExtractFilePath(std::string(buffer.data(), static_cast<size_t>(n)));
}

void* LoadLibraryFrom(const std::string& folder, const std::string& fileName, std::string& error,
                      std::string* loadedFrom) {
  std::string target = fileName;
  // The folder's copy is used only when it exists and is no directory. Otherwise the bare name
  // goes to dlopen's own search.
  if (!folder.empty()) {
    const std::string inFolder = IncludeTrailingPathDelimiter(folder) + fileName;
    if (FileExists(inFolder)) target = inFolder;
  }
  if (loadedFrom) *loadedFrom = target;
  // Clears any earlier loader error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  // Unloading clears the bindings, but the code stays mapped: the libraries'
  // own dependencies register thread-local destructors and exit handlers and
  // keep global allocations that would point into unmapped memory.
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* text = dlerror();
    error = text ? text : "unknown error";
  }
  return handle;
}

void FreeLibrary(void* handle) {
  if (handle) dlclose(handle);
}

std::string LoadedLibraryPath(void* handle) {
  struct link_map* map = nullptr;
  // dlinfo gives the loader's link map entry. realpath resolves symbolic links in its name, and
  // the unresolved name is returned when that fails.
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return std::string();
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved)) return resolved;
  return map->l_name;
}

void* LoadFunction(const std::string& libraryFile, void* handle, const char* name, bool optional) {
  // Clears stale errors first, so the message thrown describes this lookup. An optional missing
  // symbol simply returns nullptr.
  dlerror();
  void* p = dlsym(handle, name);
  if (!p && !optional) {
    const char* text = dlerror();
    throw EFFError(StrFormat("Load function %s@%s error: %s", name, libraryFile.c_str(),
                             text ? text : "symbol not found"));
  }
  return p;
}

bool IsValidUtf8(const std::string& bytes) {
  size_t i = 0;
  const size_t size = bytes.size();
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length;
    unsigned min;
    unsigned code;
    // Lead bytes 0xC0, 0xC1 and above 0xF4 are rejected outright. The min check catches other
    // overlong forms. For example, E2 82 AC builds 0x20AC, which is at least 0x800 and is
    // accepted, while F4 90 80 80 builds 0x110000 and is rejected.
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}
