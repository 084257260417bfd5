// The run of a task: set-up, the loop that reads whichever input the
// output stream furthest behind needs, flushes, trailers and the closing
// of codecs.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <optional>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpeg/EncoderContext.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"

namespace {

// Appended to the code's text only when no error line was captured during set-up, so the user is
// pointed to the log for the cause.
constexpr const char* CheckLogText =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

// Once every input has ended, nothing new can wake a graph that still waits
// for input; the loop gives up on it after this long without any flow.
constexpr int StallLimitSeconds = 3;

// The run's failure for a failed set-up: the reason of a step that stopped
// before the mapping, else (a graph that failed to configure has no text of
// its own; a reason after the mapping is already in the log) the error lines
// logged on the way first, then the code's text.
std::string SetupFailureText(const TSetupResult& setup, const std::string& loggedCause) {
  // Three cases: a step that failed before the mapping and has a reason yields that reason alone;
  // otherwise, with no captured error lines, "<code text>. <CheckLogText>"; with captured lines,
  // "<lines> (<code text>)", so the logged cause comes first.
  if (!setup.AfterMapping && !setup.Reason.empty()) return setup.Reason;
  const std::string codeText = ErrorText("transcode_init() error", setup.Code);
  if (loggedCause.empty()) return codeText + ". " + CheckLogText;
  return loggedCause + " (" + codeText + ")";
}

// Visits the input streams of one input file.
template <typename TVisit>
void ForEachStreamOf(const TCustomFFmpegOpt& task, int fileIndex, TVisit&& visit) {
  // at() throws on a bad file index. Streams are visited from first_stream up to first_stream +
  // stream_count - 1, so files must list their streams contiguously in InputStreams().
  const TInputFile& file = *task.InputFiles().at(static_cast<size_t>(fileIndex));
  for (int i = 0; i < file.stream_count; ++i) visit(*task.InputStreams()[static_cast<size_t>(file.first_stream + i)]);
}

}  // namespace

// A BeginRun() result of zero or less means the run was not started, so Run is skipped and false
// is returned. Otherwise the whole run happens on the caller's thread before this returns.
bool TCustomFFmpeg::RunInCallingThread() {
  if (BeginRun() <= 0) return false;
  Run();
  return true;
}

// Set-up and body fail differently. A set-up failure only releases the output resources. A body
// failure first writes the trailers of "rtp" outputs, then releases. Both rethrow to the caller.
void TCustomFFmpeg::Transcode() {
  SetLastError(std::string());
  try {
    // A failed step after the mapping may give only a code; the cause is
    // what the libraries and the steps logged as errors on the way.
    const TErrorLineCapture setupErrors;
    // The capture object lives across PrepareStreams, so the error lines logged by the libraries
    // and the steps become the failure text when the result carries only a code.
    if (const TSetupResult setup = PrepareStreams(); setup.Failed()) {
      SetLastError(SetupFailureText(setup, setupErrors.Joined(2)));
      throw FFmpegException(LastError());
    }
  } catch (...) {
    ReleaseOutputResources();
    throw;
  }

  try {
    TranscodeBody();
  } catch (...) {
    WriteRtpTrailers();
    ReleaseOutputResources();
    throw;
  }
}

// When joining, only the first output file is considered, because WrittenOutputCount limits it. A
// trailer is written only when the muxer's name is exactly "rtp".
void TCustomFFmpeg::WriteRtpTrailers() {
  const size_t fileCount = WrittenOutputCount();
  for (size_t i = 0; i < fileCount; ++i) {
    AVFormatContext* oc = OutputFiles()[i]->format_ctx.get();
    if (oc && std::strcmp(oc->oformat->name, "rtp") == 0) lav::av_write_trailer(oc);
  }
}

// The order of the steps matters. Draining the decoders pushes frames into the graphs, draining
// the graphs feeds the encoders, the encoders are flushed before the bitstream filters, and
// everything is written before the trailers. The stall failure is raised only after the trailers
// and the empty-output list, so what was written is finished first.
void TCustomFFmpeg::TranscodeBody() {
  SettleTotalDuration();
  FReadPacket.reset(lav::av_packet_alloc());
  if (!FReadPacket) RaiseTaskError(ErrorText("av_packet_alloc", AVERROR(ENOMEM)));
  int64_t timerStart = lav::av_gettime_relative();
  FStopped = false;
  SelectSegment(0);

  // leStopped means the loop saw an abort. leStalled means the stall watch gave up. leByItself
  // covers the end of output, end of input and errors.
  const TLoopEnd end = RunMainLoop(timerStart);
  // A stop that comes while the loop ends by itself changes nothing: the
  // output is whole.
  FStopped = Deadline().TakeAbort() && end == leStopped;

  // Only decoders whose file has not reached its end and that were not already flushed get their
  // end-of-stream packet here. Ended files were drained when they ended.
  DrainDecoders();
  // What the decoders' drain pushed into the graphs is still to be encoded.
  if (const int ret = DrainFilters(); ret < 0) GlobalLogger().Log(this, llError, ErrorText("Error while filtering", ret));
  FlushEncoders();
  FlushBitstreamFilters();
  WriteTrailers();
  ReportProgress(-1, true, lav::av_gettime_relative(), timerStart);
  ListEmptyOutputs();
  // A stall that did write packets finishes like a normal end. Only a stall with nothing written
  // fails the run.
  if (end == leStalled) FailStallWithoutOutput();
  ForgetFinishedCodecs();
  FinishOutputFiles(FStopped);
  // The abort that TakeAbort consumed is set again only after the output files are finished, and
  // only for a real stop.
  if (FStopped) Deadline().Abort();
  // What was written decides, not a stop that came after the loop.
  FRun.SetCompleted(!FStopped);
  ReleaseOutputResources();
}

