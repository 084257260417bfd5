// The filter graphs between decoded input streams and encoders: simple
// graphs of one output stream's filter text, complex graphs of
// "filter_complex" texts, their source filters with the streams' frame
// parameters, and their sinks with the conversions the encoders need.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

// The name a graph input or output is known by in messages: its filter's
// name, and the pad's when the filter has more than one on that side.
std::string PadName(const AVFilterInOut* pad, bool input) {
  // Messages name a graph end by its filter alone when that filter has one pad on the pad's side;
  // with two or more it becomes "<filter>:<pad name>". An unnamed filter or pad contributes an
  // empty string.
  const AVFilterContext* filter = pad->filter_ctx;
  std::string name = filter->name ? filter->name : "";
  const unsigned pads = input ? filter->nb_inputs : filter->nb_outputs;
  if (pads > 1) {
    const char* padName = lav::avfilter_pad_get_name(input ? filter->input_pads : filter->output_pads, pad->pad_idx);
    name += ":";
    name += padName ? padName : "";
  }
  return name;
}

// The media type comes from the pad that the open end points at, looked up in the filter's input
// or output pad list depending on the side.
AVMediaType PadType(const AVFilterInOut* pad, bool input) {
  const AVFilterContext* filter = pad->filter_ctx;
  return lav::avfilter_pad_get_type(input ? filter->input_pads : filter->output_pads, pad->pad_idx);
}

// Returns AVERROR_FILTER_NOT_FOUND when no filter has that type name. Empty args are passed as
// nullptr, so the filter keeps its defaults.
int CreateFilter(AVFilterContext** filter, const char* type, const std::string& name, const std::string& args,
                 AVFilterGraph* graph) {
  const AVFilter* definition = lav::avfilter_get_by_name(type);
  if (!definition) return AVERROR_FILTER_NOT_FOUND;
  return lav::avfilter_graph_create_filter(filter, definition, name.c_str(), args.empty() ? nullptr : args.c_str(),
                                           nullptr, graph);
}

// The file's own picture filters with the time they count in: the
// pictures are moved back to the file's time (its stored timestamps less its
// start) for them, and forward again after them. Counted in the stream's
// time base, as the buffer source hands the pictures on, so that the way
// there and back is exact.
std::string InputPictureChain(const TInputFile& file, const TInputStream& ist) {
  // With no picture filters, or a stream that is not video, the chain is empty, so prepending it
  // leaves the description unchanged.
  if (file.picture_filters.empty() || ist.stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return std::string();
  // This is the same time base that ConfigureInputVideoFilter gives the buffer source: the inverse
  // of a forced rate, otherwise the stream's own. This keeps the shift in the units the pictures
  // arrive in.
  const AVRational timeBase = ist.framerate.num != 0 ? av_inv_q(ist.framerate) : ist.stream->time_base;
  // An unknown start time counts as zero.
  const int64_t start = file.format_ctx->start_time == AV_NOPTS_VALUE ? 0 : file.format_ctx->start_time;
  // Example: ts_offset 0, start 1,000,000 µs and time base 1/90000 give shift 90000. The chain
  // becomes "setpts=PTS-90000,<filters>,setpts=PTS+90000,". The trailing comma joins it to the
  // description that follows.
  const int64_t shift = lav::av_rescale_q(file.ts_offset + start, AV_TIME_BASE_Q, timeBase);
  return StrFormat("setpts=PTS%+" PRId64 ",%s,setpts=PTS%+" PRId64 ",", -shift, file.picture_filters.c_str(), shift);
}

}  // namespace

// Matches by address, so only the same TInputStream object counts.
bool TCustomFFmpegOpt::InputStreamInGraph(const TFilterGraph& graph, const TInputStream& ist) {
  for (const auto& input : graph.inputs)
    if (input->ist == &ist) return true;
  return false;
}

