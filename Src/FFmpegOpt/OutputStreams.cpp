// The output streams of an output being opened: each with its encoder (or
// as a copy) and its per-stream options, the streams fed by complex filter
// graphs, and their removal when the opening is undone.
#include <algorithm>
#include <cstring>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"

namespace {

// The header filter a copied stream needs, or nullptr. Some codecs keep
// their headers (sequence and object layer headers) as start-code units
// that are just as valid in the container's header (the source's
// extradata) as in-band before each key picture. A container without
// global headers (transport and program streams, AVI, raw streams) hands
// its readers nothing but the packets, so the source's extradata goes
// in-band; one with global headers already stores the extradata, so the
// in-band copies go. A source without extradata has its headers in-band
// only, and they stay. H.264 and HEVC are left to the muxers, which convert
// between their start-code and length-prefixed forms themselves; the
// filters here would take a length prefix for a start code. MPEG-1/2
// headers may change within a stream, so only missing ones are added.
const char* CopyHeaderFilter(const AVOutputFormat* format, const AVCodecParameters* source) {
  static const struct {
    AVCodecID Codec;
    bool Removable;
  } inBandHeaderCodecs[] = {
      {AV_CODEC_ID_MPEG4, true},
      {AV_CODEC_ID_MPEG1VIDEO, false},
      {AV_CODEC_ID_MPEG2VIDEO, false},
      {AV_CODEC_ID_CAVS, false},
  };
  if (!source || source->extradata_size <= 0) return nullptr;
  for (const auto& codec : inBandHeaderCodecs) {
    if (codec.Codec != source->codec_id) continue;
    if (!(format->flags & AVFMT_GLOBALHEADER)) return "dump_extra";
    return codec.Removable ? "remove_extra" : nullptr;
  }
  return nullptr;
}

}  // namespace

