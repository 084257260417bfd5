// The defaults of the options whose meaning the conversion engine gives.
#include "FFLog.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "MyUtils.h"

int TCustomFFmpegOpt::RecordDeferred(TOptContext* ctx, const std::string& name, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  ctx->deferred_options.push_back(TDeferredOption{name, arg});
  return 0;
}

int TCustomFFmpegOpt::OptMap(TOptContext* ctx, const std::string& name, const std::string& arg) {
  return RecordDeferred(ctx, name, arg);
}

int TCustomFFmpegOpt::OptMapChannel(TOptContext* ctx, const std::string& name, const std::string& arg) {
  return RecordDeferred(ctx, name, arg);
}

int TCustomFFmpegOpt::OptStreamId(TOptContext* ctx, const std::string& name, const std::string& arg) {
  return RecordDeferred(ctx, name, arg);
}

int TCustomFFmpegOpt::OptVideoHook(TOptContext*, const std::string& name, const std::string& arg) {
  GlobalLogger().LogFmt(this, llDebug, "Option \"%s\" (%s) is left to the conversion engine", name.c_str(),
                        arg.c_str());
  return 0;
}

int TCustomFFmpegOpt::OptVideoHookBitsPixel(TOptContext*, const std::string& name, const std::string& arg) {
  GlobalLogger().LogFmt(this, llDebug, "Option \"%s\" (%s) is left to the conversion engine", name.c_str(),
                        arg.c_str());
  return 0;
}