// Returns 0 when the graph has no native filter set or the set is empty; otherwise returns what
// Poll reports.
int TCustomFFmpegOpt::PollNativeFilters(TFilterGraph& graph) {
  return graph.natives && !graph.natives->Empty() ? graph.natives->Poll() : 0;
}

// Builds a graph record with one input and one output and links each to its stream both ways. The
// empty graph_desc marks it simple, and the null library graph makes the later
// ConfigureFilterGraph call its first configuration.
TFilterGraph& TCustomFFmpegOpt::CreateSimpleFilterGraph(TInputStream& ist, TOutputStream& ost) {
  TFilterGraph& graph = NewRecord(FFilterGraphs);
  // The index is the record's position in FFilterGraphs and appears in the names of the graph's
  // filters.
  graph.index = static_cast<int32_t>(FFilterGraphs.size()) - 1;
  try {
    TOutputFilter& output = *graph.outputs.emplace_back(std::make_unique<TOutputFilter>());
    output.ost = &ost;
    output.graph = &graph;
    TInputFilter& input = *graph.inputs.emplace_back(std::make_unique<TInputFilter>());
    input.ist = &ist;
    input.graph = &graph;
    // Stores a raw pointer to the filter owned through graph.inputs; the unique_ptr's target does
    // not move when the vector grows.
    ist.filters.push_back(&input);
    ost.filter = &output;
  } catch (const std::bad_alloc&) {
    // An allocation failure while building the records becomes a task error.
    RaiseTaskError("av_mallocz() failed");
  }
  return graph;
}

// Only complex graphs (non-empty graph_desc) not yet parsed are configured here. The first failing
// graph stops the loop and its code is returned.
int TCustomFFmpegOpt::ConfigureComplexFilterGraphs() {
  for (const auto& graph : FFilterGraphs)
    if (!graph->graph && !graph->graph_desc.empty())
      if (const int ret = ConfigureFilterGraph(*graph); ret < 0) return ret;
  return 0;
}

