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
// Writes after the text already in the line, so the line must start zeroed. Once only the
// terminator's byte is left, nothing more is added; otherwise vsnprintf cuts the text to the space
// left and still ends it with a terminator.
void Append(char* line, size_t size, const char* fmt, ...) {
  const size_t used = std::strlen(line);
  if (used + 1 >= size) return;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line + used, size - used, fmt, args);
  va_end(args);
}

}  // namespace

// What one report says: the log line (cut at its fixed size), the
// program-readable lines and the figures handed to the component.
struct TCustomFFmpeg::TProgressReport {
  // Also caps the bytes of Text written to the progress output in DeliverProgress.
  static constexpr size_t LineSize = 1024;
  char Line[LineSize] = {};
  std::string Text;  // "key=value" lines of the "progress" output
  // INT64_MIN: no stream has given an end time yet. AddSizeAndTime then shows 0.
  int64_t Pts = INT64_MIN;
  int FrameNumber = -1;
  float Fps = -1.0f;
  float Quality = -1.0f;
  int64_t OutTime = 0;
  int64_t TotalSize = -1;
  double BitRate = -1;  // kbit/s; -1 unknown
  bool VideoSeen = false;
};

// The order matters. The size must be known before AddSizeAndTime works out the bit rate, and
// AddStreamFigures must fill Pts before the time is formatted. The line's parts follow the same
// order: frames and q, then size and time, then dup and drop.
void TCustomFFmpeg::ReportProgress(int inputIndex, bool last, int64_t curTime, int64_t timerStart) {
  if (!ProgressReportDue(last, curTime)) return;
  TProgressReport report;
  report.TotalSize = FirstOutputSize();
  AddStreamFigures(report, inputIndex, last, curTime - timerStart);
  AddSizeAndTime(report);
  AddDupDropCounts(report);
  DeliverProgress(report, inputIndex, last);
  if (last) LogFinalSizes(report.TotalSize);
}

// Without stats, a progress output or a link, only the last report is made. The first other call
// only starts ReportDue's clock, so the first intermediate report comes one interval later.
bool TCustomFFmpeg::ProgressReportDue(bool last, int64_t curTime) {
  if (!OptionValues().PrintStats && !last && !OptionValues().ProgressIO && !FLinks.Progress()) return false;
  if (last) return true;
  return FReportHistory.ReportDue(curTime, FLinks.ProgressInterval());
}

// When avio_size gives no positive size, the current write position of the first output is taken
// instead.
int64_t TCustomFFmpeg::FirstOutputSize() const {
  if (OutputFiles().empty()) return -1;
  AVIOContext* pb = OutputFiles()[0]->format_ctx->pb;
  if (!pb) return -1;
  const int64_t size = lav::avio_size(pb);
  return size > 0 ? size : lav::avio_seek(pb, 0, SEEK_CUR);
}

void TCustomFFmpeg::AddStreamFigures(TProgressReport& report, int inputIndex, bool last, int64_t elapsed) {
  // A joined output reports the streams of the segment being converted.
  int first = FSegment.First();
  int lastStream = FSegment.Last();
  // Example: with JoinStreamCount 2 and inputIndex 1, streams 2 and 3 are reported. A negative
  // index means the last input. The range is capped at the last output stream.
  if (Join()) {
    const int segment = inputIndex < 0 ? static_cast<int>(InputFiles().size()) - 1 : inputIndex;
    first = segment * JoinStreamCount();
    lastStream = std::min<int>(first + JoinStreamCount(), static_cast<int>(OutputStreams().size())) - 1;
  }
  for (int i = first; i <= lastStream; ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    // Overwritten for each stream in the range, so the link receives the quality of the last
    // stream looked at.
    report.Quality =
        (!ost.stream_copy && ost.packets_encoded > 0) ? static_cast<float>(ost.last_quality) / FF_QP2LAMBDA : -1.0f;
    const bool video = ost.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video && report.VideoSeen) {
      Append(report.Line, sizeof report.Line, "q=%2.1f ", report.Quality);
      report.Text += StrFormat("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, report.Quality);
    }
    // Only the first video stream that has shown a picture gives frame, fps and PSNR. Later video
    // streams add only their q. A video stream without a picture skips the time figures below as
    // well.
    if (video && !report.VideoSeen && !ost.segment_done) {
      // A picture stream that has shown no picture yet says nothing.
      if (ost.frame_number < 1) continue;
      AddVideoFigures(report, ost, last, elapsed);
      report.VideoSeen = true;
    }
    const int64_t endPts = lav::av_stream_get_end_pts(ost.stream);
    report.OutTime = endPts == AV_NOPTS_VALUE ? 0 : lav::av_rescale_q(endPts, ost.stream->time_base, AV_TIME_BASE_Q);
    // OutTime ends as the last stream's end time, or 0. Pts is the largest end time of the
    // unfinished streams, or of all streams in the last report.
    if ((!last && ost.finished) || endPts == AV_NOPTS_VALUE) continue;
    report.Pts = std::max(report.Pts, report.OutTime);
  }
}

