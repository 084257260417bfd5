/*
 * Decides the form a name takes for the format library: an image name that is not valid UTF-8 gets
 * the "unicode:utf8:" prefix only while the loader reports the unicode protocol registered, and
 * FromLibraryName strips that prefix under the same tests. UnambiguousFileName separately makes an
 * existing relative name with a colon in its first part absolute.
 */
#include "UnicodeProtocol.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iterator>

#include "FFLoad.h"
#include "MyUtils.h"

namespace {

const char* const ImageExtensions[] = {
    "jpeg", "jpg",     "jps",      "ljpg",     "jls",  "png",   "pns",   "mng",   "ppm",    "pnm",
    "pgm",  "pgmyuv",  "pbm",      "pam",      "mpg1-img", "mpg2-img", "mpg4-img", "ffv1-img", "y",
    "raw",  "bmp",     "gif",      "tga",      "tiff", "tif",   "sgi",   "ptx",   "pcx",    "pix",
    "sun",  "ras",     "rs",       "im1",      "im8",  "im24",  "im32",  "sunras", "j2c",   "j2k",
    "jp2",  "jpc",     "dpx",      "exr",      "pic",  "yuv10", "xbm",   "xface", "xwd"};
static_assert(std::size(ImageExtensions) == 48);

const char UnicodePrefix[] = "unicode:utf8:";

bool IsNetworkUrl(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = ":" + name.substr(0, colon) + ":";
  return std::strstr(":unicode:stream:gopher:http:pipe:rtp:tcp:udp:", scheme.c_str()) != nullptr;
}

bool UsesPrefixedForm() { return FFLoader().UnicodeProtocolRegistered(); }

}  // namespace

bool IsImageName(const std::string& name) {
  // The extension is what follows the last dot, compared without regard to case: "PHOTO.JPG"
  // matches, and a name with no dot never does.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* ext = name.c_str() + dot + 1;
  for (const char* candidate : ImageExtensions)
    if (strcasecmp(ext, candidate) == 0) return true;
  return false;
}

bool NeedsUnicode(const std::string& name) {
  if (IsNetworkUrl(name)) return false;
  return !IsValidUtf8(name);
}

std::string ToLibraryName(const std::string& name) {
  if (IsImageName(name) && UsesPrefixedForm() && NeedsUnicode(name)) return UnicodePrefix + name;
  return name;
}

std::string FromLibraryName(const std::string& libraryName) {
  const size_t prefixLength = sizeof(UnicodePrefix) - 1;
  // Only a name longer than the prefix that starts with it is stripped; any other name comes back
  // unchanged.
  if (IsImageName(libraryName) && UsesPrefixedForm() && libraryName.size() > prefixLength &&
      libraryName.compare(0, prefixLength, UnicodePrefix) == 0)
    return libraryName.substr(prefixLength);
  return libraryName;
}

bool RegisterUnicodeProtocol() {
  // The format library no longer exports protocol registration, so the
  // prefixed name form stays off and every name goes over as UTF-8, which
  // its file protocol opens as it is.
  return false;
}

std::string UnambiguousFileName(const std::string& name) {
  const size_t colon = name.find(':');
  // "10:30.mp4" has a colon before any slash and goes on; "dir/a:b" and "/x:y" have a slash first
  // and are returned as they are.
  if (colon == std::string::npos || name.find('/') < colon) return name;
  struct stat st;
  // lstat, so a dangling symbolic link still counts as existing; a name naming nothing on disk,
  // such as a URL, stays as given.
  if (lstat(name.c_str(), &st) != 0) return name;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  // Without a working folder to resolve against, the file protocol's own
  // prefix names it as plainly.
  return error ? "file:" + name : absolute.string();
}
