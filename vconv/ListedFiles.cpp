/*
 * Turns a list of file names, read from a file or from standard input, into the entries of a
 * batch, and parses and applies the "I/N" share one worker takes of that list. ReadFileList reads
 * the bytes through the side-file readers and maps each refusal to a reason. It hands the accepted
 * bytes to SplitFileList. ParseSlice builds a TSlice with PositiveNumber, and InSlice then tests
 * each position of the list against it.
 */
#include "ListedFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "MyUtils.h"
#include "SideFile.h"

namespace {

std::optional<int> PositiveNumber(const std::string& text) {
  // At most nine digits keep the value below 10^9, inside an int, so atoi cannot overflow; signs,
  // spaces and an empty text are refused here.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int number = std::atoi(text.c_str());
  // Digits that make zero, such as "0" or "000", are refused.
  if (number < 1) return std::nullopt;
  return number;
}

void SplitFileList(const std::string& bytes, bool nulSeparated, std::vector<std::string>& files) {
  const char separator = nulSeparated ? '\0' : '\n';
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    std::string entry = bytes.substr(start, end - start);
    // Only in line mode: "a\r\n\nb" yields "a" and "b", and the empty line between them is
    // dropped.
    if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) files.push_back(std::move(entry));
    // A trailing separator ends the loop without leaving an empty last entry.
    start = end + 1;
  }
}

}  // namespace

bool ReadFileList(const std::string& path, bool nulSeparated, std::vector<std::string>& files, std::string& reason) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? std::string("standard input") : "the list " + path;
  const TSideFile list = standardInput ? ReadSideStream(STDIN_FILENO, name, FileListLimit)
                                       : ReadSideFile("文件列表", path, FileListLimit);
  // Said in the words of the command's other usage errors.
  switch (list.Refusal) {
    case srNone:
      SplitFileList(list.Bytes, nulSeparated, files);
      return true;
    case srNotRegular:
      reason = StrFormat("%s is not a regular file", name.c_str());
      return false;
    case srTooLarge:
      reason = StrFormat("%s is larger than the %d MB a list may hold", name.c_str(),
                         static_cast<int>(FileListLimit / (1024 * 1024)));
      return false;
    case srUnreadable:
      // An unreadable list falls through to the reason built from the error number the reader
      // kept.
      break;
  }
  reason = StrFormat("%s cannot be read: %s", name.c_str(), std::strerror(list.Error));
  return false;
}

std::optional<TSlice> ParseSlice(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto index = PositiveNumber(text.substr(0, slash));
  const auto count = PositiveNumber(text.substr(slash + 1));
  // "3/2" and "0/4" are refused, and so is "1/2/3", whose count part "2/3" is not all digits.
  if (!index || !count || *index > *count) return std::nullopt;
  return TSlice{*index, *count};
}

bool InSlice(size_t position, TSlice slice) {
  // With 2/3 the positions 1, 4, 7 and so on are taken: 1 % 3 is 1, which is Index - 1.
  return position % static_cast<size_t>(slice.Count) == static_cast<size_t>(slice.Index - 1);
}