void TCustomFFmpeg::AddVideoFigures(TProgressReport& report, const TOutputStream& ost, bool last, int64_t elapsed) {
  const float q = report.Quality;
  report.FrameNumber = ost.frame_number;
  const float seconds = static_cast<float>(elapsed) / 1000000.0f;
  // Stays 0 until more than a second has passed. Example: 250 pictures in 10 s give 25, shown
  // without decimals because the value is 9.95 or more; 5.0 would keep one decimal.
  report.Fps = seconds > 1 ? static_cast<float>(report.FrameNumber) / seconds : 0;
  Append(report.Line, sizeof report.Line, "frame=%5d fps=%3.*f q=%3.1f ", report.FrameNumber,
         report.Fps < 9.95f ? 1 : 0, report.Fps, q);
  report.Text += StrFormat("frame=%d\n", report.FrameNumber);
  report.Text += StrFormat("fps=%.1f\n", report.Fps);
  report.Text += StrFormat("stream_%d_%d_q=%.1f\n", ost.file_index, ost.index, q);
  if (last) Append(report.Line, sizeof report.Line, "L");
  // Each report counts its rounded q once. The line then gets one hex digit per slot 0 to 31, the
  // rounded log2 of count + 1: a count of 7 gives "3". Slots 32 to 51 are counted but never
  // printed.
  if (OptionValues().QpHist) {
    FReportHistory.CountQp(static_cast<int>(std::lrint(q)));
    for (size_t j = 0; j < 32; ++j)
      Append(report.Line, sizeof report.Line, "%X",
             static_cast<int>(std::lrint(std::log2(FReportHistory.QpCount(j) + 1))));
  }
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) && ost.packets_encoded > 0 && enc->width > 0 && enc->height > 0)
    AddPsnr(report, ost);
}

void TCustomFFmpeg::AddPsnr(TProgressReport& report, const TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  double errorSum = 0;
  double scaleSum = 0;
  static const char letters[3] = {'Y', 'U', 'V'};
  Append(report.Line, sizeof report.Line, "PSNR=");
  for (size_t j = 0; j < 3; ++j) {
    const double error = static_cast<double>(ost.last_error[j]);
    // The chroma planes have a quarter of the samples.
    double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
    if (j) scale /= 4;
    errorSum += error;
    scaleSum += scale;
    const double value = -10.0 * std::log10(error / scale);
    Append(report.Line, sizeof report.Line, "%c:%2.2f ", letters[j], value);
    // Adding 32 to 'Y', 'U' or 'V' gives the lower-case letter, so the keys read psnr_y, psnr_u
    // and psnr_v.
    report.Text += StrFormat("stream_%d_%d_psnr_%c=%2.2f\n", ost.file_index, ost.index, letters[j] + 32, value);
  }
  // Sums are pooled before the log, so the luma plane weighs four times each chroma plane.
  const double all = -10.0 * std::log10(errorSum / scaleSum);
  Append(report.Line, sizeof report.Line, "*:%2.2f ", all);
  report.Text += StrFormat("stream_%d_%d_psnr_all=%2.2f\n", ost.file_index, ost.index, all);
}

void TCustomFFmpeg::AddSizeAndTime(TProgressReport& report) {
  // A run that wrote nothing has no time yet.
  const int64_t shown = report.Pts == INT64_MIN ? 0 : report.Pts;
  const int64_t secsTotal = shown / AV_TIME_BASE;
  const int us = static_cast<int>(shown % AV_TIME_BASE);
  const int hours = static_cast<int>(secsTotal / 3600);
  const int mins = static_cast<int>((secsTotal / 60) % 60);
  const int secs = static_cast<int>(secsTotal % 60);
  // Example: 3723456789 µs gives 01:02:03. The log line shows .456, while out_time below keeps all
  // six digits, .456789.
  const int ms = static_cast<int>(static_cast<int64_t>(us) * 1000 / AV_TIME_BASE);
  const int64_t totalSize = report.TotalSize;
  // Bytes times 8, divided by milliseconds, gives kbit/s. Example: 1000000 bytes over 8000000 µs
  // give 8000000 / 8000 = 1000 kbit/s. -1 when no time has passed or the size is unknown.
  report.BitRate =
      (shown == 0 || totalSize < 0) ? -1 : static_cast<double>(totalSize) * 8 / (static_cast<double>(shown) / 1000.0);

  char* line = report.Line;
  if (totalSize < 0)
    Append(line, sizeof report.Line, "size=N/A time=");
  else
    Append(line, sizeof report.Line, "size=%8.0fkB time=", static_cast<double>(totalSize) / 1024.0);
  Append(line, sizeof report.Line, "%02d:%02d:%02d.%03d ", hours, mins, secs, ms);
  if (report.BitRate >= 0)
    Append(line, sizeof report.Line, "bitrate=%6.1fkbits/s", report.BitRate);
  else
    Append(line, sizeof report.Line, "bitrate=N/A");

  report.Text += totalSize < 0 ? std::string("total_size=N/A\n") : StrFormat("total_size=%" PRId64 "\n", totalSize);
  // Carries the microseconds of shown, despite the key's name.
  report.Text += StrFormat("out_time_ms=%" PRId64 "\n", shown);
  report.Text += StrFormat("out_time=%02d:%02d:%02d.%06d\n", hours, mins, secs, us);
}

