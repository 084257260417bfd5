#include "Jobs/SubtitleText.h"

#include "MyUtils.h"
#include "SideFile.h"

std::string SubtitleEncodingOf(const std::string& bytes) { return IsValidUtf8(bytes) ? "UTF-8" : "GB18030"; }

std::string SubtitleFileEncoding(const std::string& fileName) {
  const TSideFile file = ReadSideFile("字幕文件", fileName, SubtitleFileLimit);
  return file.Read() ? SubtitleEncodingOf(file.Bytes) : std::string();
}

std::string SubtitleFileProblem(const std::string& fileName) {
  // Only the head: the bound and the kind of file are settled before the
  // first byte, and the reading errors a device or folder gives show there.
  return ReadSideFile("字幕文件", fileName, SubtitleFileLimit, 1).Problem;
}