namespace {

// Tells a conversion that still moves from one that waits for ever: once
// every input has ended and nothing has flowed for StallLimitSeconds.
class TStallWatch {
public:
  // Starts with the flow counter's current value, so the first idle interval is measured from the
  // first call that sees no change.
  explicit TStallWatch(uint64_t flowCount) : FFlowSeen(flowCount) {}

  // A pause is no stall: the idle time starts again after it.
  void Restart() { FIdleSince.reset(); }

  // Any new flow, or any input still open, clears the idle start. The first quiet call only
  // records the time. Later calls report true once more than StallLimitSeconds * AV_TIME_BASE
  // (3,000,000 µs) have passed since then. For example, a quiet start at 0 gives false at 2.9 s
  // and true at 3.2 s.
  bool LimitPassed(uint64_t flowCount, bool inputsEnded) {
    if (flowCount != FFlowSeen || !inputsEnded) {
      FFlowSeen = flowCount;
      FIdleSince.reset();
      return false;
    }
    if (!FIdleSince) {
      FIdleSince = lav::av_gettime_relative();
      return false;
    }
    return lav::av_gettime_relative() - *FIdleSince > int64_t{StallLimitSeconds} * AV_TIME_BASE;
  }

private:
  // The flow count at the last check; a different value means packets arrived in between.
  uint64_t FFlowSeen;
  // Set on the first call that finds nothing moving; any flow or still-open input clears it.
  std::optional<int64_t> FIdleSince;  // library clock; none while something moves
};

}  // namespace

// Each pass waits out a pause, checks whether any output still needs data, runs one step and
// checks for write errors. EAGAIN keeps the loop going. EOF or any other error ends it "by
// itself", with other errors logged. Only an abort leaves through the loop's condition, giving
// leStopped.
TCustomFFmpeg::TLoopEnd TCustomFFmpeg::RunMainLoop(int64_t& timerStart) {
  TStallWatch stall(FCounters.FlowCount());
  while (!Aborted()) {
    // Between two steps nothing is half read or half written, and no
    // blocking call is timed while the loop waits here.
    if (const int64_t pausedUs = FPause.WaitWhilePaused([this] { return Aborted(); }); pausedUs > 0) {
      // Moving the start forward by the paused time keeps the pause out of the elapsed time in
      // progress reports. A 2,000,000 µs pause shifts timerStart by 2 s.
      timerStart += pausedUs;
      stall.Restart();
      if (Aborted()) break;
    }
    // Taken before the step, so the progress report carries the time at which the step began.
    const int64_t curTime = lav::av_gettime_relative();
    if (!OutputStillNeeded()) {
      GlobalLogger().Log(this, llVerbose, "No more output streams to write to, finishing.");
      return leByItself;
    }
    const int ret = RunStep();
    // Runs after every step, even a failed one, so a write error on any output raises at once
    // rather than surfacing at the trailers.
    CheckOutputWrites();
    if (ret >= 0) ReportProgress(FSegment.Segment(), false, curTime, timerStart);
    if (ret == AVERROR_EOF) return leByItself;
    // EAGAIN means some input had nothing yet. It is not an error; the stall watch decides whether
    // waiting has gone on too long.
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
      GlobalLogger().Log(this, llError, ErrorText("Error while filtering", ret));
      return leByItself;
    }
    if (stall.LimitPassed(FCounters.FlowCount(), AllInputsEnded())) {
      GlobalLogger().LogFmt(this, llWarning,
                            "Every input has ended, but nothing came out for %d seconds; finishing with what was "
                            "written.",
                            StallLimitSeconds);
      return leStalled;
    }
  }
  return leStopped;
}

// Feeding nullptr asks a decoder for its buffered frames. Setting flushed elsewhere keeps a
// decoder from being drained twice.
void TCustomFFmpeg::DrainDecoders() {
  for (auto& ist : InputStreams()) {
    if (InputFiles()[static_cast<size_t>(ist->file_index)]->eof_reached || !ist->decoding_needed || ist->flushed)
      continue;
    FeedPacket(*ist, nullptr);
  }
}

// Every written file gets its trailer even after an earlier one fails, and only the first failure
// code is kept. Write errors are checked before that code is raised, so an I/O error takes
// precedence.
void TCustomFFmpeg::WriteTrailers() {
  const size_t fileCount = WrittenOutputCount();
  int trailerError = 0;
  for (size_t i = 0; i < fileCount; ++i) {
    const auto writing = Deadline().ArmWrite();
    const int ret = lav::av_write_trailer(OutputFiles()[i]->format_ctx.get());
    if (ret < 0 && !trailerError) trailerError = ret;
  }
  CheckOutputWrites();
  // Without its trailer a file is not whole, whatever the reason.
  if (trailerError < 0) RaiseTaskError(ErrorText("av_write_trailer", trailerError));
}

