#include "SideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "MyUtils.h"

namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

TSideFile Unreadable(const std::string& name, int error) {
  return {std::string(), StrFormat("%s 无法读取：%s。", name.c_str(), std::strerror(error)), srUnreadable, error};
}

TSideFile TooLarge(const std::string& name, int64_t limit) {
  return {std::string(), StrFormat("%s 文件太大（上限 %" PRId64 " MB）。", name.c_str(), limit / (1024 * 1024)),
          srTooLarge, 0};
}

// Reads up to `count` bytes, fewer only at the end; errno is kept for the
// caller when it fails.
bool ReadUpTo(int fd, size_t count, std::string& bytes) {
  char buffer[64 * 1024];
  while (bytes.size() < count) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// One byte past the limit is read, so a file that grew after it was
// measured, or a stream, is caught rather than cut.
TSideFile ReadBounded(int fd, const std::string& name, int64_t limit, size_t headBytes) {
  TSideFile file;
  const size_t count = std::min(headBytes, static_cast<size_t>(limit) + 1);
  if (!ReadUpTo(fd, count, file.Bytes)) return Unreadable(name, errno);
  if (static_cast<int64_t>(file.Bytes.size()) > limit) return TooLarge(name, limit);
  return file;
}

}  // namespace

TSideFile ReadSideFile(const std::string& kind, const std::string& fileName, int64_t limit, size_t headBytes) {
  const std::string name = kind + " " + fileName;
  // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
  const TFileDescriptor fd(open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Fd() < 0) return Unreadable(name, errno);
  struct stat status {};
  if (fstat(fd.Fd(), &status) != 0) return Unreadable(name, errno);
  if (!S_ISREG(status.st_mode)) return {std::string(), name + " 不是普通文件。", srNotRegular, 0};
  if (status.st_size > limit) return TooLarge(name, limit);
  return ReadBounded(fd.Fd(), name, limit, headBytes);
}

TSideFile ReadSideStream(int fd, const std::string& name, int64_t limit) {
  return ReadBounded(fd, name, limit, SIZE_MAX);
}
