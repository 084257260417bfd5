// Releasing the task's records, the relations between them, and the naming
// rule of local files and URLs.
#include "FFmpegOpt/Records.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"

// Resets each owned piece of the stream and then sets decoder_closed and resources_freed; the
// record itself is not removed from its list here.
void ReleaseInputStream(TInputStream& ist) {
  ist.dec_ctx.reset();
  ist.decoded_frame.reset();
  ist.decoder_opts.reset();
  ist.prev_sub.subtitle.Free();
  ist.sub2video.frame.reset();
  ist.resample_ch_layout.Uninit();
  ist.filters.clear();
  ist.decoder_closed = 1;
  ist.resources_freed = 1;
}

void ReleaseInputFile(TInputFile& file) {
  // The container first: it reads through the pipe reader.
  file.format_ctx.reset();
  file.fifo.reset();
}

namespace {

// Removes the file only when it is a regular file of size zero; a failed check sets ec (file_size
// then returns an error value, not 0) and leaves the file in place.
void RemoveIfEmpty(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != 0 || ec) return;
  fs::remove(path, ec);
}

}  // namespace

// Closes the I/O of an owned context only when its format writes a file; a failed close is logged,
// not returned, so the release goes on.
void ReleaseOutputFile(TOutputFile& file) {
  if (file.format_ctx.Owns()) {
    AVFormatContext* oc = file.format_ctx.get();
    const bool writesFile = oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE);
    if (writesFile && oc->pb && lav::avio_closep) {
      const int ret = lav::avio_closep(&oc->pb);
      if (ret < 0)
        GlobalLogger().LogFmt(nullptr, llError, "%s", ErrorText(oc->url ? oc->url : "", ret).c_str());
    }
    // Runs after the close, so the size seen includes the flushed bytes, and only when
    // file_created is set, so an empty file this task made is removed while others are left alone.
    if (writesFile && file.file_created && oc->url) RemoveIfEmpty(LocalPathOf(oc->url));
  }
  file.temp_file.Discard();
  file.format_ctx.reset();
  file.muxer_opts.reset();
  file.file_created = 0;
}

// final_path, when set, wins over the context's URL; with neither, an empty string is returned,
// never null.
const char* OutputFileName(const TOutputFile& file) {
  if (!file.final_path.empty()) return file.final_path.c_str();
  const AVFormatContext* oc = file.format_ctx.get();
  return oc && oc->url ? oc->url : "";
}

void ReleaseOutputStream(TOutputStream& ost) {
  // The statistics input of a second pass is the task's allocation, which
  // the codec context leaves to its user.
  if (ost.enc_ctx.Owns() && lav::av_freep) lav::av_freep(&ost.enc_ctx->stats_in);
  ost.enc_ctx.reset();
  ost.bitstream_filters.clear();
  ost.filtered_frame.reset();
  ost.logfile.reset();
  ost.encoder_opts.reset();
  ost.saved_opts.reset();
  ost.forced_kf_pts.clear();
  ost.filter = nullptr;
  ost.sync_stream = nullptr;
  ost.released = 1;
  ost.codec_closed = 1;
}

// Resets the graph, then clears the filter pointer of every input and output before dropping the
// lists, so none of those records points into the freed graph.
void ReleaseFilterGraph(TFilterGraph& graph) {
  graph.graph.reset();
  graph.natives.reset();
  for (const auto& input : graph.inputs) input->filter = nullptr;
  for (const auto& output : graph.outputs) {
    output->filter = nullptr;
    output->out_tmp.reset();
  }
  graph.inputs.clear();
  graph.outputs.clear();
}

// With shortest set, the file's recording time shrinks to what this stream wrote: sync_opts 250,
// first_pts 0 at time base 1/25 is 10 s, 10000000 in AV_TIME_BASE units.
void TCustomFFmpegOpt::FinishOutputStream(TOutputStream& ost) {
  ost.finished = 1;
  TOutputFile& file = *FOutputFiles.at(static_cast<size_t>(ost.file_index));
  if (!file.shortest || !ost.enc_ctx) return;
  const int64_t written = lav::av_rescale_q(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, AV_TIME_BASE_Q);
  file.recording_time = std::min(file.recording_time, written);
}

