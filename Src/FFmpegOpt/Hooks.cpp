// The defaults of the video hook options, whose meaning the conversion
// engine gives.
#include "FFLog.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"

TOptResult TCustomFFmpegOpt::OptVideoHook(TOptContext*, const std::string& name, const std::string& arg) {
  GlobalLogger().LogFmt(this, llDebug, "Option \"%s\" (%s) is left to the conversion engine", name.c_str(),
                        arg.c_str());
  return 0;
}

TOptResult TCustomFFmpegOpt::OptVideoHookBitsPixel(TOptContext*, const std::string& name, const std::string& arg) {
  GlobalLogger().LogFmt(this, llDebug, "Option \"%s\" (%s) is left to the conversion engine", name.c_str(),
                        arg.c_str());
  return 0;
}
