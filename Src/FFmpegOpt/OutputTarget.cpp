// Local output files: same-file guard and temporary names.
#include "FFmpegOpt/OutputTarget.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LavApi.h"
#include "MyUtils.h"

namespace fs = std::filesystem;

bool IsUrlName(const std::string& name) {
  // A scheme is a letter followed by letters, digits, "+", "-" and ".",
  // ended by ":"; a "/" before the ":" makes it a path ("./a:b", "/tmp/x:y").
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  size_t i = 1;
  while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '+' ||
                             name[i] == '-' || name[i] == '.'))
    ++i;
  if (i >= name.size() || name[i] != ':') return false;
  std::string scheme = name.substr(0, i);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme != "file";
}

std::string LocalPathOf(const std::string& name) {
  if (name.size() >= 5 && name.compare(0, 5, "file:") == 0) return name.substr(5);
  return name;
}

namespace {

bool IsLocalName(const std::string& name) { return !name.empty() && !IsUrlName(name); }

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Protocols whose names lead to no local file: the network ones, pipes,
// descriptors and inline data.
bool ReachesNoLocalFile(const std::string& scheme) {
  static const char* const schemes[] = {
      "amqp",  "data",   "fd",     "ftp",      "gopher", "gophers", "http",   "httpproxy", "https", "icecast",
      "ipfs",  "ipns",   "mmsh",   "mmst",     "pipe",   "prompeg", "rist",   "rtmp",      "rtmpe", "rtmps",
      "rtmpt", "rtmpte", "rtmpts", "rtp",      "rtsp",   "rtsps",   "sctp",   "sftp",      "smb",   "srt",
      "srtp",  "tcp",    "tls",    "udp",      "udplite", "unix",   "zmq",    "ffrtmpcrypt", "ffrtmphttp"};
  for (const char* known : schemes)
    if (scheme == known) return true;
  return false;
}

void AddLocalFiles(TLocalFiles& into, const TLocalFiles& found) {
  into.Paths.insert(into.Paths.end(), found.Paths.begin(), found.Paths.end());
  into.Unresolved = into.Unresolved || found.Unresolved;
}

// The names of a "concatf:" list, one a line, as given and beside the list.
TLocalFiles ListedFiles(const std::string& listName) {
  TLocalFiles result = LocalFilesOf(listName);
  if (result.Unresolved || result.Paths.size() != 1) {
    result.Unresolved = true;
    return result;
  }
  std::ifstream list(result.Paths.front());
  if (!list) {
    result.Unresolved = true;
    return result;
  }
  const fs::path folder = fs::path(result.Paths.front()).parent_path();
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    AddLocalFiles(result, LocalFilesOf(line));
    if (IsLocalName(line) && line.front() != '/') AddLocalFiles(result, LocalFilesOf((folder / line).string()));
  }
  return result;
}

// The path with every symbolic link and "." or ".." resolved, as far as the
// path exists; "" when it cannot be told.
std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? std::string() : resolved.string();
}

}  // namespace

TLocalFiles LocalFilesOf(const std::string& name) {
  TLocalFiles result;
  if (name.empty()) return result;
  // The library takes "subfile," followed by its options and a ":" as the
  // protocol, although "," ends a scheme.
  if (LowerCase(name.substr(0, 8)) == "subfile,") {
    const size_t colon = name.find(':');
    if (colon == std::string::npos) return {{name}, false};
    return LocalFilesOf(name.substr(colon + 1));
  }
  if (!IsUrlName(name)) return {{LocalPathOf(name)}, false};
  const size_t colon = name.find(':');
  const std::string scheme = LowerCase(name.substr(0, colon));
  const std::string rest = name.substr(colon + 1);
  // "crypto+URL" and "hls+URL" wrap the name after the "+".
  for (const char* nesting : {"crypto+", "hls+"}) {
    const std::string prefix(nesting);
    if (scheme.compare(0, prefix.size(), prefix) == 0) return LocalFilesOf(name.substr(prefix.size()));
  }
  if (scheme == "async" || scheme == "cache" || scheme == "crypto" || scheme == "md5" || scheme == "bluray" ||
      scheme == "subfile")
    return LocalFilesOf(rest);
  if (scheme == "concat" || scheme == "tee") {
    size_t start = 0;
    while (start <= rest.size()) {
      const size_t bar = std::min(rest.find('|', start), rest.size());
      AddLocalFiles(result, LocalFilesOf(rest.substr(start, bar - start)));
      start = bar + 1;
    }
    return result;
  }
  if (scheme == "concatf") return ListedFiles(rest);
  result.Unresolved = !ReachesNoLocalFile(scheme);
  return result;
}