// Called once to parse a graph and again to finish or rebuild it. "first" tells which case
// applies, and for complex graphs it decides whether outputs are configured or only collected.
int TCustomFFmpegOpt::ConfigureFilterGraph(TFilterGraph& graph) {
  const bool first = !graph.graph;
  const bool simple = graph.graph_desc.empty();
  // A simple graph must have exactly one output record that is bound to an output stream.
  if (simple && (graph.outputs.size() != 1 || !graph.outputs[0]->ost)) return AVERROR(EINVAL);
  std::string description = simple ? graph.outputs[0]->ost->avfilter : graph.graph_desc;
  // Only a simple graph with a single input gets its file's picture chain, placed in front of the
  // stream's filter text.
  if (simple && graph.inputs.size() == 1) {
    const TInputStream& ist = *graph.inputs[0]->ist;
    description = InputPictureChain(*FInputFiles.at(static_cast<size_t>(ist.file_index)), ist) + description;
  }

  // Any previous library graph is freed before a new one is allocated. A fresh native set is
  // created too, because Bind ties a set to one graph.
  graph.graph.reset();
  graph.natives = std::make_unique<TNativeFilterSet>();
  graph.graph.reset(lav::avfilter_graph_alloc());
  if (!graph.graph) return AVERROR(ENOMEM);
  AVFilterGraph* g = graph.graph.get();

  int ret = 0;
  if (simple) {
    const TOutputStream& ost = *graph.outputs[0]->ost;
    // Only the low 32 bits of the scaler flags are passed, written in hex.
    ret = lav::av_opt_set(g, "scale_sws_opts",
                          StrFormat("flags=0x%X", static_cast<unsigned>(ost.sws_flags & 0xFFFFFFFF)).c_str(), 0);
    if (ret < 0) return ret;
    std::string resampler;
    // Only non-default resampler settings are written, each ending in ":", and the last colon is
    // then dropped. Example: only a dither scale of 0.5 gives "dither_scale=0.500000". With all
    // defaults, an empty string is set.
    if (ost.swr_filter_type != SWR_FILTER_TYPE_KAISER)
      resampler += StrFormat("filter_type=%d:", static_cast<int>(ost.swr_filter_type));
    if (ost.swr_dither_method != SWR_DITHER_NONE)
      resampler += StrFormat("dither_method=%d:", static_cast<int>(ost.swr_dither_method));
    if (ost.swr_dither_scale != 1.0) resampler += StrFormat("dither_scale=%f:", ost.swr_dither_scale);
    if (!resampler.empty()) resampler.pop_back();
    if ((ret = lav::av_opt_set(g, "aresample_swr_opts", resampler.c_str(), 0)) < 0) return ret;
  }

  // The program's colour filters become built-in ones before the library
  // reads the text.
  std::string expanded;
  if ((ret = graph.natives->Expand(description, expanded)) < 0) return ret;
  AVFilterInOut* rawInputs = nullptr;
  AVFilterInOut* rawOutputs = nullptr;
  // The open inputs and outputs are wrapped in owning pointers before ret is checked, so they are
  // freed on every return path.
  ret = lav::avfilter_graph_parse2(g, expanded.c_str(), &rawInputs, &rawOutputs);
  AVFilterInOutPtr inputs(rawInputs);
  AVFilterInOutPtr outputs(rawOutputs);
  if (ret < 0) return ret;

  // A simple graph's text must leave exactly one open input and one open output, which are bound
  // to its single stream pair.
  if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Simple filtergraph \"%s\" does not have exactly one input and output.\n",
                description.c_str());
    return AVERROR(EINVAL);
  }

  // Only the first parse of a complex graph creates the input records. Later parses reuse
  // graph.inputs and pair them with the open inputs in the same order.
  if (!simple && first)
    for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next) InitInputFilter(graph, cur);

  size_t i = 0;
  // The i-th open input is configured against graph.inputs[i]. More open inputs than records
  // yields EINVAL.
  for (AVFilterInOut* cur = inputs.get(); cur; cur = cur->next, ++i) {
    if (i >= graph.inputs.size()) return AVERROR(EINVAL);
    if ((ret = ConfigureInputFilter(graph, *graph.inputs[i], cur)) < 0) return ret;
  }

  // Simple graphs, and complex graphs parsed again after their outputs were bound to streams,
  // configure every output and then finish the graph.
  if (simple || !first) {
    i = 0;
    for (AVFilterInOut* cur = outputs.get(); cur; cur = cur->next, ++i) {
      if (i >= graph.outputs.size() || !graph.outputs[i]->ost) return AVERROR(EINVAL);
      if ((ret = ConfigureOutputFilter(graph, *graph.outputs[i], cur)) < 0) return ret;
    }
    return FinishFilterGraph(graph);
  }

  // Parsed the first time: the open outputs wait for the output streams
  // that "-map" (or the first output, for unlabelled ones) connects.
  while (outputs) {
    // Each open output is cut off the list as a one-element list. The next pointer is saved in
    // outputs before it is cleared, and each pad gets its own output record in parse order.
    AVFilterInOutPtr pad(outputs.release());
    outputs.reset(pad->next);
    pad->next = nullptr;
    TOutputFilter& output = NewRecord(graph.outputs);
    output.graph = &graph;
    output.out_tmp = std::move(pad);
  }
  // The complex graph stays parsed but unconfigured. A later call, once every output record has an
  // ost, takes the configuring branch.
  return 0;
}

// Rebuilds the simple graphs fed by this file's video streams. The chain reads the file's
// ts_offset and start_time when the graph is configured, so rebuilding applies their current
// values.
void TCustomFFmpegOpt::RetimeInputPictureFilters(const TInputFile& file) {
  if (file.picture_filters.empty()) return;
  for (const auto& graph : FFilterGraphs) {
    // Skips graphs not yet configured, complex graphs, and graphs with more than one input.
    if (!graph->graph || !graph->graph_desc.empty() || graph->inputs.size() != 1) continue;
    // Only the pictures pass the file's filters; a sound graph configured
    // again would forget the frame size its encoder asked of it.
    const TInputStream& ist = *graph->inputs[0]->ist;
    if (FInputFiles.at(static_cast<size_t>(ist.file_index)).get() != &file || InputPictureChain(file, ist).empty())
      continue;
    // A failed rebuild is fatal to the task.
    if (ConfigureFilterGraph(*graph) < 0) RaiseTaskError("Error reinitializing filters!");
  }
}

