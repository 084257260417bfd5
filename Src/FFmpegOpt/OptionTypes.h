#pragma once
// The records of the option parser: the flag bits of a table row, the row
// itself, the per-stream specifier/value pairs and the per-file option
// context that one file's option text is parsed into.
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "FFUtils/Options.h"
#include "FFmpegOpt/TaskOptionValues.h"
#include "Flags.h"

class TCustomFFmpegOpt;

// Bit positions: a row's flags are written in the table as the fixed 32-bit
// values (TOptionFlags::FromBits(0x8009)), so ofHasArg is 0x1, ofBool 0x2 and
// so on. Bit 6 (0x40) carries no meaning.
enum TOptionFlag : uint8_t {
  ofHasArg,     // 0x1: the next token is the argument
  ofBool,       // 0x2: no argument; 1, or 0 through the "no" prefix
  ofExpert,     // 0x4: classification only
  ofString,     // 0x8: text value
  ofVideo,      // 0x10: classification only
  ofAudio,      // 0x20: classification only
  ofUnused40,   // 0x40
  ofInt,        // 0x80: 32-bit integer value
  ofFloat,      // 0x100: single-precision value
  ofSubtitle,   // 0x200: classification only
  ofInt64,      // 0x400: 64-bit integer value
  ofTakesNext,  // 0x800: swallows the next token unchecked (refused and ignored options)
  ofData,       // 0x1000: classification only
  ofPerFile,    // 0x2000: a handler that belongs to the file group
  ofOffset,     // 0x4000: target is a plain field of TOptContext
  ofPerStream,  // 0x8000: target is a per-stream list of TOptContext
  ofTime,       // 0x10000: duration in microseconds
  ofDouble,     // 0x20000: double-precision value
};
using TOptionFlags = TSet<TOptionFlag, uint32_t>;

static_assert(TOptionFlags{ofTakesNext}.ToBits() == 0x800 && TOptionFlags{ofDouble}.ToBits() == 0x20000,
              "flag positions must give the fixed flag values");

// Per-file options are written into the file group, all others are
// task-wide and go to the global group.
inline bool IsPerFileOption(TOptionFlags flags) {
  return flags.Contains(ofPerFile) || flags.Contains(ofOffset) || flags.Contains(ofPerStream);
}

// One occurrence of a per-stream option: the stream specifier written after
// the first ":" of the option name ("" matches every stream) and the value.
template <typename T>
struct TSpecValue {
  std::string specifier;
  T value{};
};

// Every occurrence is kept in order; lookups take the last match.
template <typename T>
using TSpecList = std::vector<TSpecValue<T>>;

// One "-map" of an output.
struct TStreamMap {
  int32_t disabled = 0;
  int32_t file_index = 0;
  int32_t stream_index = 0;
  int32_t sync_file_index = 0;
  int32_t sync_stream_index = 0;
  std::string linklabel;  // output label of a filter graph, written in square brackets
};

// One "-map_channel" of an output; channel_idx -1
// marks a muted channel.
struct TAudioChannelMap {
  int32_t file_idx = 0;
  int32_t stream_idx = 0;
  int32_t channel_idx = 0;
  int32_t ofile_idx = -1;
  int32_t ostream_idx = -1;
};

// The options of one file while it is opened; PrepareOptContext resets it,
// ReleaseOptContext frees what it holds.
struct TOptContext {
  TFileOptionGroup* group = nullptr;  // the file group of the task's option dictionary

  int64_t start_time = 0;  // microseconds
  std::string format;      // empty: none forced
  TSpecList<std::string> codec_names;
  TSpecList<int32_t> channels;
  TSpecList<int32_t> sample_rates;
  TSpecList<std::string> frame_rates;
  TSpecList<std::string> frame_sizes;
  TSpecList<std::string> pix_fmts;
  int64_t input_ts_offset = 0;  // microseconds
  int32_t rate_emu = 0;
  TSpecList<double> ts_scales;
  TSpecList<std::string> dump_attachments;

