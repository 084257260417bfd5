#pragma once
// The files read beside the media (a subtitle file, a watermark picture, a
// list of files). They are named by the user, so they may be a device that
// never ends, a FIFO nobody writes, a folder or a file of gigabytes: each
// is taken only as a regular file within a bound its reader sets, and is
// otherwise refused with the reason, before anything reads it.
#include <cstddef>
#include <cstdint>
#include <string>

// The bounds of the readers; none of these files comes near them.
inline constexpr int64_t SubtitleFileLimit = 20 * 1024 * 1024;
inline constexpr int64_t WaterMarkFileLimit = 50 * 1024 * 1024;
inline constexpr int64_t FileListLimit = 64 * 1024 * 1024;

enum TSideFileRefusal : int { srNone, srNotRegular, srTooLarge, srUnreadable };

struct TSideFile {
  std::string Bytes;
  // Why the file is refused, in the user's words, naming it ("字幕文件
  // /dev/zero 不是普通文件。"); empty when it was read.
  std::string Problem;
  // The same for a caller that says it in words of its own; Error is the
  // system's code for srUnreadable.
  TSideFileRefusal Refusal = srNone;
  int Error = 0;
  bool Read() const { return Problem.empty(); }
};

// Reads the file: its first `headBytes` bytes, or all of it by default.
// `kind` names it in the reason ("字幕文件").
TSideFile ReadSideFile(const std::string& kind, const std::string& fileName, int64_t limit,
                       size_t headBytes = SIZE_MAX);

// Reads an open stream to its end, refusing more than the limit; for
// standard input, which may rightly be a pipe. `name` names it in the
// reason.
TSideFile ReadSideStream(int fd, const std::string& name, int64_t limit);