// The native filters are bound only after avfilter_graph_config has succeeded on the whole graph.
int TCustomFFmpegOpt::FinishFilterGraph(TFilterGraph& graph) {
  if (!graph.graph) return AVERROR(EINVAL);
  int ret = lav::avfilter_graph_config(graph.graph.get(), nullptr);
  if (ret < 0) return ret;
  if (graph.natives && (ret = graph.natives->Bind(graph.graph.get())) < 0) return ret;
  return 0;
}

// Binds one open input of a complex graph to an input stream. Only video and audio pads are
// accepted. A labelled pad names its stream; an unlabelled one takes the first stream of its type
// that is still discarded.
void TCustomFFmpegOpt::InitInputFilter(TFilterGraph& graph, AVFilterInOut* in) {
  const AVMediaType type = PadType(in, true);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    RaiseTaskError("Only video and audio filters supported currently.");

  TInputStream* ist = nullptr;
  if (in->name && *in->name) {
    // "[file:specifier]": the first stream of that input of the pad's kind
    // (subtitles count as video: they are drawn on a canvas).
    const char* rest = nullptr;
    // Example: label "1:a" gives fileIndex 1, rest ":a" and specifier "a". A negative result or an
    // index past the last file is an error.
    const int fileIndex = LeadingNumber(in->name, &rest);
    if (fileIndex < 0 || fileIndex >= static_cast<int>(FInputFiles.size()))
      RaiseTaskErrorFmt("Invalid file index %d in filtergraph description %s.", fileIndex, graph.graph_desc.c_str());
    const char* specifier = *rest == ':' ? rest + 1 : rest;
    const TInputFile& file = *FInputFiles[static_cast<size_t>(fileIndex)];
    AVFormatContext* ic = file.format_ctx.get();
    // The loop ends at the first stream that matches, in stream order.
    for (int i = 0; i < file.stream_count && !ist; ++i) {
      const AVMediaType streamType = ic->streams[i]->codecpar->codec_type;
      if (streamType != type && !(streamType == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO)) continue;
      if (lav::avformat_match_stream_specifier(ic, ic->streams[i], specifier) == 1)
        ist = FInputStreams[static_cast<size_t>(file.first_stream + i)].get();
    }
    if (!ist)
      RaiseTaskErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", specifier,
                        graph.graph_desc.c_str());
  } else {
    // Without a label: the first stream of that kind nothing uses yet.
    for (const auto& candidate : FInputStreams)
      if (candidate->stream->codecpar->codec_type == type && candidate->discard) {
        ist = candidate.get();
        break;
      }
    if (!ist)
      RaiseTaskErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s", in->pad_idx,
                        in->filter_ctx->name);
  }

  // The stream is marked used and, through decoding_needed, gets one more consumer. Its demuxer
  // discard is also cleared so its packets are read.
  ist->discard = 0;
  ++ist->decoding_needed;
  ist->stream->discard = AVDISCARD_NONE;
  TInputFilter& input = NewRecord(graph.inputs);
  input.ist = ist;
  input.graph = &graph;
  ist->filters.push_back(&input);
}

// The pad's name is recorded first, then the pad's type chooses the video or audio source setup.
int TCustomFFmpegOpt::ConfigureInputFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in) {
  ifilter.name = PadName(in, true);
  switch (PadType(in, true)) {
    case AVMEDIA_TYPE_VIDEO: return ConfigureInputVideoFilter(graph, ifilter, in);
    case AVMEDIA_TYPE_AUDIO: return ConfigureInputAudioFilter(graph, ifilter, in);
    default: RaiseTaskError("Never occur");
  }
}

