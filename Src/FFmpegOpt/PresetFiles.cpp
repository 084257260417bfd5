// Preset lines: key=value pairs that set codec names and library options,
// given inline with every input and output or read from preset files named
// by "apre", "vpre", "spre" and "fpre".
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <strings.h>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "MyUtils.h"

namespace {

std::string TrimText(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Every CR LF, lone CR and lone LF becomes the given line break.
std::string WithLineBreaks(const std::string& text, const char* lineBreak) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      result += lineBreak;
    } else if (text[i] == '\n') {
      result += lineBreak;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
  return text;
}

// The keys that name the codec of a media type, as the options of the same
// names do.
bool IsCodecKey(const std::string& key) {
  for (const char* name : {"acodec", "vcodec", "scodec", "dcodec"})
    if (strcasecmp(key.c_str(), name) == 0) return true;
  return false;
}

// The lines of a text file: split at LF with a CR before it dropped, so
// that files written with either line end read the same. A UTF-8 byte order
// mark, which some editors write, would otherwise become part of the first
// key.
bool ReadTextLines(const std::string& fileName, std::vector<std::string>& lines, int& error) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = errno ? errno : EIO;
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    error = EIO;
    return false;
  }
  std::string text = bytes.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

}  // namespace

TOptResult TCustomFFmpegOpt::ApplyPresetLine(TOptContext& ctx, const std::string& line,
                                             const std::string& syntaxPrefix, const std::string& failurePrefix) {
  if (line.empty() || line[0] == '#') return 0;

  const size_t equals = line.find('=');
  const std::string key = line.substr(0, equals);
  const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
  if (equals == std::string::npos || key.empty() || value.empty()) {
    const std::string message = StrFormat("%sInvalid syntax: \"%s\"", syntaxPrefix.c_str(), line.c_str());
    GlobalLogger().Log(this, llError, message);
    if (FStrict) return {AVERROR(EINVAL), message};
    // lenient: applied as split, which reports whatever is wrong with it
  }

  lav::av_log(nullptr, AV_LOG_DEBUG, "Applying preset %s with argument %s.\n", key.c_str(), value.c_str());
  TOptResult ret;
  if (IsCodecKey(key)) {
    std::string option = key;
    for (char& c : option) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    ret = ParseOption(&ctx, option, value);
  } else {
    ret = RouteToFileGroup(key, value);
  }
  if (ret.Failed()) {
    const std::string message =
        StrFormat("%sInvalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", failurePrefix.c_str(),
                  line.c_str(), key.c_str(), value.c_str());
    GlobalLogger().Log(this, llError, message);
    if (FStrict) {
      ret.AddLine(message);
      return ret;
    }
  }
  return 0;
}

TOptResult TCustomFFmpegOpt::ParsePresets(TOptContext& ctx, const std::string& presets, const std::string& label) {
  if (presets.empty()) return 0;
  GlobalLogger().LogFmt(this, llInfo, "ParsePresets for %s:%s%s", label.c_str(), "\r\n",
                        WithLineBreaks(presets, "\r\n").c_str());

  // "<CRLF>" lets a one-line text carry several preset lines.
  const std::string text = ReplaceAll(WithLineBreaks(TrimText(presets), "\n"), "<CRLF>", "\n");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    TOptResult ret = ApplyPresetLine(ctx, TrimText(text.substr(start, end - start)), "", "");
    if (ret.Failed()) return ret;
    start = end + 1;
  }
  return 0;
}

// The file is taken by the name as given: an absolute path, or a path
// relative to the process's working folder. No other folder is searched, so
// a bare name means a file in the working folder; the name the user typed is
// the file that is read, whatever lies elsewhere.
TOptResult TCustomFFmpegOpt::OptPresetFile(TOptContext* ctx, const std::string& name, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  // The first letter names a stream type but selects nothing: every preset
  // line applies to the whole file.
  Require(!name.empty() && std::strchr("afsv", name[0]) != nullptr, "Assertion failure", "FFmpegOpt");

  std::error_code ec;
  if (!std::filesystem::is_regular_file(arg, ec)) {
    const std::string message = StrFormat("Preset file \"%s\" not found", arg.c_str());
    GlobalLogger().Log(this, llError, message);
    return {AVERROR(EINVAL), message};
  }
  std::vector<std::string> lines;
  int error = 0;
  if (!ReadTextLines(arg, lines, error)) {
    const std::string message = ErrorText(StrFormat("Preset file \"%s\"", arg.c_str()), AVERROR(error));
    GlobalLogger().Log(this, llError, message);
    return {AVERROR(error), message};
  }

  GlobalLogger().LogFmt(this, llInfo, "Parse preset file: %s", arg.c_str());
  const std::string syntaxPrefix = arg + ": ";
  const std::string failurePrefix = ExtractFileName(arg) + ": ";
  for (const std::string& line : lines) {
    TOptResult ret = ApplyPresetLine(*ctx, TrimText(line), syntaxPrefix, failurePrefix);
    if (ret.Failed()) return ret;
  }
  return 0;
}