  std::vector<TStreamMap> stream_maps;
  std::vector<TAudioChannelMap> channel_maps;
  int32_t metadata_global_manual = 0;
  int32_t metadata_streams_manual = 0;
  int32_t metadata_chapters_manual = 0;
  std::vector<std::string> attachments;  // file names
  int32_t chapters_input_file = INT32_MAX;  // none chosen
  int64_t recording_time = INT64_MAX;       // microseconds; no limit
  int64_t limit_filesize = INT64_MAX;       // bytes; no limit
  float mux_preload = 0;                    // seconds
  float mux_max_delay = 0.7f;               // seconds
  int32_t shortest = 0;
  int32_t video_disable = 0;
  int32_t audio_disable = 0;
  int32_t subtitle_disable = 0;
  int32_t data_disable = 0;
  std::vector<int32_t> streamid_map;  // indexed by output stream index

  TSpecList<std::string> metadata;
  TSpecList<int64_t> max_frames;
  TSpecList<std::string> bitstream_filters;
  TSpecList<std::string> codec_tags;
  TSpecList<std::string> sample_fmts;
  TSpecList<double> qscales;
  TSpecList<std::string> forced_key_frames;
  TSpecList<int32_t> force_fps;
  TSpecList<std::string> frame_aspect_ratios;
  TSpecList<std::string> rc_overrides;
  TSpecList<std::string> intra_matrices;
  TSpecList<std::string> inter_matrices;
  TSpecList<int32_t> top_field_first;
  TSpecList<std::string> metadata_map;
  TSpecList<int32_t> copy_initial_nonkeyframes;
  TSpecList<int32_t> copy_prior_start;
  TSpecList<std::string> filters;
  TSpecList<int32_t> reinit_filters;
  TSpecList<int32_t> fix_sub_duration;
  TSpecList<int32_t> pass;
  TSpecList<std::string> passlogfiles;
};

// What an option handler, each step of the option parser and each step of
// a file's opening report. Code is 0 or more on success (ParseOption: 1 when
// the option took an argument; an opening: the new file's index), else a
// negative library error code (-1 for an opening step's own refusal).
// Reason is the user's text of a failure: one line per step that saw it,
// the innermost first, joined by CR LF; "" when the code's own text says
// all. The parser turns a failure
// into the task's last error in one place (ParseOptions), the openings in
// another (TakeOpeningResult).
struct TOptResult {
  int Code = 0;
  std::string Reason;

  // Implicit, so that a handler returns 0 or a bare code as it is.
  TOptResult(int code = 0) : Code(code) {}
  TOptResult(int code, std::string reason) : Code(code), Reason(std::move(reason)) {}
  bool Failed() const { return Code < 0; }
  // The next step's view of the failure, below the reasons given so far.
  void AddLine(const std::string& line) { Reason = Reason.empty() ? line : Reason + "\r\n" + line; }
};

// A handler gets the file's context for per-file options and nullptr for
// task-wide ones, the option name as written and the argument.
using TOptionHandler = TOptResult (TCustomFFmpegOpt::*)(TOptContext* ctx, const std::string& name,
                                                        const std::string& arg);

// Where a table row puts its value: a handler, a task-wide option value,
// a plain field of the file's context, or a per-stream list of the context.
// The row's flags decide the kind of value; the table is checked when it is
// built so that every field has the type its flags convert to.
using TOptionTarget =
    std::variant<TOptionHandler, int32_t TTaskOptionValues::*, float TTaskOptionValues::*, int32_t TOptContext::*,
                 int64_t TOptContext::*, float TOptContext::*, std::string TOptContext::*,
                 TSpecList<std::string> TOptContext::*, TSpecList<int32_t> TOptContext::*,
                 TSpecList<int64_t> TOptContext::*, TSpecList<double> TOptContext::*>;

// One row of the option table.
struct TOptionEntry {
  TOptionEntry(const char* aName, uint32_t flagBits, TOptionTarget aTarget, const char* aHelp,
               const char* anArgName = "")
      : name(aName), flags(TOptionFlags::FromBits(flagBits)), target(aTarget), help(aHelp), arg_name(anArgName) {}

  std::string name;  // without the leading "-"; matched case-sensitively
  TOptionFlags flags;
  TOptionTarget target;
  std::string help;      // shown only in the debug line of a matched option
  std::string arg_name;  // for help texts; never evaluated
};