int TCustomFFmpegOpt::ConfigureInputVideoFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in) {
  TInputStream& ist = *ifilter.ist;
  AVStream* st = ist.stream;
  AVCodecContext* dec = ist.dec_ctx.get();
  if (!dec) return AVERROR(EINVAL);
  // With a forced rate, e.g. 25/1, the time base becomes 1/25, and the setpts below gives frame N
  // the timestamp N.
  const bool forced = ist.framerate.num != 0;
  const AVRational timeBase = forced ? av_inv_q(ist.framerate) : st->time_base;
  AVRational rate = forced ? ist.framerate : st->r_frame_rate;

  // A decoder of several ticks a picture (fields) whose own rate is well
  // below the stream's guess, which the average rate does not back: the
  // decoder knows better. Only an opened decoder says how many ticks it
  // counts, so a first configuration keeps the stream's rate.
  if (!forced && dec->ticks_per_frame > 1) {
    // Example: decoder time base 1/50 with 2 ticks gives codecRate 50/2 = 25. If r_frame_rate is
    // 50 and avg_frame_rate is 25, then 25 < 35 and |1 − 25/50| = 0.5 > 0.1, so 25 is used.
    AVRational codecRate = av_inv_q(dec->time_base);
    codecRate.den *= dec->ticks_per_frame;
    if (codecRate.num > 0 && codecRate.den > 0 && av_q2d(codecRate) < av_q2d(rate) * 0.7 &&
        std::fabs(1.0 - av_q2d(st->avg_frame_rate) / av_q2d(rate)) > 0.1)
      rate = codecRate;
  }

  int ret = 0;
  // Subtitle streams need their canvas size and format set first, because the source arguments
  // below read resample_width, resample_height and resample_pix_fmt.
  if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && (ret = PrepareSub2Video(ist)) < 0) return ret;

  // The stream's aspect ratio wins over the decoder's. A zero denominator becomes 0/1, meaning
  // unknown.
  AVRational aspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : dec->sample_aspect_ratio;
  if (!aspect.den) aspect = AVRational{0, 1};

  // The buffer source no longer converts by itself, so it takes no scaler
  // flags: conversions are the graph's scale filters.
  std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist.resample_width,
                               ist.resample_height, ist.resample_pix_fmt, timeBase.num, timeBase.den, aspect.num,
                               aspect.den);
  // The frame rate is only passed when both its parts are non-zero.
  if (rate.num && rate.den) args += StrFormat(":frame_rate=%d/%d", rate.num, rate.den);

  const std::string name = StrFormat("graph %d input from stream %d:%d", graph.index, ist.file_index, st->index);
  if ((ret = CreateFilter(&ifilter.filter, "buffer", name, args, graph.graph.get())) < 0) return ret;

  AVFilterContext* last = ifilter.filter;
  if (forced) {
    // Frames get consecutive timestamps in the forced rate's time base.
    AVFilterContext* setpts = nullptr;
    const std::string setptsName = StrFormat("force CFR for input from stream %d:%d", ist.file_index, st->index);
    if ((ret = CreateFilter(&setpts, "setpts", setptsName, "N", graph.graph.get())) < 0) return ret;
    if ((ret = lav::avfilter_link(last, 0, setpts, 0)) < 0) return ret;
    last = setpts;
  }
  // The source, or the setpts after it, feeds the graph's open input pad.
  return lav::avfilter_link(last, 0, in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

int TCustomFFmpegOpt::ConfigureInputAudioFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in) {
  TInputStream& ist = *ifilter.ist;
  AVStream* st = ist.stream;
  const AVCodecContext* dec = ist.dec_ctx.get();
  if (!dec) return AVERROR(EINVAL);
  AVFilterGraph* g = graph.graph.get();

  // The audio time base is one sample, e.g. 1/48000 at 48 kHz. A format without a name is passed
  // as "none".
  const char* sampleFormat = lav::av_get_sample_fmt_name(dec->sample_fmt);
  std::string args = StrFormat("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate, dec->sample_rate,
                               sampleFormat ? sampleFormat : "none");
  // A layout of unknown channel order only has its count.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    args += StrFormat(":channel_layout=0x%llx", static_cast<unsigned long long>(dec->ch_layout.u.mask));
  else if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    args += StrFormat(":channels=%d", dec->ch_layout.nb_channels);
  else
    args += ":channel_layout=" + ChannelLayoutText(dec->ch_layout);

  const std::string name = StrFormat("graph %d input from stream %d:%d", graph.index, ist.file_index, st->index);
  int ret = CreateFilter(&ifilter.filter, "abuffer", name, args, g);
  if (ret < 0) return ret;

  // Task-wide sound options become filters in front of the graph's input:
  // source, volume, aresample, graph.
  AVFilterContext* firstFilter = in->filter_ctx;
  unsigned firstPad = static_cast<unsigned>(in->pad_idx);
  auto insert = [&](const char* type, const char* option, const std::string& filterArgs) {
    GlobalLogger().LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", option, type,
                          filterArgs.c_str());
    const std::string filterName =
        StrFormat("graph %d %s for input stream %d:%d", graph.index, type, ist.file_index, st->index);
    AVFilterContext* filter = nullptr;
    int code = CreateFilter(&filter, type, filterName, filterArgs, g);
    if (code >= 0) code = lav::avfilter_link(filter, 0, firstFilter, firstPad);
    if (code < 0) return code;
    firstFilter = filter;
    firstPad = 0;
    return 0;
  };
  // aresample is added only for a positive sync method. min_hard_comp is added only when the drift
  // threshold differs from 0.1.
  if (OptionValues().AudioSyncMethod > 0) {
    std::string resampleArgs = StrFormat("async=%d", OptionValues().AudioSyncMethod);
    if (OptionValues().AudioDriftThreshold != 0.1f)
      resampleArgs += StrFormat(":min_hard_comp=%f", static_cast<double>(OptionValues().AudioDriftThreshold));
    if ((ret = insert("aresample", "-async", resampleArgs)) < 0) return ret;
  }
  if (OptionValues().AudioVolume != 256) {
    lav::av_log(nullptr, AV_LOG_WARNING, "-vol has been deprecated. Use the volume audio filter instead.\n");
    // 256 is unity gain, so e.g. 512 becomes a volume factor of "2.000000".
    if ((ret = insert("volume", "-vol", StrFormat("%f", OptionValues().AudioVolume / 256.0))) < 0) return ret;
  }
  // Finally the abuffer source feeds the head of the chain, or the graph itself when nothing was
  // inserted.
  return lav::avfilter_link(ifilter.filter, 0, firstFilter, firstPad);
}

