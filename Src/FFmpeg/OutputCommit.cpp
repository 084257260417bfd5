// The last steps of an output file once its trailer is written: the close
// that flushes its final bytes, the check that something was converted into
// it, the warnings of an output that is not what was asked, and the rename
// that makes it appear under its real name.
#include <algorithm>
#include <cinttypes>
#include <vector>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"

namespace {

// Renames the finished temporary file. Only an output whose host left the
// name to the engine replaces a file of its name, and only when it ran to
// its end: a name the host chose as free is never taken from a file that
// appeared meanwhile, and a stopped run's partial output goes beside an
// existing file under a name that says so. A host that names a stopped
// output as incomplete has it left under that name, so that it is never
// taken for a whole file. note: what the output became instead of the name
// asked for (also when that was taken before the hidden file was created),
// for the log and the outcome; empty when it took its name or the
// incomplete one.
int CommitOutputFile(TOutputFile& file, bool stopped, std::string& note) {
  const TOutputHooks& hooks = file.hooks;
  const bool incomplete = stopped && hooks.incomplete_name;
  const auto named = [&](const std::string& path) { return incomplete ? hooks.incomplete_name(path) : path; };
  const std::string chosen = named(file.final_path);
  const std::string asked = file.asked_path.empty() ? chosen : named(file.asked_path);
  const bool replace = !hooks.next_name && !stopped;
  const TNextOutputName next =
      hooks.next_name ? hooks.next_name : [](const std::string& taken) { return NextNumberedName(taken, "stopped"); };
  std::string written = chosen;
  const int ret = file.temp_file.Commit(written, replace, next);
  if (ret >= 0) file.final_path = written;
  if (ret < 0 || written == asked) return ret;
  note = hooks.next_name ? StrFormat("Output file %s was taken meanwhile; the output is %s", asked.c_str(),
                                     written.c_str())
                         : StrFormat("Stopped: %s is left as it was; the partial output is %s", asked.c_str(),
                                     written.c_str());
  return 0;
}

// A damaged input can end long before its stated length and still give a
// valid file; a shortfall below both limits is the usual difference of a
// container's and its streams' lengths.
constexpr double ShortfallShare = 0.10;
constexpr int64_t ShortfallMinimum = AV_TIME_BASE;

// "00:00:04.00": hours, minutes, seconds and hundredths.
std::string LengthText(int64_t microseconds) {
  const int64_t hundredths = std::max<int64_t>(microseconds, 0) / 10000;
  return StrFormat("%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64, hundredths / 360000,
                   hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
}

// Where the stream's last packet ends, in microseconds; AV_NOPTS_VALUE
// when nothing with a time was written.
int64_t StreamEnd(const AVStream* st) {
  const int64_t end = lav::av_stream_get_end_pts(st);
  return end == AV_NOPTS_VALUE ? end : lav::av_rescale_q(end, st->time_base, AV_TIME_BASE_Q);
}

// A stopped output whose video got no packet holds not one complete
// picture: kept, it would pass for a video that shows nothing. (One whose
// streams all got none holds nothing at all.) A cover picture is written
// with the header and counts for nothing here.
bool MissesPicture(const AVFormatContext& oc, const std::vector<int64_t>& packets) {
  for (unsigned j = 0; j < oc.nb_streams; ++j) {
    const AVStream* st = oc.streams[j];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        packets[j] == 0)
      return true;
  }
  return false;
}

}  // namespace

