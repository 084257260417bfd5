#include "Jobs/OutputNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "FFmpegOpt/OutputTarget.h"
#include "Jobs/OutputFormats.h"
#include "MyUtils.h"

namespace {

// The input's name without its extension: a dot in a folder name is not
// one.
std::string WithoutExtension(const std::string& fileName) {
  const size_t folderEnd = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (folderEnd != std::string::npos && dot < folderEnd)) return fileName;
  return fileName.substr(0, dot);
}

std::string OutputBase(const std::string& folder, const std::string& inputFileName) {
  if (folder == SameAsInputFolder) return WithoutExtension(inputFileName);
  // A stored folder may lack its separator; without it the output would go
  // into the parent folder under a glued name.
  return IncludeTrailingPathDelimiter(folder) + WithoutExtension(ExtractFileName(inputFileName));
}

bool IsAbsoluteFolder(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }

}  // namespace

bool OutputNameExists(const std::string& fileName) {
  struct stat st;
  // A conversion writes under a hidden name until its file is whole: the
  // real name is already spoken for, unless the hidden file is a left-over
  // of a writer that was killed.
  return lstat(fileName.c_str(), &st) == 0 || TempFileHeld(fileName);
}

std::string OutputFileNameWith(const TOutputSettings& settings, const std::string& inputFileName,
                               const std::string& suffix) {
  const std::string ending = suffix + OutputExtension(settings);
  return FittingBase(OutputBase(settings.OutputFolder, inputFileName), ending) + ending;
}

std::string BuildOutputFileName(const TOutputSettings& settings, const std::string& inputFileName,
                                const TNameTaken& taken) {
  const auto candidate = [&](const std::string& suffix) {
    return OutputFileNameWith(settings, inputFileName, suffix);
  };
  std::string name = candidate("_(new)");
  for (int n = 1; taken(name); ++n) name = candidate(StrFormat("_(new_%d)", n));
  return name;
}

std::string IncompleteOutputName(const std::string& outputName) {
  const std::string base = WithoutExtension(outputName);
  const std::string ending = "_(未完成)" + outputName.substr(base.size());
  return FittingBase(base, ending) + ending;
}

bool OutputFolderExists(const std::string& folder) {
  if (!IsAbsoluteFolder(folder)) return false;
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

int OutputFolderWritable(const std::string& folder) {
  if (folder == SameAsInputFolder) return 0;
  if (!IsAbsoluteFolder(folder)) return -ENOENT;
  // Permission bits alone do not tell: a read-only mount or a file system
  // that refuses new files only shows when something is written.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  // A file system without nameless files: a named one, removed at once.
  if (errno != EOPNOTSUPP && errno != EISDIR) return -errno;
  std::string probe = IncludeTrailingPathDelimiter(folder) + ".vconv-write-check-XXXXXX";
  const int named = mkstemp(probe.data());
  if (named < 0) return -errno;
  close(named);
  unlink(probe.c_str());
  return 0;
}

bool CreateOutputFolder(const std::string& folder) {
  if (!IsAbsoluteFolder(folder)) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return OutputFolderExists(folder);
}