// Gives a subtitle stream a blank picture canvas. Its size comes from the decoder, else from the
// largest video dimensions in the same file, each dimension taken separately.
int TCustomFFmpegOpt::PrepareSub2Video(TInputStream& ist) {
  AVCodecContext* dec = ist.dec_ctx.get();
  if (!dec) return AVERROR(EINVAL);
  int width = dec->width;
  int height = dec->height;
  if (!(width && height)) {
    // The size of the video the subtitles belong to, or a PAL picture.
    const TInputFile& file = *FInputFiles.at(static_cast<size_t>(ist.file_index));
    for (int i = 0; i < file.stream_count; ++i) {
      const AVCodecParameters* par = file.format_ctx->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      width = std::max(width, par->width);
      height = std::max(height, par->height);
    }
    if (!(width && height)) {
      // When either dimension is still zero, both are raised to at least 720×576. Example: 640×0
      // becomes 720×576.
      width = std::max(width, 720);
      height = std::max(height, 576);
    }
    lav::av_log(nullptr, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", width, height);
  }
  // The size is written to the canvas record, the decoder and the resample fields, which the
  // buffer source reads.
  ist.sub2video.w = dec->width = ist.resample_width = width;
  ist.sub2video.h = dec->height = ist.resample_height = height;
  // Subtitle pictures come in palettes that need not agree with each other:
  // the canvas is true colour with alpha.
  dec->pix_fmt = AV_PIX_FMT_RGB32;
  ist.resample_pix_fmt = AV_PIX_FMT_RGB32;

  AVFramePtr canvas(lav::av_frame_alloc());
  if (!canvas) return AVERROR(ENOMEM);
  canvas->format = AV_PIX_FMT_RGB32;
  canvas->width = width;
  canvas->height = height;
  // Rows are cleared one by one, 4 bytes a pixel, because linesize can exceed the visible width.
  // Zero bytes give a fully transparent canvas.
  if (lav::av_frame_get_buffer(canvas.get(), 32) < 0) return AVERROR(ENOMEM);
  for (int y = 0; y < height; ++y)
    std::memset(canvas->data[0] + static_cast<ptrdiff_t>(y) * canvas->linesize[0], 0, static_cast<size_t>(width) * 4);
  // The input stream owns the canvas from here on.
  ist.sub2video.frame = std::move(canvas);
  return 0;
}

// The pad's name is recorded first, then the pad's type chooses the video or audio sink setup.
int TCustomFFmpegOpt::ConfigureOutputFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out) {
  ofilter.name = PadName(out, false);
  switch (PadType(out, false)) {
    case AVMEDIA_TYPE_VIDEO: return ConfigureOutputVideoFilter(graph, ofilter, out);
    case AVMEDIA_TYPE_AUDIO: return ConfigureOutputAudioFilter(graph, ofilter, out);
    default: RaiseTaskError("Never occur");
  }
}