namespace {

// The two local paths name one file: the same device and inode, or, while
// the output does not exist yet, the same resolved path.
bool SamePath(const std::string& outputPath, const std::string& inputPath) {
  struct stat output {};
  if (::stat(outputPath.c_str(), &output) == 0) {
    struct stat input {};
    return ::stat(inputPath.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino;
  }
  // An output that does not exist yet has no inode to compare; its resolved
  // path (links and "." or ".." followed as far as they exist) still tells.
  const std::string outputResolved = ResolvedPath(outputPath);
  return !outputResolved.empty() && ResolvedPath(inputPath) == outputResolved;
}

}  // namespace

int SameFileAsInput(const std::string& outputName, const std::vector<std::string>& inputNames) {
  const TLocalFiles outputs = LocalFilesOf(outputName);
  for (size_t i = 0; i < inputNames.size(); ++i) {
    const TLocalFiles inputs = LocalFilesOf(inputNames[i]);
    for (const std::string& outputPath : outputs.Paths) {
      if (outputPath.empty()) continue;
      for (const std::string& inputPath : inputs.Paths)
        if (!inputPath.empty() && SamePath(outputPath, inputPath)) return static_cast<int>(i);
      const std::string fileName = fs::path(outputPath).filename().string();
      if (inputs.Unresolved && !fileName.empty() && inputNames[i].find(fileName) != std::string::npos)
        return static_cast<int>(i);
    }
  }
  return -1;
}

TTempTarget TempTargetFor(const std::string& outputName) {
  if (!IsLocalName(outputName)) return {};
  const std::string path = LocalPathOf(outputName);
  struct stat info {};
  std::string finalPath = path;
  if (::stat(path.c_str(), &info) == 0) {
    // A device or a pipe is written in place; a link is followed, so that
    // the file it points at is replaced and the link stays.
    if (!S_ISREG(info.st_mode)) return {};
    finalPath = ResolvedPath(path);
    if (finalPath.empty()) return {};
  } else if (errno != ENOENT) {
    return {};
  }
  return {finalPath, TempPathBeside(finalPath)};
}

namespace {

// The byte where a cut of `text` to at most `size` bytes ends, never inside
// a UTF-8 character.
size_t CharacterCut(const std::string& text, size_t size) {
  if (size >= text.size()) return text.size();
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return size;
}

// FNV-1a: the same digest in every process and build.
uint32_t NameDigest(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A rename that never replaces: EEXIST when the name is taken. File systems
// without the flag fall back to a hard link, which fails the same way.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return AVERROR(errno);
  if (::link(from.c_str(), to.c_str()) != 0) return AVERROR(errno);
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string TempPathBeside(const std::string& path) {
  const fs::path given(path);
  const std::string name = given.filename().string();
  static constexpr size_t decoration = 6;  // "." and ".part"
  std::string hidden;
  if (name.size() + decoration <= NAME_MAX) {
    hidden = "." + name + ".part";
  } else {
    // The end of a long name tells outputs apart ("_(new_2).mkv"); the
    // start goes and a digest of the whole name takes its place.
    const std::string digest = StrFormat("~%08x", NameDigest(name));
    const size_t room = NAME_MAX - decoration - digest.size();
    size_t start = name.size() - room;
    while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
    hidden = "." + digest + name.substr(start) + ".part";
  }
  return (given.parent_path() / hidden).string();
}

bool TempFileHeld(const std::string& path) {
  const std::string temp = TempPathBeside(path);
  const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // One that is there but cannot be opened cannot be told free; a name that
  // leads nowhere (too long, a folder that cannot be searched) holds nothing,
  // or a search for a free name would never end.
  if (fd < 0) {
    struct stat info {};
    return errno != ENOENT && ::lstat(temp.c_str(), &info) == 0;
  }
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

std::string FittingBase(const std::string& base, const std::string& ending) {
  const size_t slash = base.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = ending.size() < NAME_MAX ? NAME_MAX - ending.size() : 0;
  if (base.size() - nameStart <= room) return base;
  return base.substr(0, nameStart + CharacterCut(base.substr(nameStart), room));
}

std::string NextNumberedName(const std::string& path, const std::string& label) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string open = "_(" + label;
  const size_t series = path.rfind(open);
  std::string base, tail;
  int number = 0;
  if (series != std::string::npos && series >= nameStart && path.find(')', series) != std::string::npos) {
    const size_t close = path.find(')', series);
    const std::string inside = path.substr(series + open.size(), close - series - open.size());
    number = inside.size() > 1 && inside[0] == '_' ? std::atoi(inside.c_str() + 1) + 1 : 1;
    base = path.substr(0, series);
    tail = path.substr(close + 1);
  } else {
    const size_t dot = path.rfind('.');
    const size_t split = dot != std::string::npos && dot > nameStart ? dot : path.size();
    base = path.substr(0, split);
    tail = path.substr(split);
  }
  const std::string ending = (number ? StrFormat("_(%s_%d)", label.c_str(), number) : "_(" + label + ")") + tail;
  return FittingBase(base, ending) + ending;
}

int TTempOutputFile::Create(const std::string& finalPath) {
  Discard();
  const fs::path temp(TempPathBeside(finalPath));
  const std::string folder = temp.has_parent_path() ? temp.parent_path().string() : std::string(".");
  FFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (FFolder < 0) return AVERROR(errno);
  FName = temp.filename().string();
  FPath = temp.string();
  // Whoever holds the lock owns the file: a creator that finds it taken
  // before it could lock it gives way, as to any live writer.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::openat(FFolder, FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created) {
      if (errno != EEXIST) break;
      fd = ::openat(FFolder, FName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        break;
      }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      Discard();
      return AVERROR(EBUSY);
    }
    // A left-over taken over must still be the file of that name, and a
    // plain file.
    struct stat mine {}, there {};
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) ||
        ::fstatat(FFolder, FName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(mine, there)) {
      ::close(fd);
      continue;
    }
    if (!created && ::ftruncate(fd, 0) != 0) {
      const int error = AVERROR(errno);
      ::close(fd);
      Discard();
      return error;
    }
    FLock = fd;
    return 0;
  }
  const int error = errno ? AVERROR(errno) : AVERROR(EBUSY);
  Discard();
  return error;
}