void TCustomFFmpeg::AddDupDropCounts(TProgressReport& report) {
  const int32_t dups = FCounters.DupCount();
  const int32_t drops = FCounters.DropCount();
  // The log line names dup and drop only when one of them is nonzero; the progress output always
  // carries both.
  if (dups || drops) {
    Append(report.Line, sizeof report.Line, " dup=%d drop=%d", dups, drops);
    // With a link the line is not logged every time: a change of the
    // counts is worth a line of its own.
    if (FLinks.Progress() && FReportHistory.TakeDupDropChange(FCounters.DupDropChanges()))
      GlobalLogger().Log(this, llInfo, report.Line);
  }
  report.Text += StrFormat("dup_frames=%d\n", dups);
  report.Text += StrFormat("drop_frames=%d\n", drops);
}

void TCustomFFmpeg::DeliverProgress(TProgressReport& report, int inputIndex, bool last) {
  // The last report passes -1 as its input index. An unknown bit rate passes -1, and an unknown
  // size passes 0.
  if (const TProgressLink& link = FLinks.Progress())
    link(this, last ? -1 : inputIndex, report.FrameNumber, static_cast<int32_t>(std::nearbyint(report.Fps)),
         report.Quality, static_cast<float>(report.BitRate), report.TotalSize < 0 ? 0 : report.TotalSize,
         report.OutTime, TotalDuration());

  // The last report is always logged. Intermediate ones are logged only when stats are printed and
  // no link takes them.
  if ((OptionValues().PrintStats && !FLinks.Progress()) || last) GlobalLogger().Log(this, llInfo, report.Line);

  if (OptionValues().ProgressIO) {
    report.Text += StrFormat("progress=%s\n", last ? "end" : "continue");
    // At most LineSize - 1 bytes of the text go out; anything longer is cut. The output is closed
    // after the last report.
    const size_t length = std::min<size_t>(report.Text.size(), TProgressReport::LineSize - 1);
    lav::avio_write(OptionValues().ProgressIO.get(), reinterpret_cast<const unsigned char*>(report.Text.data()),
                    static_cast<int>(length));
    lav::avio_flush(OptionValues().ProgressIO.get());
    if (last) CloseProgressOutput();
  }
}

void TCustomFFmpeg::LogFinalSizes(int64_t totalSize) {
  const int64_t video = FCounters.VideoBytes();
  const int64_t audio = FCounters.AudioBytes();
  const int64_t subtitle = FCounters.SubtitleBytes();
  const int64_t extradata = FCounters.ExtradataBytes();
  const double sum = static_cast<double>(video + audio + subtitle + extradata);
  // Nothing written gives no ratio; 0 is shown rather than a NaN.
  const double overhead = sum > 0 ? (static_cast<double>(totalSize < 0 ? 0 : totalSize) - sum) * 100.0 / sum : 0.0;
  GlobalLogger().LogFmt(this, llInfo,
                        "video:%1.0fkB audio:%1.0fkB subtitle:%1.0f global headers:%1.0fkB muxing overhead %f%%\r\n",
                        static_cast<double>(video) / 1024, static_cast<double>(audio) / 1024,
                        static_cast<double>(subtitle) / 1024, static_cast<double>(extradata) / 1024, overhead);
  // Headers alone are no content; a first pass's content is its statistics.
  bool statistics = false;
  // A stream with a log file that has passed a picture counts as output, so a first pass without
  // packets draws no warning.
  for (const auto& ost : OutputStreams()) statistics = statistics || (ost->logfile && ost->frame_number > 0);
  if (video + audio + subtitle == 0 && !statistics)
    GlobalLogger().Log(this, llWarning,
                       "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
}