// Only files this run created are considered. When joining, every output stream writes into file
// 0, so file 0 counts packets from all segments. A file with no packets and a URL is listed by its
// local path.
void TCustomFFmpeg::ListEmptyOutputs() {
  FEmptyOutputs.clear();
  const size_t fileCount = WrittenOutputCount();
  for (size_t i = 0; i < fileCount; ++i) {
    const TOutputFile& of = *OutputFiles()[i];
    if (!of.file_created) continue;
    int64_t written = 0;
    for (const auto& ost : OutputStreams())
      if (ost->file_index == static_cast<int>(i) || (Join() && i == 0)) written += ost->packets_written;
    if (!written && of.format_ctx->url) FEmptyOutputs.push_back(LocalPathOf(of.format_ctx->url));
  }
}

// An empty output stream list also counts as nothing written and raises.
void TCustomFFmpeg::FailStallWithoutOutput() {
  if (std::none_of(OutputStreams().begin(), OutputStreams().end(),
                   [](const auto& ost) { return ost->packets_written > 0; }))
    RaiseTaskError("The conversion stalled: every input has ended, but nothing was written");
}

// Only the first OwnStreamCount streams are visited: later joined streams borrow their encoder
// context from those. Decoders already closed at a segment switch are skipped, so FOpenCodecs
// hears of each close once.
void TCustomFFmpeg::ForgetFinishedCodecs() {
  const size_t streamCount = OwnStreamCount();
  for (size_t i = 0; i < streamCount; ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    if (!ost.encoding_needed || !ost.enc_ctx) continue;
    lav::av_freep(&ost.enc_ctx->stats_in);
    ost.codec_closed = 1;
    FOpenCodecs.EncoderClosed(ost);
  }
  for (auto& ist : InputStreams()) {
    if (!ist->decoding_needed || ist->decoder_closed) continue;
    ist->decoder_closed = 1;
    FOpenCodecs.DecoderClosed(*ist);
  }
}

// True also when there are no input files, since all_of holds on an empty range.
bool TCustomFFmpeg::AllInputsEnded() const {
  return std::all_of(InputFiles().begin(), InputFiles().end(), [](const auto& file) { return file->eof_reached != 0; });
}

// When joining, everything goes into the first file, so this returns 1, or 0 when there are no
// output files.
size_t TCustomFFmpeg::WrittenOutputCount() const {
  return Join() ? std::min<size_t>(OutputFiles().size(), 1) : OutputFiles().size();
}

// The count is re-evaluated each pass. The raised text names the file together with its I/O
// context's error.
void TCustomFFmpeg::CheckOutputWrites() {
  for (size_t i = 0; i < WrittenOutputCount(); ++i) {
    const AVFormatContext* oc = OutputFiles()[i]->format_ctx.get();
    if (oc && oc->pb && oc->pb->error < 0) RaiseTaskError(ErrorText(OutputFileName(*OutputFiles()[i]), oc->pb->error));
  }
}

// Chooses the stream of the current segment furthest behind, comparing mux_dts in microseconds. A
// stream with no DTS yet counts as INT64_MIN, so it is served first. Ties keep the lower index.
// Returns nullptr when every stream is unavailable or finished.
TOutputStream* TCustomFFmpeg::PickOutputStream() {
  TOutputStream* best = nullptr;
  int64_t bestDts = INT64_MAX;
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (ost.unavailable || ost.finished) continue;
    const int64_t dts = ost.mux_dts == AV_NOPTS_VALUE
                            ? INT64_MIN
                            : lav::av_rescale_q(ost.mux_dts, ost.stream->time_base, AV_TIME_BASE_Q);
    if (!best || dts < bestDts) {
      best = &ost;
      bestDts = dts;
    }
  }
  return best;
}

// Returns true at the first stream that is not finished, whose file is below its size limit and
// whose frame count is below max_frames. A stream at max_frames finishes every stream of its file
// as a side effect. A file over its size limit is only skipped.
bool TCustomFFmpeg::OutputStillNeeded() {
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    TOutputFile& of = *OutputFiles()[static_cast<size_t>(ost.file_index)];
    AVFormatContext* oc = of.format_ctx.get();
    if (ost.finished) continue;
    // Seeking by 0 from SEEK_CUR yields the current write position, which is compared with the
    // file's size limit.
    if (oc->pb && lav::avio_seek(oc->pb, 0, SEEK_CUR) >= of.limit_filesize) continue;
    if (ost.frame_number >= ost.max_frames) {
      for (unsigned j = 0; j < oc->nb_streams; ++j)
        FinishOutputStream(*OutputStreams()[static_cast<size_t>(of.first_stream) + j]);
      continue;
    }
    return true;
  }
  return false;
}

