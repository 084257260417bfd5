// vconv info FILE...: the decoder's description of each file, as the
// application gets it, so scripts and tests see exactly that text.
#include <cstdio>
#include <exception>

#include "Commands.h"
#include "FFDecode.h"
#include "UnicodeProtocol.h"

int RunInfo(const std::vector<std::string>& files) {
  if (!LoadMediaLibraries()) return 1;
  int status = 0;
  try {
    TFFDecoder decoder;
    for (const std::string& file : files) {
      if (decoder.LoadFile(UnambiguousFileName(file))) {
        const std::string text = decoder.FileInfoText();
        std::fwrite(text.data(), 1, text.size(), stdout);
      } else {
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
