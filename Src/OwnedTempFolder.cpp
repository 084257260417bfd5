#include "OwnedTempFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "MyUtils.h"

namespace fs = std::filesystem;

namespace {

// The process a folder's name says owns it; 0 for a name of another shape.
pid_t OwnerOf(const std::string& name, const std::string& kind) {
  const std::string head = kind + "-";
  if (name.compare(0, head.size(), head) != 0) return 0;
  const char* digits = name.c_str() + head.size();
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  if (errno != 0 || end == digits || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// A process that exists, even one we may not signal, may still own it.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

fs::path RunTempBase() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  // Paths in it go into option texts between quotes.
  if (error || base.string().find_first_of("\"\\'") != std::string::npos) base = "/tmp";
  return base;
}

int RemoveDeadTempFolders(const fs::path& base, const std::string& kind) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const pid_t owner = OwnerOf(name, kind);
    if (owner == 0 || owner == ::getpid() || Alive(owner)) continue;
    // Another system sharing the folder may have an owner of that number
    // alive: its lock says so.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removeError;
      if (fs::remove_all(it->path(), removeError) > 0 && !removeError) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

TOwnedTempFolder::TOwnedTempFolder(const std::string& kind) {
  const fs::path base = RunTempBase();
  RemoveDeadTempFolders(base, kind);
  std::string pattern = (base / StrFormat("%s-%d-XXXXXX", kind.c_str(), static_cast<int>(::getpid()))).string();
  if (!::mkdtemp(pattern.data())) {
    FError = StrFormat("Cannot make a temporary folder in %s: %s", base.c_str(), std::strerror(errno));
    return;
  }
  FLock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FLock < 0 || ::flock(FLock, LOCK_EX | LOCK_NB) != 0) {
    FError = StrFormat("Cannot lock the temporary folder %s: %s", pattern.c_str(), std::strerror(errno));
    if (FLock >= 0) ::close(FLock);
    FLock = -1;
    ::rmdir(pattern.c_str());
    return;
  }
  FPath = pattern;
}

TOwnedTempFolder::~TOwnedTempFolder() {
  if (!FPath.empty()) {
    std::error_code error;
    fs::remove_all(FPath, error);
  }
  if (FLock >= 0) ::close(FLock);
}
