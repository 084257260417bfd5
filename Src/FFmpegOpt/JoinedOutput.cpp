// The segments of a joined output: one set of streams per input after the
// first, sharing the first segment's container and encoders.
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "MyUtils.h"

namespace {

// A stream of a joined output's later segment: everything of the first
// segment's stream. The library objects are shared (owned by the first
// segment); the option dictionary is its own so that each segment's encoder
// can take it, and is copied by the caller.
void CopySegmentStream(TOutputStream& copy, const TOutputStream& model, int32_t fileIndex) {
  // The copy belongs to the new segment's output file. AddJoinSegment sets that index to the
  // number of output files before the segment record is appended.
  copy.file_index = fileIndex;
  copy.index = model.index;
  // -1 marks the stream as still without an input. TakeSegmentSources fills it and refuses the
  // segment if any of its streams is still -1 afterwards.
  copy.source_index = -1;
  copy.stream = model.stream;
  // The encoder context is borrowed from the first segment's stream, so every segment encodes
  // through the same codec state as its model.
  copy.enc_ctx.Borrow(model.enc_ctx);
  copy.encoding_needed = model.encoding_needed;
  copy.sync_opts = model.sync_opts;
  copy.first_pts = model.first_pts;
  // Each filter of the model gets a new record that points at the same filter and borrows its
  // context, keeping the model's filter order.
  for (const TBitstreamFilter& bsf : model.bitstream_filters) {
    TBitstreamFilter& shared = copy.bitstream_filters.emplace_back();
    shared.filter = bsf.filter;
    shared.ctx.Borrow(bsf.ctx);
  }
  copy.encoder = model.encoder;
  copy.max_frames = model.max_frames;
  copy.frame_rate = model.frame_rate;
  copy.force_fps = model.force_fps;
  copy.top_field_first = model.top_field_first;
  copy.frame_aspect_ratio = model.frame_aspect_ratio;
  copy.forced_kf_pts = model.forced_kf_pts;
  copy.forced_kf_index = model.forced_kf_index;
  copy.forced_keyframes = model.forced_keyframes;
  copy.audio_channels_map = model.audio_channels_map;
  copy.audio_channels_mapped = model.audio_channels_mapped;
  copy.logfile_prefix = model.logfile_prefix;
  copy.avfilter = model.avfilter;
  copy.sws_flags = model.sws_flags;
  copy.swr_filter_type = model.swr_filter_type;
  copy.swr_dither_method = model.swr_dither_method;
  copy.swr_dither_scale = model.swr_dither_scale;
  copy.finished = model.finished;
  copy.stream_copy = model.stream_copy;
  copy.attachment_filename = model.attachment_filename;
  copy.copy_initial_nonkeyframes = model.copy_initial_nonkeyframes;
  copy.copy_prior_start = model.copy_prior_start;
  copy.keep_pix_fmt = model.keep_pix_fmt;
  copy.saved_codec_id = model.saved_codec_id;
  copy.saved_max_b_frames = model.saved_max_b_frames;
  copy.last_pts = model.last_pts;
  copy.last_dts = model.last_dts;
  copy.opts_owned = model.opts_owned;
  copy.ctx_prepared = model.ctx_prepared;
}

}  // namespace

// The first output is complete by now, and its stream count becomes the number of streams every
// later segment must have. Input 0 feeds the first output, and each input from 1 on adds one
// segment.
TOptResult TCustomFFmpegOpt::PrepareJoin(TOptContext& ctx) {
  FJoinStreamCount = static_cast<int32_t>(FOutputFiles.at(0)->format_ctx->nb_streams);
  for (size_t k = 1; k < FInputFiles.size(); ++k) {
    TOptResult added = AddJoinSegment(ctx, static_cast<int>(k));
    if (!added.Failed()) continue;
    // Nothing of the joined output stays; the borrowing segments go before
    // the first one, which owns the container and removes its empty file.
    while (!FOutputFiles.empty()) {
      ReleaseOutputFile(*FOutputFiles.back());
      FOutputFiles.pop_back();
    }
    DropOutputStreams(0);
    FJoin = false;
    FJoinStreamCount = 0;
    return added;
  }
  // Worked example: cut lengths 10, 20 and -1 give a total of 30 from the first two inputs. If no
  // input has a length of 0 or more, the total is -1.
  int64_t total = 0;
  bool known = false;
  // Each input counts with the piece of it that is converted.
  for (const auto& file : FInputFiles)
    if (file->cut_length >= 0) {
      total += file->cut_length;
      known = true;
    }
  FTotalDuration = known ? total : -1;
  return 0;
}

TOptResult TCustomFFmpegOpt::AddJoinSegment(TOptContext& ctx, int inputFileIndex) {
  // This is the index of the first stream this segment adds. TakeSegmentSources only searches from
  // there, so it never refills earlier segments' streams.
  const size_t first = FOutputStreams.size();
  const int32_t fileIndex = static_cast<int32_t>(FOutputFiles.size());
  AddSegmentStreams(fileIndex);
  if (TOptResult taken = TakeSegmentSources(ctx, inputFileIndex, first); taken.Failed()) return taken;
  AddSegmentRecord();
  // On success the result carries the new segment's output file index; PrepareJoin only checks
  // whether the call failed.
  return fileIndex;
}

