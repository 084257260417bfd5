#include "Jobs/SubtitleText.h"

#include <fstream>
#include <iterator>

#include "MyUtils.h"

std::string SubtitleEncodingOf(const std::string& bytes) { return IsValidUtf8(bytes) ? "UTF-8" : "GB18030"; }

std::string SubtitleFileEncoding(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::string();
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::string();
  return SubtitleEncodingOf(bytes);
}
