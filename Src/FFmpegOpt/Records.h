#pragma once
// The records a conversion task keeps of its work: the opened input files and
// their streams, the output files and their streams, and the filter graphs
// between them. The task owns every record (lists of unique_ptr, so a
// reference stays valid while a list grows); pointers between records do
// not own. Library objects a record owns are held by the owners of AVPtr.h.
//
// The library generation in use keeps no codec context in its streams, only
// the parameters (AVStream::codecpar). A stream therefore reads the probed
// facts from there and owns its own codec context: dec_ctx for an input
// stream, enc_ctx for an output stream.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFDecode/FifoInput.h"
#include "FFmpegOpt/OutputTarget.h"
#include "NativeFilters/NativeFilters.h"

namespace records_detail {
struct FileClose {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace records_detail
// A C file handle (two-pass statistics, video statistics).
using CFilePtr = std::unique_ptr<FILE, records_detail::FileClose>;

struct TInputStream;
struct TOutputStream;
struct TFilterGraph;
struct TInputFilter;
struct TOutputFilter;

// One opened input file. Its index in the task's list is the input file
// number of "-map" and of messages ("#%d:%d").
struct TInputFile {
  // The reader of a named pipe, when the input is one. Declared before the
  // container so that it goes after it: the container reads through it.
  std::unique_ptr<TFifoInput> fifo;
  AVFormatInputPtr format_ctx;
  int32_t eof_reached = 0;          // the last packet has been delivered
  int32_t eagain = 0;               // the last read asked to try again later
  int32_t first_stream = 0;         // index in the task's input streams of this file's stream 0
  int64_t ts_offset = 0;            // microseconds added to every timestamp read from the file
  int32_t stream_count = 0;         // streams known at opening; later ones are ignored
  int32_t warned_stream_count = 0;  // highest stream index beyond stream_count already reported
  int32_t rate_emu = 0;             // read no faster than real time ("re")
  // The piece of the file the task converts ("ss" and "t" given with the
  // input), in the task's timeline (microseconds, like an input stream's
  // pts): frames before cut_from or from cut_to on are dropped after
  // decoding, so the piece starts at the picture asked for whatever the key
  // pictures are. A joined segment's cut moves on with its ts_offset.
  int64_t cut_from = INT64_MIN;
  int64_t cut_to = INT64_MAX;
  int64_t cut_length = -1;  // cut_to - cut_from, or the rest of the file after "ss"; -1 when unknown
  // Filters for this file's pictures alone (subtitles drawn into one input
  // of a joined output), in front of the output's own. They see the
  // pictures at the file's own time, counted from its start, whatever the
  // task's timeline makes of it (a cut, a joined segment's place); empty
  // for none.
  std::string picture_filters;
};

// One stream of an input file.
struct TInputStream {
  int32_t file_index = 0;
  AVStream* stream = nullptr;  // belongs to the file's container
  // The decoder context, made from the stream's parameters when the file is
  // opened (with the stream's time base as packet time base); the decoder
  // is opened on it by the set-up of the run.
  AVCodecContextPtr dec_ctx;
  int32_t discard = 1;          // no output uses the stream (yet)
  int32_t decoding_needed = 0;  // consumers that need decoded frames
  const AVCodec* decoder = nullptr;
  AVFramePtr decoded_frame;
  int64_t start = 0;  // wall-clock time reading began (rate emulation)
  // Predicted and last timestamps, microseconds.
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  int32_t wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;  // audio rescaling carry into the graph
  double ts_scale = 1.0;                                  // "itsscale"
  int32_t is_start = 0;                                   // at the start or after a discontinuity
  int32_t saw_first_ts = 0;
  // DTS of the first demuxed packet that had one, stream time base; the
  // container no longer tells.
  int64_t first_dts = AV_NOPTS_VALUE;
  int32_t showed_multi_packet_warning = 0;
  int32_t past_cut = 0;  // a packet from the file's cut_to on was read: the stream has its piece
  AVDictionaryPtr decoder_opts;  // codec options of the file filtered for this stream's decoder
  AVRational framerate{0, 0};    // forced with "r" on the input; 0/0 when none
  int32_t top_field_first = -1;  // forced with "top"

  // The last frame format seen, to notice when the filter graph must be
  // configured anew. The layout is a whole channel layout rather than a
  // mask: a mask only describes native-order layouts.
  int32_t resample_height = 0;
  int32_t resample_width = 0;
  int32_t resample_pix_fmt = 0;
  int32_t resample_sample_fmt = 0;
  int32_t resample_sample_rate = 0;
  int32_t resample_channels = 0;
  TChannelLayout resample_ch_layout;

