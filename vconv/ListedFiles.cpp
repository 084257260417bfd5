#include "ListedFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "MyUtils.h"

namespace {

// Names are grouped by their first bytes only: the output name is cut to fit
// the file system's limit on one name, so two long names that agree that far
// may end up with the same output name.
constexpr size_t GroupKeyBytes = 200;

std::string GroupKey(const std::string& path) {
  std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > GroupKeyBytes) name.resize(GroupKeyBytes);
  return name;
}

std::optional<int> PositiveNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int number = std::atoi(text.c_str());
  if (number < 1) return std::nullopt;
  return number;
}

}  // namespace

bool ReadFileList(std::FILE* stream, bool nulSeparated, std::vector<std::string>& files, std::string& reason) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::string entry;
  const auto take = [&] {
    if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) files.push_back(entry);
    entry.clear();
  };
  for (int c; (c = std::fgetc(stream)) != EOF;) {
    if (static_cast<char>(c) == separator)
      take();
    else
      entry += static_cast<char>(c);
  }
  if (std::ferror(stream)) {
    reason = std::strerror(errno);
    return false;
  }
  take();
  return true;
}

bool ReadFileList(const std::string& path, bool nulSeparated, std::vector<std::string>& files, std::string& reason) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? std::string("standard input") : "the list " + path;
  std::FILE* stream = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (!stream) {
    reason = StrFormat("%s cannot be read: %s", name.c_str(), std::strerror(errno));
    return false;
  }
  std::string readReason;
  const bool read = ReadFileList(stream, nulSeparated, files, readReason);
  if (!standardInput) std::fclose(stream);
  if (!read) reason = StrFormat("%s cannot be read: %s", name.c_str(), readReason.c_str());
  return read;
}

std::optional<TSlice> ParseSlice(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto index = PositiveNumber(text.substr(0, slash));
  const auto count = PositiveNumber(text.substr(slash + 1));
  if (!index || !count || *index > *count) return std::nullopt;
  return TSlice{*index, *count};
}

std::vector<std::string> FilesOfSlice(const std::vector<std::string>& files, TSlice slice) {
  std::map<std::string, int> groupOfKey;
  std::vector<std::string> share;
  for (const std::string& file : files) {
    const auto [entry, added] = groupOfKey.try_emplace(GroupKey(file), static_cast<int>(groupOfKey.size()));
    if (entry->second % slice.Count == slice.Index - 1) share.push_back(file);
  }
  return share;
}