// On success, filtered frames are drained. On EOF, they are drained and every stream the graph
// feeds is finished. On EAGAIN, the input chosen is the buffer source with the most failed
// requests among files that are neither waiting nor ended; a count of 0 never wins. With no
// candidate, the graph's outputs are marked unavailable. They stay skipped until a packet is read
// or RetryWaitingStreams clears the flag. Other errors are returned as they are.
int TCustomFFmpeg::RequestFromGraph(TFilterGraph& graph, TInputStream*& ist) {
  ist = nullptr;
  int ret = lav::avfilter_graph_request_oldest(graph.graph.get());
  if (ret >= 0) return DrainFilters();
  if (ret == AVERROR_EOF) {
    ret = DrainFilters();
    for (auto& output : graph.outputs)
      if (output->ost) FinishOutputStream(*output->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;

  unsigned most = 0;
  for (auto& input : graph.inputs) {
    TInputStream* candidate = input->ist;
    if (!candidate) continue;
    const TInputFile& file = *InputFiles()[static_cast<size_t>(candidate->file_index)];
    if (file.eagain || file.eof_reached) continue;
    const unsigned failed = lav::av_buffersrc_get_nb_failed_requests(input->filter);
    if (failed > most) {
      most = failed;
      ist = candidate;
    }
  }
  if (!ist)
    for (auto& output : graph.outputs)
      if (output->ost) output->ost->unavailable = 1;
  return 0;
}

// Returns 0 when the graph either produced output or can only wait, so the loop simply takes
// another pass.
int TCustomFFmpeg::RunStep() {
  TOutputStream* ost = PickOutputStream();
  if (!ost) return RetryWaitingStreams();
  TInputStream* ist = nullptr;
  if (const int ret = InputWanted(*ost, ist); ret < 0) return ret;
  // A graph that got what it needed, or waits for inputs that cannot give.
  if (!ist) return 0;
  return ReadInputFor(*ost, *ist);
}

// With no stream picked, either everything is finished, which returns EOF, or streams are waiting.
// In the second case all EAGAIN and unavailable flags are cleared and the loop sleeps 10,000 µs
// before trying again.
int TCustomFFmpeg::RetryWaitingStreams() {
  bool waiting = false;
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i)
    if (OutputStreams()[static_cast<size_t>(i)]->unavailable) waiting = true;
  if (!waiting) {
    GlobalLogger().Log(this, llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }
  for (auto& file : InputFiles()) file->eagain = 0;
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) OutputStreams()[static_cast<size_t>(i)]->unavailable = 0;
  lav::av_usleep(10000);
  return 0;
}

// Streams fed through a graph ask the graph which input it needs. Every other stream reads its
// source stream's file directly.
int TCustomFFmpeg::InputWanted(TOutputStream& ost, TInputStream*& ist) {
  ist = nullptr;
  if (ost.filter) return RequestFromGraph(*ost.filter->graph, ist);
  ist = InputStreams().at(static_cast<size_t>(ost.source_index)).get();
  return 0;
}

// An EAGAIN whose file did not set its eagain flag came from an ended file or an abort. Such an
// EAGAIN leaves the stream available so the loop moves on.
int TCustomFFmpeg::ReadInputFor(TOutputStream& ost, const TInputStream& ist) {
  const int ret = ReadInput(ist.file_index);
  if (ret == AVERROR(EAGAIN)) {
    if (InputFiles()[static_cast<size_t>(ist.file_index)]->eagain) ost.unavailable = 1;
    return 0;
  }
  if (ret >= 0) return DrainFilters();
  if (ret == AVERROR_EOF) return 0;
  return ret;
}

// Wrap correction is checked once per stream. A packet that needed correcting clears the done
// flag, so the next packet is checked again.
void TCustomFFmpeg::CorrectPacketTimestamps(TInputFile& file, TInputStream& ist, AVPacket* pkt) {
  AVFormatContext* ic = file.format_ctx.get();
  AVStream* st = ist.stream;
  const AVRational tb = st->time_base;

  // For containers with discontinuities, before any DTS has been seen and while the offset still
  // equals -start_time, the offset is moved to the earliest start among the non-discarded streams,
  // if that start is later than the container's.
  if (!ist.wrap_correction_done && ic->start_time != AV_NOPTS_VALUE && st->pts_wrap_bits < 64) {
    if (ist.next_dts == AV_NOPTS_VALUE && file.ts_offset == -ic->start_time &&
        (ic->iformat->flags & AVFMT_TS_DISCONT)) {
      int64_t newStart = INT64_MAX;
      for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* other = ic->streams[i];
        if (other->discard == AVDISCARD_ALL || other->start_time == AV_NOPTS_VALUE) continue;
        newStart = std::min(newStart, lav::av_rescale_q(other->start_time, other->time_base, AV_TIME_BASE_Q));
      }
      if (newStart != INT64_MAX && newStart > ic->start_time) {
        lav::av_log(ic, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n", newStart - ic->start_time);
        file.ts_offset = -newStart;
        RetimeInputPictureFilters(file);
      }
    }
    // Computed wide: 2^63 does not fit a signed 64-bit number.
    const __int128 wrap = static_cast<__int128>(1) << st->pts_wrap_bits;
    const __int128 stime = lav::av_rescale_q(ic->start_time, AV_TIME_BASE_Q, tb);
    const __int128 stime2 = stime + wrap;
    ist.wrap_correction_done = 1;
    // A time more than half the wrap range above the start is taken as coming from before the
    // wrap. For example, with 33 bits the wrap is 8,589,934,592 and the start is 1000; a DTS of
    // 8,589,000,000 becomes -934,592.
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + wrap / 2) {
      pkt->dts = static_cast<int64_t>(pkt->dts - wrap);
      ist.wrap_correction_done = 0;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + wrap / 2) {
      pkt->pts = static_cast<int64_t>(pkt->pts - wrap);
      ist.wrap_correction_done = 0;
    }
  }

  // The file's offset is applied first, in the stream's time base; ts_scale then multiplies the
  // shifted times.
  const int64_t offset = lav::av_rescale_q(file.ts_offset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(static_cast<double>(pkt->pts) * ist.ts_scale);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(static_cast<double>(pkt->dts) * ist.ts_scale);

  // No DTS, no expected DTS yet, or copied timestamps: times are left as they are.
  if (pkt->dts == AV_NOPTS_VALUE || ist.next_dts == AV_NOPTS_VALUE || OptionValues().CopyTs) return;
  const bool subtitle = st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
  const int64_t pktDts = lav::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  const double delta = static_cast<double>(pktDts - ist.next_dts);
  if (ic->iformat->flags & AVFMT_TS_DISCONT) {
    const double threshold = static_cast<double>(OptionValues().DtsDeltaThreshold) * AV_TIME_BASE;
    // A jump beyond DtsDeltaThreshold seconds shifts the whole file's offset. So does a DTS behind
    // the stream's current pts. Forward jumps do not count for subtitles. For example, with a 10 s
    // threshold, an expected DTS of 5 s and a DTS of 20 s, delta is 15,000,000, the offset drops
    // by 15 s and the packet moves back 15 s.
    if (delta < -threshold || (delta > threshold && !subtitle) || pktDts + 1 < ist.pts) {
      const int64_t d = static_cast<int64_t>(delta);
      file.ts_offset -= d;
      GlobalLogger().LogFmt(this, llDebug, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, d,
                            file.ts_offset);
      pkt->dts -= lav::av_rescale_q(d, AV_TIME_BASE_Q, tb);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= lav::av_rescale_q(d, AV_TIME_BASE_Q, tb);
    }
  } else {
    // Formats without discontinuities keep their offset. A DTS or PTS beyond DtsErrorThreshold
    // seconds from the expected DTS is dropped to AV_NOPTS_VALUE instead.
    const double threshold = static_cast<double>(OptionValues().DtsErrorThreshold) * AV_TIME_BASE;
    if (delta < -threshold || (delta > threshold && !subtitle)) {
      GlobalLogger().LogFmt(this, llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts,
                            ist.next_dts, pkt->stream_index);
      pkt->dts = AV_NOPTS_VALUE;
    }
    if (pkt->pts != AV_NOPTS_VALUE) {
      const double pdelta =
          static_cast<double>(lav::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) - ist.next_dts);
      if (pdelta < -threshold || (pdelta > threshold && !subtitle)) {
        GlobalLogger().LogFmt(this, llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt->pts,
                              ist.next_dts, pkt->stream_index);
        pkt->pts = AV_NOPTS_VALUE;
      }
    }
  }
}

