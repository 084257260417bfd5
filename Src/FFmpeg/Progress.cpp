// The progress report of a run: the log line, the program-readable
// "progress" output and the figures handed to the component.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FFLog.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

namespace {

// Appends to the fixed-size line, cutting what does not fit.
void Append(char* line, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Append(char* line, size_t size, const char* fmt, ...) {
  const size_t used = std::strlen(line);
  if (used + 1 >= size) return;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line + used, size - used, fmt, args);
  va_end(args);
}

}  // namespace

void TCustomFFmpeg::ReportProgress(int inputIndex, bool last, int64_t curTime, int64_t timerStart) {
  if (!OptionValues().PrintStats && !last && !OptionValues().ProgressIO && !FProgressLink) return;
  if (!last) {
    if (FLastReportTime == -1) {
      FLastReportTime = curTime;
      return;
    }
    if (curTime - FLastReportTime < FProgressInterval) return;
    FLastReportTime = curTime;
  }

  int64_t pts = INT64_MIN;
  int frameNumber = -1;
  float fps = -1.0f;
  float q = -1.0f;
  int64_t outTime = 0;
  int64_t totalSize = -1;
  if (!FOutputFiles.empty()) {
    AVIOContext* pb = FOutputFiles[0]->format_ctx->pb;
    if (pb) {
      totalSize = lav::avio_size(pb);
      if (totalSize <= 0) totalSize = lav::avio_seek(pb, 0, SEEK_CUR);
    }
  }
  char line[1024] = {};
  std::string progress;

  int first = FFirstActiveStream;
  int lastStream = FLastActiveStream;
  if (FJoin) {
    const int segment = inputIndex < 0 ? static_cast<int>(FInputFiles.size()) - 1 : inputIndex;
    first = segment * FJoinStreamCount;
    lastStream = std::min<int>(first + FJoinStreamCount, static_cast<int>(FOutputStreams.size())) - 1;
  }
  bool vid = false;
  for (int i = first; i <= lastStream; ++i) {
    TOutputStream& ost = *FOutputStreams[static_cast<size_t>(i)];
    const AVCodecContext* enc = ost.enc_ctx.get();
    q = (!ost.stream_copy && ost.packets_encoded > 0) ? static_cast<float>(ost.last_quality) / FF_QP2LAMBDA : -1.0f;
    const bool video = ost.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video && vid) {
      Append(line, sizeof(line), "q=%2.1f ", q);
      progress += StrFormat("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
    }
    if (video && !vid && !ost.segment_done) {
      if (ost.frame_number < 1) continue;
      frameNumber = ost.frame_number;
      const float t = static_cast<float>(curTime - timerStart) / 1000000.0f;
      fps = t > 1 ? static_cast<float>(frameNumber) / t : 0;
      Append(line, sizeof(line), "frame=%5d fps=%3.*f q=%3.1f ", frameNumber, fps < 9.95f ? 1 : 0, fps, q);
      progress += StrFormat("frame=%d\n", frameNumber);
      progress += StrFormat("fps=%.1f\n", fps);
      progress += StrFormat("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
      if (last) Append(line, sizeof(line), "L");
      if (OptionValues().QpHist) {
        const int qp = static_cast<int>(std::lrint(q));
        if (qp >= 0 && qp < static_cast<int>(FQpHistogram.size())) ++FQpHistogram[static_cast<size_t>(qp)];
        for (int j = 0; j < 32; ++j)
          Append(line, sizeof(line), "%X", static_cast<int>(std::lrint(std::log2(FQpHistogram[static_cast<size_t>(j)] + 1))));
      }
      if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) && ost.packets_encoded > 0 && enc->width > 0 && enc->height > 0) {
        double errorSum = 0;
        double scaleSum = 0;
        static const char letters[3] = {'Y', 'U', 'V'};
        Append(line, sizeof(line), "PSNR=");
        for (size_t j = 0; j < 3; ++j) {
          const double error = static_cast<double>(ost.last_error[j]);
          double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
          if (j) scale /= 4;
          errorSum += error;
          scaleSum += scale;
          const double value = -10.0 * std::log10(error / scale);
          Append(line, sizeof(line), "%c:%2.2f ", letters[j], value);
          progress += StrFormat("stream_%d_%d_psnr_%c=%2.2f\n", ost.file_index, ost.index, letters[j] + 32, value);
        }
        const double all = -10.0 * std::log10(errorSum / scaleSum);
        Append(line, sizeof(line), "*:%2.2f ", all);
        progress += StrFormat("stream_%d_%d_psnr_all=%2.2f\n", ost.file_index, ost.index, all);
      }
      vid = true;
    }
    const int64_t endPts = lav::av_stream_get_end_pts(ost.stream);
    outTime = endPts == AV_NOPTS_VALUE ? 0 : lav::av_rescale_q(endPts, ost.stream->time_base, AV_TIME_BASE_Q);
    if ((!last && ost.finished) || endPts == AV_NOPTS_VALUE) continue;
    pts = std::max(pts, outTime);
  }

  // A run that wrote nothing has no time yet.
  const int64_t shown = pts == INT64_MIN ? 0 : pts;
  const int64_t secsTotal = shown / AV_TIME_BASE;
  const int us = static_cast<int>(shown % AV_TIME_BASE);
  const int hours = static_cast<int>(secsTotal / 3600);
  const int mins = static_cast<int>((secsTotal / 60) % 60);
  const int secs = static_cast<int>(secsTotal % 60);
  const int ms = static_cast<int>(static_cast<int64_t>(us) * 1000 / AV_TIME_BASE);
  const double bitrate =
      (shown == 0 || totalSize < 0) ? -1 : static_cast<double>(totalSize) * 8 / (static_cast<double>(shown) / 1000.0);

  if (totalSize < 0)
    Append(line, sizeof(line), "size=N/A time=");
  else
    Append(line, sizeof(line), "size=%8.0fkB time=", static_cast<double>(totalSize) / 1024.0);
  Append(line, sizeof(line), "%02d:%02d:%02d.%03d ", hours, mins, secs, ms);
  if (bitrate >= 0)
    Append(line, sizeof(line), "bitrate=%6.1fkbits/s", bitrate);
  else
    Append(line, sizeof(line), "bitrate=N/A");

  progress += totalSize < 0 ? std::string("total_size=N/A\n") : StrFormat("total_size=%" PRId64 "\n", totalSize);
  progress += StrFormat("out_time_ms=%" PRId64 "\n", shown);
  progress += StrFormat("out_time=%02d:%02d:%02d.%06d\n", hours, mins, secs, us);

  if (FDupCount || FDropCount) {
    Append(line, sizeof(line), " dup=%d drop=%d", FDupCount, FDropCount);
    if (FDupDropChanged && FProgressLink) {
      FDupDropChanged = false;
      GlobalLogger().Log(this, llInfo, line);
    }
  }
  progress += StrFormat("dup_frames=%d\n", FDupCount);
  progress += StrFormat("drop_frames=%d\n", FDropCount);

  if (FProgressLink)
    FProgressLink(this, last ? -1 : inputIndex, frameNumber, static_cast<int32_t>(std::nearbyint(fps)), q,
                  static_cast<float>(bitrate), totalSize < 0 ? 0 : totalSize, outTime, FTotalDuration);

  if ((OptionValues().PrintStats && !FProgressLink) || last) GlobalLogger().Log(this, llInfo, line);

  if (OptionValues().ProgressIO) {
    progress += StrFormat("progress=%s\n", last ? "end" : "continue");
    const size_t length = std::min<size_t>(progress.size(), sizeof(line) - 1);
    lav::avio_write(OptionValues().ProgressIO.get(), reinterpret_cast<const unsigned char*>(progress.data()),
                    static_cast<int>(length));
    lav::avio_flush(OptionValues().ProgressIO.get());
    if (last) CloseProgressOutput();
  }

  if (last) {
    const double sum = static_cast<double>(FVideoSize + FAudioSize + FSubtitleSize + FExtraSize);
    // Nothing written gives no ratio; 0 is shown rather than a NaN.
    const double overhead = sum > 0 ? (static_cast<double>(totalSize < 0 ? 0 : totalSize) - sum) * 100.0 / sum : 0.0;
    GlobalLogger().LogFmt(this, llInfo,
                          "video:%1.0fkB audio:%1.0fkB subtitle:%1.0f global headers:%1.0fkB muxing overhead %f%%\r\n",
                          static_cast<double>(FVideoSize) / 1024, static_cast<double>(FAudioSize) / 1024,
                          static_cast<double>(FSubtitleSize) / 1024, static_cast<double>(FExtraSize) / 1024, overhead);
    // Headers alone are no content.
    if (FVideoSize + FAudioSize + FSubtitleSize == 0)
      GlobalLogger().Log(this, llWarning,
                         "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
  }
}