int TTempOutputFile::Commit(std::string& finalPath, bool replace, const TNextOutputName& nextName) {
  if (!Held()) return AVERROR(EINVAL);
  // The folder may have gone or moved while the file was written: the name
  // no longer leads to it, and the rename must not take another file.
  struct stat mine {}, there {};
  if (::fstat(FLock, &mine) != 0) return AVERROR(errno);
  if (::stat(FPath.c_str(), &there) != 0 || !SameInode(mine, there)) return AVERROR(ENOENT);
  if (replace) {
    struct stat old {};
    if (::stat(finalPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(FLock, old.st_mode & 07777);
    if (std::rename(FPath.c_str(), finalPath.c_str()) != 0) return AVERROR(errno);
  } else {
    // Bounded: a series of names runs out only on a broken folder.
    for (int tries = 0;; ++tries) {
      const int ret = RenameNoReplace(FPath, finalPath);
      if (ret == 0) break;
      if (ret != AVERROR(EEXIST) || !nextName || tries >= 10000) return ret;
      finalPath = nextName(finalPath);
    }
  }
  // Renamed: the file is the output now, not a temporary file to remove.
  ::close(FLock);
  FLock = -1;
  Discard();
  return 0;
}

void TTempOutputFile::Discard() {
  if (FLock >= 0) {
    struct stat mine {}, there {};
    if (::fstat(FLock, &mine) == 0 && ::fstatat(FFolder, FName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(mine, there))
      ::unlinkat(FFolder, FName.c_str(), 0);
    ::close(FLock);
    FLock = -1;
  }
  if (FFolder >= 0) ::close(FFolder);
  FFolder = -1;
  FName.clear();
  FPath.clear();
}