// On success, the flow counter is incremented for the stall watch and every waiting flag is
// cleared, since new data may unblock a graph. All read failures end the file through
// EndInputFile, except EAGAIN and a read interrupted by a stop.
int TCustomFFmpeg::ReadInput(int fileIndex) {
  TInputFile& file = *InputFiles().at(static_cast<size_t>(fileIndex));
  AVFormatContext* ic = file.format_ctx.get();
  AVPacket* pkt = FReadPacket.get();

  int ret = 0;
  {
    // The read deadline is armed only for the duration of this one blocking read.
    const auto reading = Deadline().ArmRead();
    ret = lav::av_read_frame(ic, pkt);
  }
  if (ret == AVERROR(EAGAIN)) {
    file.eagain = 1;
    return ret;
  }
  // A read cut short by a stop is not the input's end: the loop ends at its
  // next test and the decoders are drained after it.
  if (ret == AVERROR_EXIT && Aborted()) return AVERROR(EAGAIN);
  if (ret < 0) {
    if (ret != AVERROR_EOF) {
      const std::string text = ErrorText(ic->url ? ic->url : "", ret);
      if (OptionValues().ExitOnError) RaiseTaskError(text);
      GlobalLogger().Log(this, llError, text);
    }
    // A live input that only paused ends here too (the interrupt of a read
    // that timed out, now or with the part of a packet it returned before);
    // what it would still have sent is missing, which the outcome says.
    if (ret == AVERROR_EXIT) {
      const std::string warning =
          StrFormat("Input file #%d (%s) sent nothing for %g seconds (the read time-out); it was ended there.",
                    fileIndex, ic->url ? ic->url : "", Deadline().ReadTimeout() / 1000.0);
      GlobalLogger().Log(this, llWarning, warning);
      FRun.AddWarning(warning);
    }
    return EndInputFile(fileIndex);
  }

  // The packet is unreferenced on every return below, so the shared read packet is empty for the
  // next read.
  struct TUnref {
    AVPacket* Packet;
    ~TUnref() { lav::av_packet_unref(Packet); }
  } unref{pkt};
  FCounters.CountFlow();

  for (auto& f : InputFiles()) f->eagain = 0;
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) OutputStreams()[static_cast<size_t>(i)]->unavailable = 0;
  // The dump goes to the library log at debug level: visible only when the
  // host asked for that much detail.
  if (OptionValues().PacketDump)
    lav::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, OptionValues().HexDump, ic->streams[pkt->stream_index]);

  // Streams that appeared after the streams were set up are ignored. They are warned about once
  // per new highest index, tracked by warned_stream_count.
  if (pkt->stream_index >= file.stream_count) {
    if (pkt->stream_index >= file.warned_stream_count) {
      const AVStream* st = ic->streams[pkt->stream_index];
      const char* type = lav::av_get_media_type_string(st->codecpar->codec_type);
      const std::string dts =
          pkt->dts == AV_NOPTS_VALUE ? "NOPTS" : StrFormat("%.6g", av_q2d(st->time_base) * static_cast<double>(pkt->dts));
      lav::av_log(ic, AV_LOG_WARNING, "New %s stream %d:%d at pos:%lld and DTS:%ss\n", type ? type : "unknown",
                  fileIndex, pkt->stream_index, static_cast<long long>(pkt->pos), dts.c_str());
      file.warned_stream_count = pkt->stream_index + 1;
    }
    return 0;
  }
  TInputStream& ist = *InputStreams()[static_cast<size_t>(file.first_stream + pkt->stream_index)];
  if (ist.discard) return 0;
  // first_dts records the packet's DTS as read, before any offset or correction is applied.
  if (ist.first_dts == AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE) ist.first_dts = pkt->dts;

  CorrectPacketTimestamps(file, ist, pkt);
  // A packet past the cut is dropped. Once every non-discarded stream of the file is past it, the
  // file ends.
  if (PastInputCut(file, ist, *pkt)) return InputCutReached(file) ? EndInputFile(fileIndex) : 0;
  Sub2VideoHeartbeat(ist, pkt->pts);

  // A decoding failure is raised only with ExitOnError; otherwise it is logged and reading
  // continues.
  const int fed = FeedPacket(ist, pkt);
  if (fed < 0) {
    const std::string text = StrFormat("Error while decoding stream #%d:%d: %s", ist.file_index, pkt->stream_index,
                                       ErrorText(fed).c_str());
    if (OptionValues().ExitOnError) RaiseTaskError(text);
    GlobalLogger().Log(this, llError, text);
  }
  return 0;
}