// Returns a text for the first record that breaks the relations below, or an empty string when all
// hold; the lists are only read.
std::string TCustomFFmpegOpt::CheckRecords() const {
  for (size_t f = 0; f < FInputFiles.size(); ++f) {
    const TInputFile& file = *FInputFiles[f];
    // Each input file owns the run first_stream..first_stream+stream_count-1 of FInputStreams,
    // e.g. first_stream 2 and stream_count 3 take entries 2, 3 and 4.
    if (file.first_stream < 0 || file.stream_count < 0 ||
        static_cast<size_t>(file.first_stream) + static_cast<size_t>(file.stream_count) > FInputStreams.size())
      return StrFormat("input file #%zu: streams %d..%d outside the %zu input streams", f, file.first_stream,
                       file.first_stream + file.stream_count - 1, FInputStreams.size());
    if (!file.format_ctx || static_cast<int>(file.format_ctx->nb_streams) != file.stream_count)
      return StrFormat("input file #%zu: the container does not have its %d streams", f, file.stream_count);
    // Each stream of the run names this file and points at the container's stream of the same
    // position.
    for (int i = 0; i < file.stream_count; ++i) {
      const TInputStream& ist = *FInputStreams[static_cast<size_t>(file.first_stream + i)];
      if (ist.file_index != static_cast<int>(f) || ist.stream != file.format_ctx->streams[i])
        return StrFormat("input stream #%d:%d is not the file's stream", static_cast<int>(f), i);
    }
  }
  // The runs' lengths must add up to the list's size: files of 2 and 3 streams need exactly 5
  // input streams.
  size_t covered = 0;
  for (const auto& file : FInputFiles) covered += static_cast<size_t>(file->stream_count);
  if (covered != FInputStreams.size())
    return StrFormat("%zu input streams, but the files have %zu", FInputStreams.size(), covered);

  for (size_t i = 0; i < FOutputStreams.size(); ++i) {
    const TOutputStream& ost = *FOutputStreams[i];
    if (ost.file_index < 0 || static_cast<size_t>(ost.file_index) >= FOutputFiles.size())
      return StrFormat("output stream %zu: no output file #%d", i, ost.file_index);
    const TOutputFile& file = *FOutputFiles[static_cast<size_t>(ost.file_index)];
    // Output streams lie in the list at their file's first_stream plus their own index.
    if (static_cast<size_t>(file.first_stream) + static_cast<size_t>(ost.index) != i)
      return StrFormat("output stream #%d:%d is not at its place in the list", ost.file_index, ost.index);
    if (ost.source_index >= 0 && static_cast<size_t>(ost.source_index) >= FInputStreams.size())
      return StrFormat("output stream #%d:%d: no input stream %d", ost.file_index, ost.index, ost.source_index);
    if (ost.filter && ost.filter->ost != &ost)
      return StrFormat("output stream #%d:%d: its graph output feeds another stream", ost.file_index, ost.index);
  }

  for (size_t g = 0; g < FFilterGraphs.size(); ++g) {
    const TFilterGraph& graph = *FFilterGraphs[g];
    if (graph.index != static_cast<int>(g)) return StrFormat("filter graph %zu has index %d", g, graph.index);
    for (const auto& input : graph.inputs)
      if (input->graph != &graph) return StrFormat("filter graph %zu: input %s of another graph", g, input->name.c_str());
    for (const auto& output : graph.outputs)
      if (output->graph != &graph)
        return StrFormat("filter graph %zu: output %s of another graph", g, output->name.c_str());
  }
  return std::string();
}

// Unlinks streams from graphs and releases the graphs first, then output streams before output
// files, then input files before input streams; each list is cleared after its records are
// released.
void TCustomFFmpegOpt::ReleaseRecords() {
  // Nothing may point into a graph once it is gone.
  for (const auto& ist : FInputStreams) ist->filters.clear();
  for (const auto& ost : FOutputStreams) ost->filter = nullptr;
  for (const auto& graph : FFilterGraphs) ReleaseFilterGraph(*graph);
  FFilterGraphs.clear();
  // Joined segments only borrow the first segment's objects, which the
  // owners free once whatever the order.
  for (const auto& ost : FOutputStreams) ReleaseOutputStream(*ost);
  for (const auto& file : FOutputFiles) ReleaseOutputFile(*file);
  FOutputFiles.clear();
  FOutputStreams.clear();
  for (const auto& file : FInputFiles) ReleaseInputFile(*file);
  FInputFiles.clear();
  for (const auto& ist : FInputStreams) ReleaseInputStream(*ist);
  FInputStreams.clear();
}