void TCustomFFmpeg::WarnOfShortfalls(size_t fileIndex) {
  const TOutputFile& file = *OutputFiles()[fileIndex];
  const AVFormatContext* oc = file.format_ctx.get();
  const auto ownStream = [&](const TOutputStream& ost) {
    return ost.stream && (ost.file_index == static_cast<int>(fileIndex) || (Join() && fileIndex == 0));
  };
  const auto warn = [this](const std::string& warning) {
    GlobalLogger().Log(this, llWarning, warning);
    FRun.AddWarning(warning);
  };

  // A frame count, a size limit or the shortest stream decide the length
  // instead of the input.
  bool lengthChosen = file.limit_filesize != INT64_MAX || file.shortest;
  for (const auto& ost : OutputStreams())
    if (ownStream(*ost) && ost->max_frames != INT64_MAX) lengthChosen = true;
  int64_t asked = Join() ? TotalDuration() : MaxInputDuration() - file.start_time;
  if (file.recording_time != INT64_MAX) asked = std::min(asked, file.recording_time);
  int64_t written = AV_NOPTS_VALUE;
  for (unsigned j = 0; j < oc->nb_streams; ++j) written = std::max(written, StreamEnd(oc->streams[j]));
  if (!lengthChosen && asked > 0 && written != AV_NOPTS_VALUE) {
    const int64_t shortfall = asked - written;
    if (shortfall > ShortfallMinimum && static_cast<double>(shortfall) > static_cast<double>(asked) * ShortfallShare)
      warn(StrFormat("Output file #%d (%s) is shorter than its input: converted %s of %s.", static_cast<int>(fileIndex),
                     OutputFileName(file), LengthText(written).c_str(), LengthText(asked).c_str()));
  }

  // Players read at the maximum rate into a buffer of the stream's size:
  // more than one buffer above that rate over the file runs it dry.
  for (const auto& ost : OutputStreams()) {
    if (!ownStream(*ost) || !ost->encoding_needed || !ost->enc_ctx || ost->enc_ctx->rc_max_rate <= 0) continue;
    const int64_t end = StreamEnd(ost->stream);
    if (end == AV_NOPTS_VALUE || end <= 0) continue;
    const double seconds = static_cast<double>(end) / AV_TIME_BASE;
    const double maxRate = static_cast<double>(ost->enc_ctx->rc_max_rate);
    const double bits = static_cast<double>(ost->bytes_written) * 8;
    if (bits <= maxRate * seconds + ost->enc_ctx->rc_buffer_size) continue;
    const char* type = lav::av_get_media_type_string(ost->enc_ctx->codec_type);
    warn(StrFormat("Output stream #%d:%d (%s) of %s averages %.0f kbit/s, above its maximum of %.0f kbit/s: some "
                   "players may stutter.",
                   static_cast<int>(fileIndex), ost->index, type ? type : "unknown", OutputFileName(file),
                   bits / seconds / 1000, maxRate / 1000));
  }
}

void TCustomFFmpeg::FinishOutputFiles(bool stopped) {
  const size_t fileCount = WrittenOutputCount();
  std::vector<bool> empty(fileCount, false);
  int closeError = 0;
  std::string closeName;
  for (size_t i = 0; i < fileCount; ++i) {
    TOutputFile& file = *OutputFiles()[i];
    AVFormatContext* oc = file.format_ctx.get();
    if (!oc) continue;
    // Closing flushes the last buffer: a full disk may only show here.
    if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
      const auto writing = Deadline().ArmWrite();
      const int ret = lav::avio_closep(&oc->pb);
      if (ret < 0 && !closeError) {
        closeError = ret;
        closeName = OutputFileName(file);
      }
    }
    // Packets per stream of the container; a joined output's segments all
    // write into the streams of the first.
    std::vector<int64_t> packets(oc->nb_streams, 0);
    // A first pass may give its statistics and no packet at all (VP9 does):
    // what it had to make is in its statistics file.
    bool statistics = false;
    for (const auto& ost : OutputStreams()) {
      if (!ost->stream || (ost->file_index != static_cast<int>(i) && !(Join() && i == 0))) continue;
      if (ost->stream->index >= 0 && static_cast<unsigned>(ost->stream->index) < oc->nb_streams)
        packets[static_cast<size_t>(ost->stream->index)] += ost->packets_written;
      if (ost->logfile && ost->frame_number > 0) statistics = true;
    }
    int64_t total = 0;
    for (const int64_t count : packets) total += count;
    if ((total == 0 && !statistics) || (stopped && !statistics && MissesPicture(*oc, packets))) {
      empty[i] = true;
      continue;
    }
    // Nothing of a statistics-only pass is missing or short.
    if (total == 0) continue;
    for (unsigned j = 0; j < oc->nb_streams; ++j) {
      const AVStream* st = oc->streams[j];
      // An attachment is written with the header, never as packets.
      if (packets[j] > 0 || st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) continue;
      const char* type = lav::av_get_media_type_string(st->codecpar->codec_type);
      const std::string warning = StrFormat("Output stream #%d:%u (%s) of %s received no packets.",
                                            static_cast<int>(i), j, type ? type : "unknown", OutputFileName(file));
      GlobalLogger().Log(this, llWarning, warning);
      FRun.AddWarning(warning);
    }
    // A stopped output is short by the user's choice.
    if (!stopped) WarnOfShortfalls(i);
  }

  if (closeError < 0) RaiseTaskError(ErrorText(closeName, closeError));
  // A stopped run that wrote nothing yet, or no picture of its video, has
  // not failed; its output goes all the same (its temporary file is removed
  // with the release), and the host hears of no output left.
  for (size_t i = 0; i < fileCount; ++i)
    if (empty[i] && !stopped) RaiseTaskError("Output file is empty, nothing was encoded");

  for (size_t i = 0; i < fileCount; ++i) {
    TOutputFile& file = *OutputFiles()[i];
    if (empty[i] || !file.temp_file.Held()) continue;
    std::string note;
    if (const int ret = CommitOutputFile(file, stopped, note); ret < 0) RaiseTaskError(ErrorText(file.final_path, ret));
    FRun.AddOutputLeft(file.final_path);
    if (!note.empty()) {
      GlobalLogger().Log(this, llWarning, note);
      FRun.AddWarning(note);
    }
  }
}