// When joining, every file but the last switches to the next segment instead of ending the
// streams. Otherwise decoders get their end packet. Stream copies and subtitle encoders fed from
// these streams are finished directly; other outputs end through their graphs. eof_reached is set
// first, so RequestFromGraph no longer picks this file.
int TCustomFFmpeg::EndInputFile(int fileIndex) {
  TInputFile& file = *InputFiles().at(static_cast<size_t>(fileIndex));
  file.eof_reached = 1;
  if (Join() && fileIndex < static_cast<int>(InputFiles().size()) - 1) {
    SwitchSegment(fileIndex);
    return 0;
  }
  for (int i = 0; i < file.stream_count; ++i) {
    const size_t index = static_cast<size_t>(file.first_stream + i);
    TInputStream& ist = *InputStreams()[index];
    if (ist.decoding_needed) {
      const int fed = FeedPacket(ist, nullptr);
      if (fed < 0) GlobalLogger().Log(this, llError, ErrorText(fed));
    }
    ist.flushed = 1;
    for (auto& ost : OutputStreams())
      if (ost->source_index == static_cast<int>(index) &&
          (ost->stream_copy || (ost->encoder && ost->encoder->type == AVMEDIA_TYPE_SUBTITLE)))
        FinishOutputStream(*ost);
  }
  // EAGAIN without the file's eagain flag makes ReadInputFor return 0 while leaving the output
  // stream available.
  return AVERROR(EAGAIN);
}

// A cut_to of INT64_MAX means no end cut. past_cut is sticky: later packets with earlier DTS are
// still dropped.
bool TCustomFFmpeg::PastInputCut(const TInputFile& file, TInputStream& ist, const AVPacket& pkt) {
  if (file.cut_to == INT64_MAX) return false;
  // A packet decodes no earlier than its DTS: from the end on, nothing of
  // the stream is wanted any more.
  if (!ist.past_cut && pkt.dts != AV_NOPTS_VALUE &&
      lav::av_rescale_q(pkt.dts, ist.stream->time_base, AV_TIME_BASE_Q) >= file.cut_to)
    ist.past_cut = 1;
  return ist.past_cut != 0;
}

