// The end of a run: whatever codec is still open is closed, the task's
// resources are released and the component hears how the run ended.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpeg/MeasuredPass.h"
#include "MyUtils.h"

namespace {

// Records a failure the way every guarded step of a run does.
template <typename TStep>
void Guarded(TCustomFFmpeg* task, TRunState& run, const TStep& step) {
  try {
    step();
  } catch (const std::exception& e) {
    GlobalLogger().Log(task, llQuiet, e.what());
    run.Fail(e.what());
  }
}

}  // namespace

void TCustomFFmpeg::Run() {
  Guarded(this, FRun, [this] { Transcode(); });
  Guarded(this, FRun, [this] { CloseListedCodecs(); });
  Guarded(this, FRun, [this] { Cleanup(); });
  // Ends the logger's folding of repeated lines. Before the notice: a
  // terminate handler may free the task, so the notice is the run's last
  // touch of it.
  lav::av_log(nullptr, AV_LOG_QUIET, "%s", "");
  DeliverTerminate();
}

void TCustomFFmpeg::CloseListedCodecs() {
  // A codec closes by freeing its context; the statistics input is the
  // run's own allocation and goes first.
  for (TOutputStream* ost : FOpenCodecs.TakeEncoders()) {
    if (ost->enc_ctx) lav::av_freep(&ost->enc_ctx->stats_in);
    ost->codec_closed = 1;
  }
  for (TInputStream* ist : FOpenCodecs.TakeDecoders()) ist->decoder_closed = 1;
}

void TCustomFFmpeg::WriteMeasuredPass(TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (!ost.logfile || ost.measured_bytes <= 0 || !enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const AVRational rate = enc->framerate.num > 0 ? enc->framerate : av_inv_q(enc->time_base);
  const std::string line = MeasuredPassLine({enc->bit_rate, ost.measured_bytes, ost.frame_number, rate});
  if (!line.empty()) std::fputs(line.c_str(), ost.logfile.get());
}

void TCustomFFmpeg::ReleaseOutputResources() {
  CloseListedCodecs();
  const size_t count = OwnStreamCount();
  for (size_t i = 0; i < count; ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    WriteMeasuredPass(ost);
    ost.logfile.reset();
    ost.forced_kf_pts.clear();
  }
  FReadPacket.reset();
}

void TCustomFFmpeg::Cleanup() {
  ReleaseAll();
  // Only regular files: the task never removes a device or a pipe.
  for (const std::string& path : FEmptyOutputs) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
  FEmptyOutputs.clear();
  FHooks.Release();
  FPreview.Close();
}

void TCustomFFmpeg::EndUnstarted() {
  // This thread has no caller to hand a failure to; the notice comes anyway.
  try {
    Cleanup();
  } catch (const std::exception& e) {
    GlobalLogger().Log(this, llError, e.what());
  }
  DeliverTerminate();
}

void TCustomFFmpeg::EndWithoutFiles(const char* missing) {
  Cleanup();
  GlobalLogger().Log(this, llQuiet, missing);
  FRun.Fail(missing);
  DeliverTerminate();
}

void TCustomFFmpeg::DeliverTerminate() {
  if (!FRun.Deliver()) return;
  const TTerminateLink link = FLinks.Terminate();
  if (!link) return;
  // The handler may free the task: nothing of it is touched afterwards.
  try {
    link(this);
  } catch (const std::exception& e) {
    GlobalLogger().Log(nullptr, llQuiet, e.what());
  }
}