// Builds the chain from the graph's open output to a buffersink: an optional scale, then an
// optional format filter, then the sink.
int TCustomFFmpegOpt::ConfigureOutputVideoFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out) {
  const TOutputStream& ost = *ofilter.ost;
  const AVCodecContext* enc = ost.enc_ctx.get();
  AVFilterGraph* g = graph.graph.get();
  int ret = CreateFilter(&ofilter.filter, "buffersink", StrFormat("output stream %d:%d", ost.file_index, ost.index),
                         "", g);
  if (ret < 0) return ret;

  AVFilterContext* last = out->filter_ctx;
  unsigned pad = static_cast<unsigned>(out->pad_idx);
  // Each appended filter is linked after the current tail, so filters run in the order they are
  // appended.
  auto append = [&](const char* type, const std::string& name, const std::string& args) {
    AVFilterContext* filter = nullptr;
    int code = CreateFilter(&filter, type, name, args, g);
    if (code >= 0) code = lav::avfilter_link(last, pad, filter, 0);
    if (code < 0) return code;
    last = filter;
    pad = 0;
    return 0;
  };

  // Scaling is added when the encoder has either dimension set, using the same scaler flags as the
  // graph.
  if (enc->width || enc->height) {
    const std::string args = StrFormat("%d:%d:flags=0x%X", enc->width, enc->height,
                                       static_cast<unsigned>(ost.sws_flags & 0xFFFFFFFF));
    ret = append("scale", StrFormat("scaler for output stream %d:%d", ost.file_index, ost.index), args);
    if (ret < 0) return ret;
  }
  // For a stream that keeps its pixel format, this call also turns off the graph's automatic
  // conversion. An empty list adds no format filter.
  const std::string formats = PixelFormatList(ost, g);
  if (!formats.empty()) {
    ret = append("format", StrFormat("pixel format for output stream %d:%d", ost.file_index, ost.index), formats);
    if (ret < 0) return ret;
  }
  return lav::avfilter_link(last, pad, ofilter.filter, 0);
}