// A file whose streams are all discarded counts as having reached its cut.
bool TCustomFFmpeg::InputCutReached(const TInputFile& file) const {
  for (int i = 0; i < file.stream_count; ++i) {
    const TInputStream& ist = *InputStreams()[static_cast<size_t>(file.first_stream + i)];
    if (!ist.discard && !ist.past_cut) return false;
  }
  return true;
}

// A missing start is never outside the cut. The duration counts as at least 1 µs. With cut_from at
// 10 s, an item at 9 s lasting 1 s is outside, while one at 9.5 s lasting 1 s is inside.
bool TCustomFFmpeg::OutsideInputCut(const TInputStream& ist, int64_t startUs, int64_t durationUs) const {
  const TInputFile& file = *InputFiles().at(static_cast<size_t>(ist.file_index));
  if (startUs == AV_NOPTS_VALUE) return false;
  return startUs + std::max<int64_t>(durationUs, 1) <= file.cut_from || startUs >= file.cut_to;
}

// endedFirst is read before RestartEncoders moves FSegment on, so SegmentEnd and MarkSegmentDone
// address the segment that just ended. The next input is shifted last, by that segment's end.
void TCustomFFmpeg::SwitchSegment(int fileIndex) {
  DrainEndedInput(fileIndex);
  CloseEndedInput(fileIndex);
  const int endedFirst = FSegment.First();
  RestartEncoders();
  CarryStreamEnds(fileIndex);
  const double end = SegmentEnd(endedFirst);
  MarkSegmentDone(endedFirst);
  ShiftNextInput(fileIndex, end);
}

// flushed is set before the end packet is sent. avcodec_flush_buffers then resets the decoder's
// state after the drain.
void TCustomFFmpeg::DrainEndedInput(int fileIndex) {
  ForEachStreamOf(*this, fileIndex, [this](TInputStream& ist) {
    if (!ist.decoding_needed || ist.flushed) return;
    ist.flushed = 1;
    if (const int ret = FeedPacket(ist, nullptr); ret < 0) GlobalLogger().Log(this, llError, ErrorText(ret));
    lav::avcodec_flush_buffers(ist.dec_ctx.get());
  });
  // The segment's last frames are still in its graphs.
  if (const int ret = DrainFilters(); ret < 0) GlobalLogger().Log(this, llError, ErrorText("Error while filtering", ret));
}

// Decoders are marked closed in a first pass; their decoded frames are freed in a second.
void TCustomFFmpeg::CloseEndedInput(int fileIndex) {
  ForEachStreamOf(*this, fileIndex, [this](TInputStream& ist) {
    if (!ist.decoding_needed || ist.decoder_closed) return;
    ist.decoder_closed = 1;
    FOpenCodecs.DecoderClosed(ist);
  });
  ForEachStreamOf(*this, fileIndex, [](TInputStream& ist) {
    if (ist.resources_freed) return;
    ist.resources_freed = 1;
    ist.decoded_frame.reset();
  });
}

// The old segment's encoders are flushed while FSegment still selects it, so their packets go to
// that segment's streams.
void TCustomFFmpeg::RestartEncoders() {
  FlushEncoders();
  SelectSegment(FSegment.Segment() + 1);
  ReopenEncoders();
}

// The copy starts at the next segment and runs upward, so values pass from segment to segment.
// With join = 2 and fileIndex = 0: stream 2 takes from 0, 3 from 1, 4 from the updated 2, and so
// on.
void TCustomFFmpeg::CarryStreamEnds(int fileIndex) {
  const size_t count = OutputStreams().size();
  const size_t join = static_cast<size_t>(JoinStreamCount());
  for (size_t h = join * static_cast<size_t>(fileIndex + 1); h < count; ++h) {
    TOutputStream& ost = *OutputStreams()[h];
    const TOutputStream& before = *OutputStreams()[h - join];
    ost.sync_opts = before.sync_opts;
    ost.frame_number = before.frame_number;
    ost.last_pts = before.last_pts;
    ost.last_dts = before.last_dts;
    if (ost.sync_stream && before.sync_stream) ost.sync_stream->pts = before.sync_stream->pts;
  }
}

// Returns seconds: the greatest end among the muxer's end pts, each encoder's next position, and
// each copied stream's end. Video ends, when present, win. For example, video sync_opts 250 at
// 1/25 gives 10.0 s, and audio ending at 10.02 s still yields 10.0.
double TCustomFFmpeg::SegmentEnd(int firstStream) const {
  const size_t count = OutputStreams().size();
  const size_t first = static_cast<size_t>(firstStream);
  const size_t join = static_cast<size_t>(JoinStreamCount());
  double length = 0;
  double pictureEnd = 0;
  for (size_t i = first; i < first + join && i < count; ++i) {
    const TOutputStream& ost = *OutputStreams()[i];
    const int64_t end = lav::av_stream_get_end_pts(ost.stream);
    if (end != AV_NOPTS_VALUE) length = std::max(length, static_cast<double>(end) * av_q2d(ost.stream->time_base));
    // The muxer knows only the last packet's DTS, which an encoder that
    // reorders pictures leaves frames behind the end: an encoded stream
    // ends where its next frame or sample would go.
    if (ost.encoding_needed && ost.enc_ctx && ost.enc_ctx->time_base.num > 0) {
      const double encoded = static_cast<double>(ost.sync_opts) * av_q2d(ost.enc_ctx->time_base);
      length = std::max(length, encoded);
      if (ost.enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) pictureEnd = std::max(pictureEnd, encoded);
    }
    // The same for copied pictures, whose last DTS is all the muxer knows:
    // they end where their latest picture stops being shown.
    if (ost.stream_copy && ost.copied_end != AV_NOPTS_VALUE) {
      const double copied = static_cast<double>(ost.copied_end) * av_q2d(ost.stream->time_base);
      length = std::max(length, copied);
      if (ost.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) pictureEnd = std::max(pictureEnd, copied);
    }
  }
  // Pictures set the seam: sound that runs on past them (the last
  // frame of a sound encoder filled up) would leave the next pictures
  // behind their sound; its overlap is dropped when it is encoded.
  return pictureEnd > 0 ? pictureEnd : length;
}