TOutputStream& TCustomFFmpegOpt::NewOutputStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex,
                                                 AVMediaType type) {
  AVStream* st = lav::avformat_new_stream(oc, nullptr);
  if (!st) RaiseTaskError("Could not alloc stream.");
  const int index = static_cast<int>(oc->nb_streams) - 1;
  if (static_cast<size_t>(index) < ctx.streamid_map.size()) st->id = ctx.streamid_map[static_cast<size_t>(index)];
  st->codecpar->codec_type = type;

  TOutputStream& ost = NewRecord(FOutputStreams);
  ost.file_index = static_cast<int32_t>(FOutputFiles.size());
  ost.index = index;
  ost.stream = st;
  ost.last_pts = AV_NOPTS_VALUE;
  ost.last_dts = AV_NOPTS_VALUE;

  ChooseEncoder(ctx, oc, ost);
  // The encoder's own defaults (generic and private); the chosen codec id
  // stays, so that the set-up of the run can still name or find the encoder.
  ost.enc_ctx.reset(AVCodecContextPtr(lav::avcodec_alloc_context3(ost.encoder)));
  if (!ost.enc_ctx) RaiseTaskError("avcodec_alloc_context3() failed");
  AVCodecContext* enc = ost.enc_ctx.get();
  enc->codec_type = type;
  enc->codec_id = st->codecpar->codec_id;
  ost.ctx_prepared = 1;

  if (ost.encoder) {
    ost.encoder_opts = FilterCodecOptions(FOptions.FileGroup().CodecOptions.get(), enc->codec_id, oc, ost.encoder, st);
    ost.opts_owned = 1;
    // The strictness decides which pixel formats the filter graph offers the
    // encoder, before the encoder is opened with its options. A value the
    // context refuses leaves the default; the opening reports it.
    if (const AVDictionaryEntry* strict = lav::av_dict_get(ost.encoder_opts.get(), "strict", nullptr, 0))
      if (lav::av_opt_set(enc, "strict", strict->value, 0) < 0)
        GlobalLogger().LogFmt(this, llVerbose, "Strictness \"%s\" is left to the opening of the encoder",
                              strict->value);
  }

  ost.max_frames = INT64_MAX;
  MatchPerStream(ctx, &TOptContext::max_frames, oc, st, ost.max_frames);
  ost.copy_prior_start = -1;
  MatchPerStream(ctx, &TOptContext::copy_prior_start, oc, st, ost.copy_prior_start);

  // Bitstream filters are named here; their contexts need the stream's
  // final parameters, which the run's set-up has.
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::bitstream_filters, oc, st, text)) {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(name.c_str());
      if (!filter) RaiseTaskErrorFmt("Unknown bitstream filter \"%s\"", name.c_str());
      ost.bitstream_filters.emplace_back().filter = filter;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (ost.stream_copy && sourceIndex >= 0) {
    // Filters the text names are the user's whole chain; without them a
    // copy gets its headers where the container's readers look for them.
    const AVCodecParameters* source = FInputStreams.at(static_cast<size_t>(sourceIndex))->stream->codecpar;
    if (const char* name = CopyHeaderFilter(oc->oformat, source)) {
      const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(name);
      if (!filter) RaiseTaskErrorFmt("Unknown bitstream filter \"%s\"", name);
      ost.bitstream_filters.emplace_back().filter = filter;
      GlobalLogger().LogFmt(this, llVerbose, "Copied stream #%d:%d goes through the bitstream filter %s",
                            static_cast<int>(FOutputFiles.size()), index, name);
    }
  }

  if (MatchPerStream(ctx, &TOptContext::codec_tags, oc, st, text)) {
    const uint32_t tag = CodecTagFromText(text);
    enc->codec_tag = tag;
    st->codecpar->codec_tag = tag;
  }

  double qscale = -1;
  MatchPerStream(ctx, &TOptContext::qscales, oc, st, qscale);
  if (qscale >= 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
  }

  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Scaler and resampler settings of the file, for the stream's graph.
  const TFileOptionGroup& group = FOptions.FileGroup();
  ost.sws_flags = FOptions.ScalerFlags();
  ost.swr_filter_type = SWR_FILTER_TYPE_KAISER;
  ost.swr_dither_method = SWR_DITHER_NONE;
  ost.swr_dither_scale = 1.0;
  int ret = 0;
  if (SwsContext* scaler = group.ScalerOptions.get()) ret = lav::av_opt_get_int(scaler, "sws_flags", 0, &ost.sws_flags);
  if (SwrContext* resampler = group.ResamplerOptions.get()) {
    if (ret >= 0) ret = lav::av_opt_get_int(resampler, "filter_type", 0, &ost.swr_filter_type);
    if (ret >= 0) ret = lav::av_opt_get_int(resampler, "dither_method", 0, &ost.swr_dither_method);
    if (ret >= 0) ret = lav::av_opt_get_double(resampler, "dither_scale", 0, &ost.swr_dither_scale);
  }
  if (ret < 0) RaiseTaskError(ErrorText("av_opt_get", ret));

  ost.source_index = sourceIndex;
  if (sourceIndex >= 0) {
    TInputStream& ist = *FInputStreams.at(static_cast<size_t>(sourceIndex));
    ost.sync_stream = &ist;
    ist.discard = 0;
    ist.stream->discard = AVDISCARD_NONE;
  }
  return ost;
}

void TCustomFFmpegOpt::ChooseEncoder(TOptContext& ctx, AVFormatContext* oc, TOutputStream& ost) {
  AVStream* st = ost.stream;
  const AVMediaType type = st->codecpar->codec_type;
  std::string name;
  if (!MatchPerStream(ctx, &TOptContext::codec_names, oc, st, name)) {
    st->codecpar->codec_id = lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost.encoder = lav::avcodec_find_encoder(st->codecpar->codec_id);
  } else if (name == "copy") {
    ost.stream_copy = 1;
  } else {
    ost.encoder = FindCodec(name, type, true);
    st->codecpar->codec_id = ost.encoder->id;
  }
}

void TCustomFFmpegOpt::ParseMatrix(const std::string& text, uint16_t* matrix) {
  const char* p = text.c_str();
  for (int i = 0;; ++i) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p || value < 1 || value > 255) RaiseTaskErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
    matrix[i] = static_cast<uint16_t>(value);
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) RaiseTaskErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
    ++p;
  }
}

