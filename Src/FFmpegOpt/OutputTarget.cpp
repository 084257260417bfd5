// Local output files: same-file guard and temporary names.
#include "FFmpegOpt/OutputTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "FFmpegOpt/Records.h"
#include "LavApi.h"

namespace fs = std::filesystem;

namespace {

bool IsLocalName(const std::string& name) { return !name.empty() && !IsUrlName(name); }

// The path with every symbolic link and "." or ".." resolved, as far as the
// path exists; "" when it cannot be told.
std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? std::string() : resolved.string();
}

}  // namespace

int SameFileAsInput(const std::string& outputName, const std::vector<std::string>& inputNames) {
  if (!IsLocalName(outputName)) return -1;
  const std::string outputPath = LocalPathOf(outputName);
  struct stat output {};
  const bool outputExists = ::stat(outputPath.c_str(), &output) == 0;
  // An output that does not exist yet has no inode to compare; its resolved
  // path (links and "." or ".." followed as far as they exist) still tells.
  const std::string outputResolved = outputExists ? std::string() : ResolvedPath(outputPath);
  for (size_t i = 0; i < inputNames.size(); ++i) {
    if (!IsLocalName(inputNames[i])) continue;
    const std::string inputPath = LocalPathOf(inputNames[i]);
    if (outputExists) {
      struct stat input {};
      if (::stat(inputPath.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        return static_cast<int>(i);
    } else if (!outputResolved.empty() && ResolvedPath(inputPath) == outputResolved) {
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

std::string TempPathBeside(const std::string& path) {
  const fs::path given(path);
  std::string name = given.filename().string();
  // The hidden name must fit where the real one does.
  static constexpr size_t decoration = 6;  // "." and ".part"
  if (name.size() + decoration > NAME_MAX) name.resize(NAME_MAX - decoration);
  return (given.parent_path() / ("." + name + ".part")).string();
}

int CommitTempFile(const TTempTarget& target) {
  // The folder may have gone while the file was written; the open file was
  // then written into nothing, and the rename says so.
  if (std::rename(target.TempPath.c_str(), target.FinalPath.c_str()) != 0) return AVERROR(errno);
  return 0;
}

void DiscardTempFile(const std::string& partPath) {
  if (!partPath.empty()) ::unlink(partPath.c_str());
}
