// vconv info FILE...: the decoder's description of each file, as the
// application gets it, so scripts and tests see exactly that text.
#include <cstdio>
#include <exception>

#include "Commands.h"
#include "FFDecode.h"
#include "MyUtils.h"
#include "StderrLog.h"
#include "UnicodeProtocol.h"

namespace {

// A leading --log-level LEVEL (or --log-level=LEVEL) is taken off the files.
bool TakeLogLevel(std::vector<std::string>& files, TLogLevel& level, std::string& reason) {
  if (files.empty() || files[0].rfind("--log-level", 0) != 0) return true;
  std::string word;
  if (files[0].rfind("--log-level=", 0) == 0) {
    word = files[0].substr(12);
    files.erase(files.begin());
  } else if (files[0] == "--log-level" && files.size() >= 2) {
    word = files[1];
    files.erase(files.begin(), files.begin() + 2);
  } else {
    reason = files[0] == "--log-level" ? "--log-level needs a LEVEL" : "unknown option " + files[0];
    return false;
  }
  const auto known = LogLevelOfWord(word);
  if (!known) {
    reason = StrFormat("--log-level %s is not allowed (allowed: %s)", word.c_str(), LogLevelWords);
    return false;
  }
  level = *known;
  return true;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  std::vector<std::string> files = args;
  TLogLevel level = llWarning;
  std::string reason;
  if (!TakeLogLevel(files, level, reason)) return UsageError("info", reason);
  if (files.empty()) return UsageError("info", "no FILE to describe");
  // The same logger as the commands that convert: the libraries' reasons
  // for a file that does not open reach standard error.
  TStderrLog log(level, [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  if (!LoadMediaLibraries()) return 1;
  int status = 0;
  try {
    TFFDecoder decoder;
    for (const std::string& file : files) {
      if (decoder.LoadFile(UnambiguousFileName(file))) {
        const std::string text = decoder.FileInfoText();
        log.Flush();
        std::fwrite(text.data(), 1, text.size(), stdout);
      } else {
        log.Settle(decoder.LastErrMsg());
        std::fprintf(stderr, "%s\n", decoder.LastErrMsg().c_str());
        status = 1;
      }
      // Not kept open while the next one loads.
      decoder.CloseFile();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::fflush(stdout);
  return status;
}