TOutputStream& TCustomFFmpegOpt::NewVideoStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_VIDEO);
  AVStream* st = ost.stream;
  AVCodecContext* enc = ost.enc_ctx.get();
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::frame_rates, oc, st, text) &&
      lav::av_parse_video_rate(&ost.frame_rate, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid framerate value: %s", text.c_str());

  if (ost.stream_copy) {
    MatchPerStream(ctx, &TOptContext::copy_initial_nonkeyframes, oc, st, ost.copy_initial_nonkeyframes);
    return ost;
  }

  if (MatchPerStream(ctx, &TOptContext::frame_sizes, oc, st, text) &&
      lav::av_parse_video_size(&enc->width, &enc->height, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid frame size: %s.", text.c_str());

  if (MatchPerStream(ctx, &TOptContext::frame_aspect_ratios, oc, st, text)) {
    AVRational ratio{0, 1};
    if (lav::av_parse_ratio(&ratio, text.c_str(), 255, 0, nullptr) < 0 || ratio.num <= 0 || ratio.den <= 0)
      RaiseTaskErrorFmt("Invalid aspect ratio: %s", text.c_str());
    ost.frame_aspect_ratio = static_cast<float>(av_q2d(ratio));
  }

  enc->bits_per_raw_sample = OptionValues().BitsPerRawSample;
  if (MatchPerStream(ctx, &TOptContext::pix_fmts, oc, st, text)) {
    // "+fmt": exactly that format, with no conversion in the graph.
    if (!text.empty() && text[0] == '+') {
      ost.keep_pix_fmt = 1;
      text.erase(0, 1);
    }
    if (!text.empty() && (enc->pix_fmt = lav::av_get_pix_fmt(text.c_str())) == AV_PIX_FMT_NONE)
      RaiseTaskErrorFmt("Unknown pixel format requested: %s.", text.c_str());
  }
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  if (OptionValues().IntraOnly) enc->gop_size = 0;

  // The codec context frees both matrices and the overrides.
  if (MatchPerStream(ctx, &TOptContext::intra_matrices, oc, st, text)) {
    enc->intra_matrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
    if (!enc->intra_matrix) RaiseTaskError("Could not allocate memory for intra matrix.");
    ParseMatrix(text, enc->intra_matrix);
  }
  if (MatchPerStream(ctx, &TOptContext::inter_matrices, oc, st, text)) {
    enc->inter_matrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
    if (!enc->inter_matrix) RaiseTaskError("Could not allocate memory for inter matrix.");
    ParseMatrix(text, enc->inter_matrix);
  }

  // "start,end,q/start,end,q/...": q > 0 a fixed quantiser, else a quality
  // factor of -q percent.
  if (MatchPerStream(ctx, &TOptContext::rc_overrides, oc, st, text)) {
    const size_t groups = static_cast<size_t>(std::count(text.begin(), text.end(), '/')) + 1;
    enc->rc_override = static_cast<RcOverride*>(lav::av_calloc(groups, sizeof(RcOverride)));
    if (!enc->rc_override) RaiseTaskError("av_mallocz() failed");
    size_t start = 0;
    int count = 0;
    for (;;) {
      const size_t slash = text.find('/', start);
      int values[3] = {};
      if (ScanIntegers(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start), ",,",
                       values, 3) != 3)
        RaiseTaskError("error parsing rc_override");
      RcOverride& entry = enc->rc_override[count++];
      entry.start_frame = values[0];
      entry.end_frame = values[1];
      entry.qscale = values[2] > 0 ? values[2] : 0;
      entry.quality_factor = values[2] > 0 ? 1.0f : static_cast<float>(-values[2] / 100.0);
      enc->rc_override_count = count;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }

  enc->intra_dc_precision = OptionValues().IntraDcPrecision - 8;
  if (OptionValues().DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;

  int pass = 0;
  if (MatchPerStream(ctx, &TOptContext::pass, oc, st, pass)) {
    int ret = 0;
    if (pass & 1) {
      enc->flags |= AV_CODEC_FLAG_PASS1;
      ret = SetDictEntry(ost.encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
    }
    if ((pass & 2) && ret >= 0) {
      enc->flags |= AV_CODEC_FLAG_PASS2;
      ret = SetDictEntry(ost.encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
    }
    if (ret < 0) RaiseTaskError(ErrorText("flags", ret));
  }

  MatchPerStream(ctx, &TOptContext::passlogfiles, oc, st, ost.logfile_prefix);
  MatchPerStream(ctx, &TOptContext::forced_key_frames, oc, st, ost.forced_keyframes);
  MatchPerStream(ctx, &TOptContext::force_fps, oc, st, ost.force_fps);
  ost.top_field_first = -1;
  MatchPerStream(ctx, &TOptContext::top_field_first, oc, st, ost.top_field_first);
  ost.avfilter = "null";
  MatchPerStream(ctx, &TOptContext::filters, oc, st, ost.avfilter);
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewAudioStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_AUDIO);
  if (ost.stream_copy) return ost;
  AVStream* st = ost.stream;
  AVCodecContext* enc = ost.enc_ctx.get();

  // A count alone: the layout follows from it when the graph is built.
  int32_t channels = 0;
  if (MatchPerStream(ctx, &TOptContext::channels, oc, st, channels)) {
    lav::av_channel_layout_uninit(&enc->ch_layout);
    enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc->ch_layout.nb_channels = channels;
  }
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::sample_fmts, oc, st, text) &&
      (enc->sample_fmt = lav::av_get_sample_fmt(text.c_str())) == AV_SAMPLE_FMT_NONE)
    RaiseTaskErrorFmt("Invalid sample format \"%s\"", text.c_str());
  MatchPerStream(ctx, &TOptContext::sample_rates, oc, st, enc->sample_rate);
  ost.avfilter = "anull";
  MatchPerStream(ctx, &TOptContext::filters, oc, st, ost.avfilter);

  // The channels "map_channel" picks for this stream, in order.
  if (sourceIndex >= 0) {
    const TInputStream& ist = *FInputStreams[static_cast<size_t>(sourceIndex)];
    for (const TAudioChannelMap& map : ctx.channel_maps) {
      if (!(map.channel_idx == -1 || (map.file_idx == ist.file_index && map.stream_idx == ist.stream->index)) ||
          !(map.ofile_idx == -1 || map.ofile_idx == ost.file_index) ||
          !(map.ostream_idx == -1 || map.ostream_idx == ost.index))
        continue;
      if (ost.audio_channels_mapped < static_cast<int32_t>(ost.audio_channels_map.size()))
        ost.audio_channels_map[static_cast<size_t>(ost.audio_channels_mapped++)] = map.channel_idx;
      else
        GlobalLogger().LogFmt(this, llFatal, "Max channel mapping for output %d.%d reached", ost.file_index,
                              ost.index);
    }
  }
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewSubtitleStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_SUBTITLE);
  MatchPerStream(ctx, &TOptContext::copy_initial_nonkeyframes, oc, ost.stream, ost.copy_initial_nonkeyframes);
  std::string text;
  if (!ost.stream_copy && MatchPerStream(ctx, &TOptContext::frame_sizes, oc, ost.stream, text) &&
      lav::av_parse_video_size(&ost.enc_ctx->width, &ost.enc_ctx->height, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid frame size: %s.", text.c_str());
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewDataStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_DATA);
  if (!ost.stream_copy) RaiseTaskError("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewAttachmentStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_ATTACHMENT);
  ost.stream_copy = 1;
  return ost;
}

void TCustomFFmpegOpt::ConnectComplexOutput(TOutputFilter& ofilter, TOptContext& ctx, AVFormatContext* oc) {
  AVFilterInOut* pad = ofilter.out_tmp.get();
  TOutputStream* ost = nullptr;
  switch (lav::avfilter_pad_get_type(pad->filter_ctx->output_pads, pad->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: ost = &NewVideoStream(ctx, oc, -1); break;
    case AVMEDIA_TYPE_AUDIO: ost = &NewAudioStream(ctx, oc, -1); break;
    default: RaiseTaskError("Only video and audio filters are supported currently.");
  }
  ost->source_index = -1;
  ost->filter = &ofilter;
  ofilter.ost = ost;
  if (ost->stream_copy)
    RaiseTaskErrorFmt("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
                      "Filtering and streamcopy cannot be used together.",
                      ost->file_index, ost->index);
  if (ConfigureOutputFilter(*ofilter.graph, ofilter, pad) < 0) RaiseTaskError("Error configuring filter.");
  ofilter.out_tmp.reset();
}

void TCustomFFmpegOpt::DropOutputStreams(size_t keep) {
  if (FOutputStreams.size() <= keep) return;
  auto dropped = [&](const TOutputStream* ost) {
    for (size_t i = keep; i < FOutputStreams.size(); ++i)
      if (FOutputStreams[i].get() == ost) return true;
    return false;
  };
  for (const auto& graph : FFilterGraphs)
    for (const auto& output : graph->outputs)
      if (output->ost && dropped(output->ost)) output->ost = nullptr;
  for (size_t i = keep; i < FOutputStreams.size(); ++i) ReleaseOutputStream(*FOutputStreams[i]);
  FOutputStreams.resize(keep);
}
