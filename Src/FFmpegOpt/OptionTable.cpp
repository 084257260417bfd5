/*
 * Builds the name-keyed table that the option parser walks for every option word and checks, once
 * it is filled, that each row's target matches its flags. A row holds the option name, its flag
 * bits, a target, a help text and, for options with an argument, the argument's name. The target
 * is one of three kinds: a member function of TCustomFFmpegOpt that handles the option, a field of
 * TOptContext, or a field of TTaskOptionValues. BuildOptionTable fills the table on its first call
 * and ends with ValidateOptionTable. That check uses TargetIndex and ExpectedTarget to work out at
 * compile time which variant alternative each kind of value needs.
 */
#include "FFmpegOpt/CustomFFmpegOpt.h"

#include <cstdint>
#include <type_traits>

#include "MyUtils.h"

// Rows target a handler (&T::), a TOptContext field (&C::) or a TTaskOptionValues field (&V::).
// Several names can share one target with other flags, as "t" and "t_microsecond" both write
// recording_time. Each OptForward<"..."> is its own handler instance bound to the option text in
// its template argument, so "vcodec" and "acodec" reach the same code with different texts.
void TCustomFFmpegOpt::BuildOptionTable() {
  // A non-empty table means an earlier call has already filled it, so later calls return at once
  // and keep the rows of the first call.
  if (!FOptionTable.empty()) return;
  using T = TCustomFFmpegOpt;
  using C = TOptContext;
  using V = TTaskOptionValues;
  // Lookup walks from the top and the first match wins: the order is part of
  // the behaviour (the second "stats" is never reached).
  FOptionTable = {
      {"L", 0x800, &T::OptIgnored, "show license"},
      {"h", 0x800, &T::OptIgnored, "show help", "topic"},
      {"?", 0x800, &T::OptIgnored, "show help", "topic"},
      {"help", 0x800, &T::OptIgnored, "show help", "topic"},
      {"-help", 0x800, &T::OptIgnored, "show help", "topic"},
      {"version", 0x800, &T::OptIgnored, "show version"},
      {"formats", 0x800, &T::OptIgnored, "show available formats"},
      {"codecs", 0x800, &T::OptIgnored, "show available codecs"},
      {"decoders", 0x800, &T::OptIgnored, "show available decoders"},
      {"encoders", 0x800, &T::OptIgnored, "show available encoders"},
      {"bsfs", 0x800, &T::OptIgnored, "show available bit stream filters"},
      {"protocols", 0x800, &T::OptIgnored, "show available protocols"},
      {"filters", 0x800, &T::OptIgnored, "show available filters"},
      {"pix_fmts", 0x800, &T::OptIgnored, "show available pixel formats"},
      {"layouts", 0x800, &T::OptIgnored, "show standard channel layouts"},
      {"sample_fmts", 0x800, &T::OptIgnored, "show available audio sample formats"},
      {"loglevel", 0x1, &T::OptLogLevel, "set libav* logging level", "loglevel"},
      {"v", 0x1, &T::OptLogLevel, "set libav* logging level", "loglevel"},
      {"report", 0x0, &T::OptUnsupported, "generate a report"},
      {"max_alloc", 0x1, &T::OptMaxAlloc, "set maximum size of a single allocated block", "bytes"},
      {"cpuflags", 0x1, &T::OptCpuFlags, "force specific cpu flags", "flags"},
      {"f", 0x4009, &C::format, "force format", "fmt"},
      {"y", 0x2, &V::Overwrite, "overwrite output files"},
      {"n", 0x2, &V::NoOverwrite, "do not overwrite output files"},
      {"c", 0x8009, &C::codec_names, "codec name", "codec"},
      {"codec", 0x8009, &C::codec_names, "codec name", "codec"},
      {"pre", 0x800, &T::OptUnsupported, "preset name", "preset"},
      {"map", 0x2005, &T::ParseStreamMap, "set input stream mapping",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"map_channel", 0x2005, &T::ParseChannelMap, "map an audio channel from one stream to another",
       "file.stream.channel[:syncfile.syncstream]"},
      {"map_metadata", 0x8009, &C::metadata_map, "set metadata information of outfile from infile",
       "outfile[,metadata]:infile[,metadata]"},
      {"map_chapters", 0x4085, &C::chapters_input_file, "set chapters mapping", "input_file_index"},
      {"t", 0x14001, &C::recording_time, "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"t_microsecond", 0x4401, &C::recording_time, "record or transcode \"duration\" seconds of audio/video",
       "duration"},
      {"fs", 0x4401, &C::limit_filesize, "set the limit file size in bytes", "limit_size"},
      {"ss", 0x14001, &C::start_time, "set the start time offset", "time_off"},
      {"ss_microsecond", 0x4401, &C::start_time, "set the start time offset", "time_off"},
      {"itsoffset", 0x14005, &C::input_ts_offset, "set the input ts offset", "time_off"},
      {"itsoffset_microsecond", 0x4405, &C::input_ts_offset, "set the input ts offset", "time_off"},
      {"itsscale", 0x28005, &C::ts_scales, "set the input ts scale", "scale"},
      {"timestamp", 0x2001, &T::OptTimestamp, "set the recording timestamp (\"now\" to set the current time)",
       "time"},
      {"metadata", 0x8009, &C::metadata, "add metadata", "string=string"},
      {"dframes", 0x2005, &T::OptForward<"frames:d">, "set the number of data frames to record", "number"},
      {"benchmark", 0x800, &T::OptUnsupported, "add timings for benchmarking"},
      {"benchmark_all", 0x800, &T::OptUnsupported, "add timings for each task"},
      {"progress", 0x5, &T::OptProgress, "write program-readable progress information", "url"},
      {"stdin", 0x800, &T::OptUnsupported, "enable or disable interaction on standard input"},
      {"timelimit", 0x800, &T::OptUnsupported, "set max runtime in seconds", "limit"},
      {"dump", 0x6, &V::PacketDump, "dump each input packet"},
      {"hex", 0x6, &V::HexDump, "when dumping packets, also dump the payload"},
      {"re", 0x4006, &C::rate_emu, "read input at native frame rate"},
      {"target", 0x2001, &T::OptTarget,
       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)",
       "type"},
      {"vsync", 0x5, &T::OptVSync, "video sync method"},
      {"async", 0x85, &V::AudioSyncMethod, "audio sync method"},
      {"adrift_threshold", 0x105, &V::AudioDriftThreshold, "audio drift threshold", "threshold"},
      {"copyts", 0x6, &V::CopyTs, "copy timestamps"},
      {"copytb", 0x85, &V::CopyTb, "copy input stream time base when stream copying", "mode"},
      {"shortest", 0x4006, &C::shortest, "finish encoding within shortest input"},
      {"dts_delta_threshold", 0x105, &V::DtsDeltaThreshold, "timestamp discontinuity delta threshold",
       "threshold"},
      {"dts_error_threshold", 0x105, &V::DtsErrorThreshold, "timestamp error delta threshold", "threshold"},
      {"xerror", 0x6, &V::ExitOnError, "exit on error", "error"},
      {"copyinkf", 0x8006, &C::copy_initial_nonkeyframes, "copy initial non-keyframes"},
      {"copypriorss", 0x8085, &C::copy_prior_start, "copy or discard frames before start time"},
      {"frames", 0x8401, &C::max_frames, "set the number of frames to record", "number"},
      {"tag", 0x800d, &C::codec_tags, "force codec tag/fourcc", "fourcc/tag"},
      {"q", 0x28005, &C::qscales, "use fixed quality scale (VBR)", "q"},
      {"qscale", 0x2005, &T::OptQScale, "use fixed quality scale (VBR)", "q"},
      {"profile", 0x2005, &T::OptProfile, "set profile", "profile"},
      {"filter", 0x8009, &C::filters, "set stream filterchain", "filter_list"},
      {"reinit_filter", 0x8081, &C::reinit_filters, "reinit filtergraph on input parameter changes"},
      {"filter_complex", 0x5, &T::OptFilterComplex, "create a complex filtergraph", "graph_description"},
      {"stats", 0x2, &V::PrintStats, "print progress report during encoding"},
      {"attach", 0x2005, &T::OptAttach, "add an attachment to the output file", "filename"},
      {"dump_attachment", 0x800d, &C::dump_attachments, "extract an attachment into a file", "filename"},
      {"stats", 0x6, &V::DebugTs, "print timestamp debugging info"},
      {"vframes", 0x2011, &T::OptForward<"frames:v">, "set the number of video frames to record", "number"},
      {"r", 0x8019, &C::frame_rates, "set frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"s", 0x8219, &C::frame_sizes, "set frame size (WxH or abbreviation)", "size"},
      {"aspect", 0x8019, &C::frame_aspect_ratios, "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", 0x801d, &C::pix_fmts, "set pixel format", "format"},
      {"bits_per_raw_sample", 0x91, &V::BitsPerRawSample, "set the number of bits per raw sample", "number"},
      {"croptop", 0x11, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropbottom", 0x11, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropleft", 0x11, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropright", 0x11, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"padtop", 0x11, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padbottom", 0x11, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padleft", 0x11, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padright", 0x11, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padcolor", 0x11, &T::OptRemovedPad, "Removed, use the pad filter instead", "color"},
      {"intra", 0x16, &V::IntraOnly, "deprecated use -g 1"},
      {"vn", 0x4012, &C::video_disable, "disable video"},
      {"vdt", 0x95, &V::VideoDiscard, "discard threshold", "n"},
      {"rc_override", 0x801d, &C::rc_overrides, "rate control override for specific intervals", "override"},
      {"vcodec", 0x2011, &T::OptForward<"codec:v">, "force video codec (\"copy\" to copy stream)", "codec"},
      {"sameq", 0x14, &T::OptSameQuant, "Removed"},
      {"same_quant", 0x14, &T::OptSameQuant, "Removed"},
      {"timecode", 0x2011, &T::OptTimecode, "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
      {"pass", 0x8091, &C::pass, "select the pass number (1 to 3)", "n"},
      {"passlogfile", 0x801d, &C::passlogfiles, "select two pass log file name prefix", "prefix"},
      {"deinterlace", 0x14, &T::OptDeinterlace, "this option is deprecated, use the yadif filter instead"},
      {"psnr", 0x16, &V::DoPsnr, "calculate PSNR of compressed frames"},
      {"vstats", 0x14, &T::OptVStats, "dump video coding statistics to file"},
      {"vstats_file", 0x15, &T::OptVStatsFile, "dump video coding statistics to file", "file"},
      {"vf", 0x2011, &T::OptForward<"filter:v">, "video filters", "filter list"},
      {"intra_matrix", 0x801d, &C::intra_matrices, "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", 0x801d, &C::inter_matrices, "specify inter matrix coeffs", "matrix"},
      {"top", 0x8095, &C::top_field_first, "top=1/bottom=0/auto=-1 field first"},
      {"dc", 0x95, &V::IntraDcPrecision, "intra_dc_precision", "precision"},
      {"vtag", 0x2015, &T::OptTypedForward, "force video tag/fourcc", "fourcc/tag"},
      {"qphist", 0x16, &V::QpHist, "show QP histogram"},
      {"force_fps", 0x8016, &C::force_fps,
       "force the selected framerate, disable the best supported framerate selection"},
      {"streamid", 0x2015, &T::ParseStreamId, "set the value of an outfile streamid", "streamIndex:value"},
      {"force_key_frames", 0x801d, &C::forced_key_frames, "force key frames at specified timestamps", "timestamps"},
      {"b", 0x2011, &T::OptBitrate, "video bitrate (please use -b:v)", "bitrate"},
      {"aframes", 0x2021, &T::OptForward<"frames:a">, "set the number of audio frames to record", "number"},
      {"aq", 0x2021, &T::OptForward<"q:a">, "set audio quality (codec-specific)", "quality"},
      {"ar", 0x80a1, &C::sample_rates, "set audio sampling rate (in Hz)", "rate"},
      {"ac", 0x80a1, &C::channels, "set number of audio channels", "channels"},
      {"an", 0x4022, &C::audio_disable, "disable audio"},
      {"acodec", 0x2021, &T::OptForward<"codec:a">, "force audio codec (\"copy\" to copy stream)", "codec"},
      {"atag", 0x2025, &T::OptTypedForward, "force audio tag/fourcc", "fourcc/tag"},
      {"vol", 0xa1, &V::AudioVolume, "change audio volume (256=normal)", "volume"},
      {"sample_fmt", 0x802d, &C::sample_fmts, "set sample format", "format"},
      {"channel_layout", 0x2025, &T::OptChannelLayout, "set channel layout", "layout"},
      {"af", 0x2021, &T::OptForward<"filter:a">, "audio filters", "filter list"},
      {"sn", 0x4202, &C::subtitle_disable, "disable subtitle"},
      {"scodec", 0x2201, &T::OptForward<"codec:s">, "force subtitle codec (\"copy\" to copy stream)", "codec"},
      {"stag", 0x2205, &T::OptTypedForward, "force subtitle tag/fourcc", "fourcc/tag"},
      {"fix_sub_duration", 0x8206, &C::fix_sub_duration, "fix subtitles duration"},
      {"vc", 0x15, &T::OptVideoChannel, "deprecated, use -channel", "channel"},
      {"tvstd", 0x15, &T::OptVideoStandard, "deprecated, use -standard", "standard"},
      {"isync", 0x6, &V::InputSync, "this option is deprecated and does nothing"},
      {"muxdelay", 0x4105, &C::mux_max_delay, "set the maximum demux-decode delay", "seconds"},
      {"muxpreload", 0x4105, &C::mux_preload, "set the initial demux-decode delay", "seconds"},
      {"bsf", 0x800d, &C::bitstream_filters, "A comma-separated list of bitstream filters", "bitstream_filters"},
      {"absf", 0x2025, &T::OptTypedForward, "deprecated", "audio bitstream_filters"},
      {"vbsf", 0x2015, &T::OptTypedForward, "deprecated", "video bitstream_filters"},
      {"apre", 0x2025, &T::OptPresetFile, "set the audio options to the indicated preset", "preset"},
      {"vpre", 0x2015, &T::OptPresetFile, "set the video options to the indicated preset", "preset"},
      {"spre", 0x2205, &T::OptPresetFile, "set the subtitle options to the indicated preset", "preset"},
      {"fpre", 0x2005, &T::OptPresetFile, "set options from indicated preset file", "filename"},
      {"dcodec", 0x3005, &T::OptForward<"codec:d">, "force data codec (\"copy\" to copy stream)", "codec"},
      {"dn", 0x4012, &C::data_disable, "disable data"},
      {"vhook", 0x15, &T::OptVideoHook, "insert video processing module", "module"},
      {"VideoHookBitsPixel", 0x15, &T::OptVideoHookBitsPixel, "VideoHookBitsPixel", "bpp"},
      {"TimeStart", 0x2005, &T::OptTimeStart, "TimeStart"},
      {"timestart", 0x2005, &T::OptTimeStart, "timestart"},
      {"TimeLength", 0x2005, &T::OptTimeLength, "TimeLength"},
      {"timelength", 0x2005, &T::OptTimeLength, "timelength"},
      // The hooks and the join switch come with the encoder's output record;
      // these rows only keep such words in an option text from being errors.
      {"AudioHook", 0x800, &T::OptNothing, "AudioHook"},
      {"VideoInputHook", 0x800, &T::OptNothing, "VideoInputHook"},
      {"VideoOutputHook", 0x800, &T::OptNothing, "VideoOutputHook"},
      {"FrameInputHook", 0x800, &T::OptNothing, "FrameInputHook"},
      {"FrameOutputHook", 0x800, &T::OptNothing, "FrameOutputHook"},
      {"Join", 0x800, &T::OptNothing, "Join"},
  };
  // The check runs right after the rows are written, so a row whose field type disagrees with its
  // flags throws while the table is being built. Without it, the mismatch would only show when
  // that option is parsed and written through the wrong type.
  ValidateOptionTable();
}

namespace {

// The alternative of TOptionTarget that a row's value kind must use, as an
// index into the variant; -1 for rows that call a handler.
template <typename Field, size_t I = 0>
constexpr size_t TargetIndex() {
  if constexpr (I == std::variant_size_v<TOptionTarget>)
    return SIZE_MAX;  // no such alternative: no row may use it
  else if constexpr (std::is_same_v<std::variant_alternative_t<I, TOptionTarget>, Field>)
    return I;
  else
    return TargetIndex<Field, I + 1>();
}

// Maps a value type and a row's flags to the member-pointer type the row must hold. The test order
// decides rows that carry more than one of these flags.
template <typename Value>
size_t ExpectedTarget(TOptionFlags flags) {
  // Per-stream options keep one value per stream specifier, so their field is a TSpecList of the
  // value, and this test wins over ofOffset.
  if (flags.Contains(ofPerStream)) return TargetIndex<TSpecList<Value> TOptContext::*>();
  // Offset rows write one plain value straight into the per-file option context.
  if (flags.Contains(ofOffset)) return TargetIndex<Value TOptContext::*>();
  // Any remaining row writes a task-wide value kept in TTaskOptionValues.
  return TargetIndex<Value TTaskOptionValues::*>();
}

}  // namespace

// Any mismatch throws EAssertionFailed with the row's name, and the rows after the failing one are
// not checked.
void TCustomFFmpegOpt::ValidateOptionTable() const {
  // A row whose field does not have the type its flags convert to would
  // write through the wrong type: refuse such a table outright.
  for (const TOptionEntry& entry : FOptionTable) {
    // The value-kind flags are tested in a fixed order: string, then bool or int (both stored as
    // int32_t), int64 or time (both int64_t), float, double. A row with none of them must be a
    // handler. For example, a row with ofTime and ofOffset must hold an int64_t TOptContext::*
    // pointer.
    const TOptionFlags f = entry.flags;
    size_t expected;
    if (f.Contains(ofString))
      expected = ExpectedTarget<std::string>(f);
    else if (f.Contains(ofBool) || f.Contains(ofInt))
      expected = ExpectedTarget<int32_t>(f);
    else if (f.Contains(ofInt64) || f.Contains(ofTime))
      expected = ExpectedTarget<int64_t>(f);
    else if (f.Contains(ofFloat))
      expected = ExpectedTarget<float>(f);
    else if (f.Contains(ofDouble))
      expected = ExpectedTarget<double>(f);
    else
      expected = TargetIndex<TOptionHandler>();
    // A handler row must also hold a non-null member-function pointer, because holding the handler
    // alternative alone would still let a null handler be called.
    if (entry.target.index() != expected ||
        (std::holds_alternative<TOptionHandler>(entry.target) && !std::get<TOptionHandler>(entry.target)))
      throw EAssertionFailed("Option table row \"" + entry.name + "\" does not match its flags", "FFmpegOpt");
  }
}