void TCustomFFmpegOpt::AddSegmentStreams(int32_t fileIndex) {
  // The model is always one of the first FJoinStreamCount records, the first segment's streams, so
  // every segment mirrors the first however many segments came before it.
  for (size_t i = 0; i < static_cast<size_t>(FJoinStreamCount); ++i) {
    TOutputStream& copy = NewRecord(FOutputStreams);
    const TOutputStream& model = *FOutputStreams[i];
    CopySegmentStream(copy, model, fileIndex);
    // A failed dictionary copy raises a task error instead of returning a failed result.
    if (const int ret = CopyDictionary(copy.encoder_opts, model.encoder_opts.get()); ret < 0)
      RaiseTaskError(ErrorText(ret));
  }
}

TOptResult TCustomFFmpegOpt::TakeSegmentSources(TOptContext& ctx, int inputFileIndex, size_t first) {
  // Each input stream taken fills the first new stream of its kind still
  // without source.
  auto fill = [&](int source, TInputStream* sync) {
    // A taken input stream is also set to not discard, so its packets are read. If no stream of
    // its type is still free in this segment, the input stream is left as it was.
    TInputStream& ist = *FInputStreams[static_cast<size_t>(source)];
    const AVMediaType type = ist.stream->codecpar->codec_type;
    for (size_t i = first; i < FOutputStreams.size(); ++i) {
      TOutputStream& ost = *FOutputStreams[i];
      if (ost.source_index >= 0 || ost.stream->codecpar->codec_type != type) continue;
      ost.source_index = source;
      ost.sync_stream = sync;
      ist.discard = 0;
      ist.stream->discard = AVDISCARD_NONE;
      return;
    }
  };

  const TInputFile& input = *FInputFiles.at(static_cast<size_t>(inputFileIndex));
  // With explicit maps, only this input's enabled, non-label maps apply. Types turned off by the
  // video, audio, subtitle or data disable switches are skipped.
  if (!ctx.stream_maps.empty()) {
    for (const TStreamMap& map : ctx.stream_maps) {
      if (map.disabled || !map.linklabel.empty() || map.file_index != inputFileIndex) continue;
      const int source = input.first_stream + map.stream_index;
      const AVMediaType type = FInputStreams[static_cast<size_t>(source)]->stream->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && ctx.video_disable) || (type == AVMEDIA_TYPE_AUDIO && ctx.audio_disable) ||
          (type == AVMEDIA_TYPE_SUBTITLE && ctx.subtitle_disable) || (type == AVMEDIA_TYPE_DATA && ctx.data_disable))
        continue;
      switch (type) {
        case AVMEDIA_TYPE_VIDEO:
        case AVMEDIA_TYPE_AUDIO:
        case AVMEDIA_TYPE_SUBTITLE:
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
          break;
        default:
          // An input stream of any other media type makes the whole segment fail.
          return {-1, StrFormat("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index)};
      }
      // The sync stream is looked up with at(), so a sync file or stream index out of range
      // throws.
      const TInputFile& syncFile = *FInputFiles.at(static_cast<size_t>(map.sync_file_index));
      fill(source, FInputStreams.at(static_cast<size_t>(syncFile.first_stream + map.sync_stream_index)).get());
    }
  } else {
    // Without maps, the choice follows the first output's container: best video, best audio, and a
    // subtitle only if the format names a default subtitle codec.
    AVFormatContext* oc = FOutputFiles.at(0)->format_ctx.get();
    if (const int source = BestVideoSource(oc, inputFileIndex); source >= 0)
      fill(source, FInputStreams[static_cast<size_t>(source)].get());
    if (const int source = BestAudioSource(inputFileIndex); source >= 0)
      fill(source, FInputStreams[static_cast<size_t>(source)].get());
    if (oc->oformat->subtitle_codec != AV_CODEC_ID_NONE)
      if (const int source = FirstSubtitleSource(inputFileIndex); source >= 0)
        fill(source, FInputStreams[static_cast<size_t>(source)].get());
  }

  // Every stream of the segment must have a source. An input with fewer streams of some type than
  // the first input cannot be joined.
  for (size_t i = first; i < FOutputStreams.size(); ++i)
    if (FOutputStreams[i]->source_index < 0) return {-1, "Cannot join files with diffrent steams state"};
  return 0;
}

void TCustomFFmpegOpt::AddSegmentRecord() {
  TOutputFile& segment = NewRecord(FOutputFiles);
  const TOutputFile& model = *FOutputFiles.front();
  // Borrowing the first output's container makes every segment mux into the same file.
  segment.format_ctx.Borrow(model.format_ctx);
  if (const int ret = CopyDictionary(segment.muxer_opts, model.muxer_opts.get()); ret < 0)
    RaiseTaskError(ErrorText(ret));
  // The segment's streams are the last FJoinStreamCount records. For example, 6 stream records
  // with 2 per segment give a first_stream of 4.
  segment.first_stream = static_cast<int32_t>(FOutputStreams.size()) - FJoinStreamCount;
  segment.recording_time = model.recording_time;
  segment.start_time = model.start_time;
  segment.limit_filesize = model.limit_filesize;
  segment.shortest = model.shortest;
}