int TCustomFFmpegOpt::ConfigureOutputAudioFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out) {
  TOutputStream& ost = *ofilter.ost;
  AVCodecContext* enc = ost.enc_ctx.get();
  AVFilterGraph* g = graph.graph.get();

  // A sink that accepts every layout, also those of unknown channel order.
  const AVFilter* sinkType = lav::avfilter_get_by_name("abuffersink");
  if (!sinkType) return AVERROR_FILTER_NOT_FOUND;
  AVFilterContext* sink = lav::avfilter_graph_alloc_filter(
      g, sinkType, StrFormat("output stream %d:%d", ost.file_index, ost.index).c_str());
  if (!sink) return AVERROR(ENOMEM);
  // all_channel_counts has to be set between allocation and initialisation. That is why the sink
  // is allocated and initialised in two steps instead of through CreateFilter.
  int ret = lav::av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0) ret = lav::avfilter_init_str(sink, nullptr);
  if (ret < 0) return ret;
  ofilter.filter = sink;

  AVFilterContext* last = out->filter_ctx;
  unsigned pad = static_cast<unsigned>(out->pad_idx);
  auto append = [&](const char* type, const std::string& name, const std::string& args) {
    AVFilterContext* filter = nullptr;
    int code = CreateFilter(&filter, type, name, args, g);
    if (code >= 0) code = lav::avfilter_link(last, pad, filter, 0);
    if (code < 0) return code;
    last = filter;
    pad = 0;
    return 0;
  };

  if (ost.audio_channels_mapped > 0) {
    // Output channel i takes the mapped source channel; a muted one is
    // left out, and stays silent.
    TChannelLayout layout;
    // Example: two mapped channels with map {1, -1} give the default stereo mask, e.g.
    // "0x3|c0=c1". Channel 1 is left out and stays silent.
    lav::av_channel_layout_default(layout.ptr(), ost.audio_channels_mapped);
    std::string args = layout.get().order == AV_CHANNEL_ORDER_NATIVE
                           ? StrFormat("0x%llx", static_cast<unsigned long long>(layout.get().u.mask))
                           : StrFormat("%dc", ost.audio_channels_mapped);
    for (int i = 0; i < ost.audio_channels_mapped; ++i)
      if (ost.audio_channels_map[static_cast<size_t>(i)] != -1)
        args += StrFormat("|c%d=c%d", i, ost.audio_channels_map[static_cast<size_t>(i)]);
    GlobalLogger().LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan",
                          args.c_str());
    if ((ret = append("pan", "pan", args)) < 0) return ret;
  }

  // An encoder layout of unspecified order is replaced by the default layout for its channel
  // count. ChannelLayoutList ignores unspecified orders, so without this the encoder's own layout
  // would not be asked for.
  if (enc->ch_layout.nb_channels > 0 && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = enc->ch_layout.nb_channels;
    lav::av_channel_layout_uninit(&enc->ch_layout);
    lav::av_channel_layout_default(&enc->ch_layout, channels);
  }

  const std::string sampleFormats = SampleFormatList(ost);
  const std::string sampleRates = SampleRateList(ost);
  const std::string channelLayouts = ChannelLayoutList(ost);
  // An aformat filter is added only when at least one of the three lists is non-empty. Each
  // present list is written as a key followed by ":".
  if (!sampleFormats.empty() || !sampleRates.empty() || !channelLayouts.empty()) {
    std::string args;
    if (!sampleFormats.empty()) args += StrFormat("sample_fmts=%s:", sampleFormats.c_str());
    if (!sampleRates.empty()) args += StrFormat("sample_rates=%s:", sampleRates.c_str());
    if (!channelLayouts.empty()) args += StrFormat("channel_layouts=%s:", channelLayouts.c_str());
    ret = append("aformat", StrFormat("audio format for output stream %d:%d", ost.file_index, ost.index), args);
    if (ret < 0) return ret;
  }
  // The tail of the chain, or the graph's output pad itself, feeds the sink.
  return lav::avfilter_link(last, pad, sink, 0);
}