  int32_t fix_sub_duration = 0;
  // The previous decoded subtitle, held back to fix its duration.
  struct TPrevSub {
    int32_t got_output = 0;
    int32_t ret = 0;
    TSubtitle subtitle;
  } prev_sub;
  // Subtitles rendered into a video canvas for the filter graph; the
  // canvas is a frame the stream keeps a reference of.
  struct TSub2Video {
    int64_t last_pts = 0;
    int64_t end_pts = 0;
    AVFramePtr frame;
    int32_t w = 0;
    int32_t h = 0;
  } sub2video;
  // No buffer pool and direct-rendering flag: decoders hand out reference-
  // counted frames, which reach the graph without a copy.

  std::vector<TInputFilter*> filters;  // graph inputs this stream feeds (the graphs own them)
  int32_t reinit_filters = -1;         // "reinit_filter"; -1: re-configure on format changes
  int32_t hook_frame_count = 0;        // frames passed to the input hooks
  int32_t flushed = 0;                 // the decoder has been drained at the end
  int32_t decoder_closed = 0;
  int32_t resources_freed = 0;
};

// Asked when the second of two passes cannot keep the video rate asked
// (askedBitRate): its pictures take neededBitRate even at the coarsest
// quantiser. The reason to end the task before anything is written, or
// empty to go on at neededBitRate. Both in bit/s.
using TRateFloorCheck = std::function<std::string(int64_t neededBitRate, int64_t askedBitRate)>;

// What the host decides for one output beyond its option text, handed to
// the output's opening and kept in its record; each is the engine's own
// rule when empty.
struct TOutputHooks {
  // Set when the host chose the name itself (a free one at the time): the
  // output then never replaces a file, and a name taken meanwhile gives way
  // to the next one of its series. Empty: the output replaces a file of its
  // name when it is done.
  TNextOutputName next_name;
  // Set when the host wants a stopped run's output named as incomplete:
  // the name it goes under instead of its final path. Empty: a stopped
  // output keeps the name the host gave.
  TNextOutputName incomplete_name;
  // Set when the host would rather stop than exceed the rate it asked of a
  // second pass (TRateFloorCheck). Empty: the rate is raised to what the
  // pictures take.
  TRateFloorCheck rate_floor_check;
};

// One opened output file.
struct TOutputFile {
  // The container. The records of a joined output's later segments share
  // the one of the first segment, which alone owns it.
  TOwnedPtr<AVFormatOutputPtr> format_ctx;
  AVDictionaryPtr muxer_opts;         // format options for writing the header
  int32_t first_stream = 0;           // index in the task's output streams of this file's stream 0
  int64_t recording_time = INT64_MAX;  // "t", microseconds; INT64_MAX: no limit
  int64_t start_time = 0;              // "ss", microseconds
  int64_t limit_filesize = INT64_MAX;  // "fs", bytes; INT64_MAX: no limit
  int32_t shortest = 0;
  // Set by the output opening once it has itself created a local file that
  // did not exist before. Only such a file is removed when it is still
  // empty at release; any other (one that existed and was overwritten, a
  // device, a pipe, a URL) is left alone.
  int32_t file_created = 0;
  // A plain local file is written under a hidden name beside its real one
  // (the container's URL) and renamed when the task has made it whole; a
  // temporary file still held at release is removed. final_path is empty
  // and temp_file not held otherwise.
  std::string final_path;
  // The name the host asked for, which final_path leaves when it was taken
  // by the time the hidden file was created.
  std::string asked_path;
  TTempOutputFile temp_file;
  // The host's hooks the output was opened with.
  TOutputHooks hooks;
};

// One filter of an output stream's bitstream filter chain: the filter is
// named (and checked) when the stream is made, its context is made once the
// stream's parameters exist. Segments of a joined output share the contexts
// of the first segment.
struct TBitstreamFilter {
  const AVBitStreamFilter* filter = nullptr;
  TOwnedPtr<AVBSFContextPtr> ctx;
};

// One stream of an output file.
struct TOutputStream {
  int32_t file_index = 0;
  int32_t index = 0;          // stream index inside the output file
  int32_t source_index = -1;  // input stream it is made from; -1 when a complex graph feeds it
  AVStream* stream = nullptr;  // belongs to the file's container
  // The encoder context (also made for a stream copy, to carry its flags).
  // Segments of a joined output share the one of the first segment.
  TOwnedPtr<AVCodecContextPtr> enc_ctx;
  int32_t encoding_needed = 0;  // 0 for a stream copy
  int32_t ran_away = 0;         // ended far past its input's length, and warned of
  int32_t frame_number = 0;     // frames written
  TInputStream* sync_stream = nullptr;
  int64_t sync_opts = 0;  // next frame or sample counter, encoder time base
  int64_t first_pts = 0;
  std::vector<TBitstreamFilter> bitstream_filters;  // "bsf", in the order given
  const AVCodec* encoder = nullptr;  // none for a stream copy
  int64_t max_frames = INT64_MAX;     // "frames"
  AVFramePtr filtered_frame;
  AVRational frame_rate{0, 0};  // "r"; 0/0 when none
  int32_t force_fps = 0;
  int32_t top_field_first = -1;
  float frame_aspect_ratio = 0;  // "aspect" as a number; 0 when none
  // Forced key frame times in the encoder time base (their count is the
  // list's size) and the next one to force.
  std::vector<int64_t> forced_kf_pts;
  int32_t forced_kf_index = 0;
  std::string forced_keyframes;  // "force_key_frames" text
  // Source channels picked by "map_channel"; no more than 32 are kept.
  std::array<int32_t, 32> audio_channels_map{};
  int32_t audio_channels_mapped = 0;
  std::string logfile_prefix;  // "passlogfile"
  CFilePtr logfile;            // two-pass statistics
  // The first pass's packet bytes of an encoder that keeps no statistics
  // (MeasuredPass.h).
  int64_t measured_bytes = 0;
  TOutputFilter* filter = nullptr;  // the graph output feeding the stream (the graph owns it)
  std::string avfilter;             // "filter", "vf", "af"; "null"/"anull" when none
  int64_t sws_flags = 0;
  int64_t swr_filter_type = 0;
  int64_t swr_dither_method = 0;
  double swr_dither_scale = 0;
  AVDictionaryPtr encoder_opts;  // codec options of the file filtered for the encoder
  int32_t finished = 0;
  int32_t unavailable = 0;
  int32_t stream_copy = 0;
  std::string attachment_filename;
  int32_t copy_initial_nonkeyframes = 0;
  int32_t copy_prior_start = -1;
  int32_t keep_pix_fmt = 0;
  // Kept to reopen the encoder for the next segment of a joined output.
  AVCodecID saved_codec_id = AV_CODEC_ID_NONE;
  AVDictionaryPtr saved_opts;
  int32_t saved_max_b_frames = 0;
  int32_t segment_done = 0;
  int32_t flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
  // A copied stream: where the latest of its pictures or sounds written
  // ends, stream time base; a joined output's next segment follows it.
  int64_t copied_end = AV_NOPTS_VALUE;
  // DTS of the last packet handed to the muxer, stream time base: the
  // muxer keeps its own to itself. Streams start at 0 like they used to.
  int64_t mux_dts = 0;
  int64_t packets_written = 0;  // handed to the muxer
  int64_t bytes_written = 0;    // their sizes, for the rate the file really has
  // The encoder's statistics of its last packet (the packets' quality side
  // data; the encoders no longer keep a coded picture to read them from).
  int32_t last_quality = 0;
  int32_t last_pict_type = AV_PICTURE_TYPE_NONE;
  std::array<int64_t, 3> last_error{};
  int64_t packets_encoded = 0;  // >0: the encoder "has a coded picture"
  int32_t opts_owned = 0;    // an encoder was found at creation and encoder_opts made for it
  int32_t ctx_prepared = 0;  // enc_ctx has its defaults
  int32_t released = 0;      // the run has released the options
  int32_t codec_closed = 0;  // the run has closed the encoder
};

// A graph input: the source filter fed by an input stream.
struct TInputFilter {
  AVFilterContext* filter = nullptr;  // belongs to the graph
  TInputStream* ist = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;  // instance name of the source filter
};

// A graph output: the sink filter feeding an output stream.
struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // belongs to the graph
  TOutputStream* ost = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
  // The unconnected output pad of a complex graph, kept from parsing the
  // graph until an output stream is connected to it.
  AVFilterInOutPtr out_tmp;
};

// A filter graph: a complex one from "filter_complex", or the simple one of
// a filtered output stream (empty description).
struct TFilterGraph {
  int32_t index = 0;  // position in the task's list
  std::string graph_desc;
  AVFilterGraphPtr graph;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;
  // The program's colour filters named in the graph's text, rewritten into
  // built-in filters before the text is parsed; a new set with every new
  // library graph. Whoever pushes a frame into the graph calls
  // natives->Poll() right before (when there is a set and it is not Empty()),
  // so live values reach the filters on the graph's own thread.
  std::unique_ptr<TNativeFilterSet> natives;
};

// Release helpers: each frees what the record owns and leaves it empty, so
// that a second call does nothing.
void ReleaseInputStream(TInputStream& ist);
void ReleaseInputFile(TInputFile& file);
// Closes the output I/O (removing the file when the task created it and it
// stayed empty), then frees the container and the muxer options.
void ReleaseOutputFile(TOutputFile& file);
// The name an output file is known by: its real name also while it is
// written under a hidden one.
const char* OutputFileName(const TOutputFile& file);
void ReleaseOutputStream(TOutputStream& ost);
// The graph goes first: the filter contexts that the inputs and outputs
// refer to belong to it.
void ReleaseFilterGraph(TFilterGraph& graph);