// Only the join streams starting at firstStream are marked; the bound stops at the end of the
// list.
void TCustomFFmpeg::MarkSegmentDone(int firstStream) {
  const size_t count = OutputStreams().size();
  const size_t first = static_cast<size_t>(firstStream);
  const size_t join = static_cast<size_t>(JoinStreamCount());
  for (size_t i = first; i < first + join && i < count; ++i) OutputStreams()[i]->segment_done = 1;
}

// The shift is in microseconds: a segment end of 10.0 s adds 10,000,000. Cut bounds at their
// INT64_MIN or INT64_MAX sentinels stay open.
void TCustomFFmpeg::ShiftNextInput(int fileIndex, double segmentEnd) {
  if (static_cast<size_t>(fileIndex + 1) >= InputFiles().size()) return;
  TInputFile& next = *InputFiles()[static_cast<size_t>(fileIndex + 1)];
  const int64_t shift = std::llrint(segmentEnd * AV_TIME_BASE);
  next.ts_offset += shift;
  if (next.cut_from != INT64_MIN) next.cut_from += shift;
  if (next.cut_to != INT64_MAX) next.cut_to += shift;
  RetimeInputPictureFilters(next);
}

// Only the first join streams own encoders; every later segment's stream at the same position
// borrows the reopened context. The option copy forces one thread for "mjpeg" and sets "auto" when
// none is given. FOpenCodecs hears of the close before the open and of the open after the swap.
void TCustomFFmpeg::ReopenEncoders() {
  const size_t join = static_cast<size_t>(JoinStreamCount());
  for (size_t k = 0; k < join && k < OutputStreams().size(); ++k) {
    TOutputStream& ost = *OutputStreams()[k];
    if (!ost.encoding_needed) continue;
    Require(ost.encoder != nullptr && ost.enc_ctx, "Assertion failure", "FFmpeg");
    AVCodecContextPtr fresh = CloneEncoderContext(ost.enc_ctx.get(), ost.encoder, ost.saved_max_b_frames);
    if (!fresh) RaiseTaskError(ErrorText("avcodec_alloc_context3", AVERROR(ENOMEM)));
    fresh->codec_id = ost.saved_codec_id;
    // The stream's aspect ratio is rounded to a fraction whose terms are at most 255.
    fresh->sample_aspect_ratio = lav::av_d2q(av_q2d(ost.stream->sample_aspect_ratio), 255);

    AVDictionaryPtr options;
    if (CopyDictionary(options, ost.encoder_opts.get()) < 0)
      RaiseTaskError(ErrorText("av_dict_copy", AVERROR(ENOMEM)));
    int ret = 0;
    if (std::strcmp(ost.encoder->name, "mjpeg") == 0) ret = SetDictEntry(options, "threads", "1");
    if (ret >= 0 && !lav::av_dict_get(options.get(), "threads", nullptr, 0))
      ret = SetDictEntry(options, "threads", "auto");
    if (ret < 0) RaiseTaskError(ErrorText("av_dict_set", ret));

    FOpenCodecs.EncoderClosed(ost);
    ret = lav::avcodec_open2(fresh.get(), ost.encoder, TInOutPtr(options));
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) RaiseCodecExperimental();
      RaiseTaskError(EncoderOpenFailureText(ost, fresh->codec_type));
    }
    // The old context's statistics input is the run's; the new one reads
    // none.
    lav::av_freep(&ost.enc_ctx->stats_in);
    ost.enc_ctx.reset(std::move(fresh));
    FOpenCodecs.EncoderOpened(ost);
    for (size_t h = k + join; h < OutputStreams().size(); h += join) OutputStreams()[h]->enc_ctx.Borrow(ost.enc_ctx);
  }
  // Sound encoders without variable frame sizes need exact frame sizes, so their buffer sinks are
  // set to the reopened context's frame_size for the current segment.
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (!ost.encoding_needed) continue;
    Require(ost.encoder != nullptr, "Assertion failure", "FFmpeg");
    if (ost.encoder->type == AVMEDIA_TYPE_AUDIO && !(ost.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        ost.filter && ost.filter->filter)
      lav::av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(ost.enc_ctx->frame_size));
  }
}
