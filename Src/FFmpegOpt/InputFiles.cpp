// Opening the input files of a conversion task: the per-file input options
// (forced container and decoders, demuxer parameters of raw inputs, start
// position, timestamp offset and scale, source frame rate and field order,
// attachments to dump) applied to one opened and probed container, and one
// input stream record per stream.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFUtils/PictureLimit.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// The demuxer declares the private option. Looked up in its option class,
// without an instance of the demuxer.
bool HasPrivateOption(const AVInputFormat* format, const char* name) {
  if (!format || !format->priv_class) return false;
  const AVClass* cls = format->priv_class;
  return lav::av_opt_find(static_cast<void*>(&cls), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// The value of the last pair of a per-stream list, whatever its specifier.
template <typename T>
const T* LastValue(const TSpecList<T>& list) {
  return list.empty() ? nullptr : &list.back().value;
}

// The last component of a path: a file name taken from a media file must
// not lead out of the folder it is written to.
std::string FinalPathComponent(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TForcedDecoder {
  char Letter;
  AVMediaType Type;
};
const TForcedDecoder ForcedDecoders[] = {
    {'v', AVMEDIA_TYPE_VIDEO}, {'a', AVMEDIA_TYPE_AUDIO}, {'s', AVMEDIA_TYPE_SUBTITLE}};

// A failed step of an input's opening: the reason is logged at fatal level
// where the step fails, and becomes the task's error when the opening
// returns.
TOptResult FailOpening(const TCustomFFmpegOpt& task, const std::string& text, int code) {
  GlobalLogger().Log(&task, llFatal, text);
  return {code, text};
}

}  // namespace

int TCustomFFmpegOpt::OpenInputFile(TOptContext& ctx, const std::string& optionText, const std::string& fileName,
                                    const std::string& presets) {
  const int ret = ParseOptions(ctx, optionText, "input file", presets);
  if (ret < 0) return ret;
  return TakeOpeningResult(OpenParsedInput(ctx, fileName));
}

TOptResult TCustomFFmpegOpt::OpenParsedInput(TOptContext& ctx, const std::string& fileName) {
  const AVInputFormat* format = nullptr;
  if (!ctx.format.empty()) {
    format = lav::av_find_input_format(ctx.format.c_str());
    if (!format) return FailOpening(*this, StrFormat("Unknown input format: \"%s\"", ctx.format.c_str()), AVERROR(EINVAL));
  }
  AVFormatContextPtr allocated(lav::avformat_alloc_context());
  if (!allocated) return FailOpening(*this, "avformat_alloc_context() failed", AVERROR(ENOMEM));
  SetRawInputParameters(ctx, format);
  ForceInputDecoders(ctx, allocated.get());

  // Every blocking step from here on is timed, and nothing stays timed once
  // the opening ends.
  auto reading = Deadline().ArmRead();
  TOpenedInput opened;
  if (TOptResult result = OpenInputContainer(fileName, format, std::move(allocated), opened); result.Failed())
    return result;
  AVFormatContext* ic = opened.Container.get();
  CheckConsumedOptions(FOptions.FileGroup().FormatOptions.get());
  // A decoder forced by name sets the stream's codec before the probe.
  for (unsigned i = 0; i < ic->nb_streams; ++i) ChooseDecoder(ctx, ic, ic->streams[i]);

  reading.Rearm();
  if (TOptResult result = ProbeInputStreams(ic, fileName); result.Failed()) return result;

  int64_t timestamp = ctx.start_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (ctx.start_time != 0) {
    reading.Rearm();
    if (lav::avformat_seek_file(ic, -1, INT64_MIN, timestamp, timestamp, 0) < 0)
      GlobalLogger().LogFmt(this, llWarning, "%s: could not seek to position %0.3f", fileName.c_str(),
                            static_cast<double>(timestamp) / 1000000.0);
  }

  const int fileIndex = AddInputFileRecord(ctx, opened, ToLibraryName(fileName), timestamp);
  for (const TSpecValue<std::string>& pair : ctx.dump_attachments)
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (lav::avformat_match_stream_specifier(ic, ic->streams[i], pair.specifier.c_str()) == 1)
        DumpAttachment(ic->streams[i], pair.value);
  return fileIndex;
}

void TCustomFFmpegOpt::SetRawInputParameters(const TOptContext& ctx, const AVInputFormat* format) {
  AVDictionaryPtr& formatOptions = FOptions.FileGroup().FormatOptions;
  auto setFormatOption = [&](const char* key, const std::string& value) {
    const int code = SetDictEntry(formatOptions, key, value.c_str());
    if (code < 0) RaiseTaskError(ErrorText(key, code));
  };
  if (const int32_t* rate = LastValue(ctx.sample_rates)) setFormatOption("sample_rate", std::to_string(*rate));
  if (const int32_t* channels = LastValue(ctx.channels)) {
    // Newer raw demuxers take the channels as a layout; a count alone
    // would leave them at their default of one channel.
    if (HasPrivateOption(format, "channels"))
      setFormatOption("channels", std::to_string(*channels));
    else if (HasPrivateOption(format, "ch_layout"))
      setFormatOption("ch_layout", StrFormat("%dc", *channels));
  }
  if (const std::string* rate = LastValue(ctx.frame_rates); rate && HasPrivateOption(format, "framerate"))
    setFormatOption("framerate", *rate);
  if (const std::string* size = LastValue(ctx.frame_sizes)) setFormatOption("video_size", *size);
  if (const std::string* pixFmt = LastValue(ctx.pix_fmts)) setFormatOption("pixel_format", *pixFmt);
}

void TCustomFFmpegOpt::ForceInputDecoders(const TOptContext& ctx, AVFormatContext* ic) {
  for (const TForcedDecoder& forced : ForcedDecoders) {
    std::string name;
    if (!MatchCodecNameForType(ctx, forced.Letter, name)) continue;
    const AVCodec* codec = FindCodec(name, forced.Type, false);
    switch (forced.Type) {
      case AVMEDIA_TYPE_VIDEO:
        ic->video_codec_id = codec->id;
        ic->video_codec = codec;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ic->audio_codec_id = codec->id;
        ic->audio_codec = codec;
        break;
      default:
        ic->subtitle_codec_id = codec->id;
        ic->subtitle_codec = codec;
        break;
    }
  }
}

TOptResult TCustomFFmpegOpt::OpenInputContainer(const std::string& fileName, const AVInputFormat* format,
                                                AVFormatContextPtr allocated, TOpenedInput& opened) {
  allocated->flags |= AVFMT_FLAG_NONBLOCK;
  allocated->interrupt_callback = Deadline().ReadInterrupt();
  const std::string libraryName = ToLibraryName(fileName);
  // The library's own file reading would wait on a pipe without asking
  // the interrupt callback, so neither time-out nor stop could end it.
  if (TFifoInput::IsFifo(libraryName)) {
    opened.Fifo = std::make_unique<TFifoInput>();
    const int ret = opened.Fifo->Open(libraryName, Deadline().ReadInterrupt());
    if (ret < 0) return FailOpening(*this, ErrorText(fileName, ret), ret);
    allocated->pb = opened.Fifo->Context();
  }
  AVFormatContext* raw = allocated.release();
  // Frees the context on failure; takes the options it used out of the
  // dictionary.
  const int ret =
      lav::avformat_open_input(&raw, libraryName.c_str(), format, TInOutPtr(FOptions.FileGroup().FormatOptions));
  if (ret < 0) return FailOpening(*this, ErrorText(fileName, ret), ret);
  opened.Container.reset(raw);
  return 0;
}

TOptResult TCustomFFmpegOpt::ProbeInputStreams(AVFormatContext* ic, const std::string& fileName) {
  // A size the container declares is refused before the probe decodes it.
  if (const std::string reason = OversizedPictureReason(fileName, ic, {}); !reason.empty())
    return FailOpening(*this, reason, AVERROR(EINVAL));
  // Probing options per stream known now; the probe may add streams.
  TStreamOptions probeOptions = FindStreamInfoOptions(ic, FOptions.FileGroup().CodecOptions.get());
  if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);

  const uint32_t interruptsBefore = Deadline().ReadInterruptCount();
  const TErrorLineCapture probeErrors;
  int ret = lav::avformat_find_stream_info(ic, probeOptions.Data());
  // The probe reports success also when a stop or a time-out cut it short;
  // the file then counts as not probed, as a probe that ran into a read
  // error.
  if (ret >= 0 && Deadline().ReadInterruptCount() != interruptsBefore) ret = AVERROR_EXIT;
  if (ret < 0) return FailOpening(*this, StrFormat("%s: could not find codec parameters", fileName.c_str()), ret);
  // A picture the decoder refused as too large leaves its stream without a
  // size, which would only show later as an output without video.
  if (const std::string reason = OversizedPictureReason(fileName, ic, probeErrors.Lines()); !reason.empty())
    return FailOpening(*this, reason, AVERROR(EINVAL));
  return 0;
}

int TCustomFFmpegOpt::AddInputFileRecord(TOptContext& ctx, TOpenedInput& opened, const std::string& libraryName,
                                         int64_t timestamp) {
  AVFormatContext* ic = opened.Container.get();
  // Until the file's record exists, the stream records of this file are
  // taken back again when anything fails.
  struct TStreamRollback {
    std::vector<std::unique_ptr<TInputStream>>& Streams;
    size_t Keep;
    bool Kept = false;
    ~TStreamRollback() {
      if (!Kept) Streams.resize(Keep);
    }
  } rollback{FInputStreams, FInputStreams.size()};
  AddInputStreams(ctx, ic);

  const int fileIndex = static_cast<int>(FInputFiles.size());
  lav::av_dump_format(ic, fileIndex, libraryName.c_str(), 0);

  if (ic->duration != AV_NOPTS_VALUE && ic->duration - ctx.start_time > FMaxInputDuration)
    FMaxInputDuration = ic->duration - ctx.start_time;

  TInputFile& file = NewRecord(FInputFiles);
  rollback.Kept = true;
  file.fifo = std::move(opened.Fifo);
  file.format_ctx = std::move(opened.Container);
  file.stream_count = static_cast<int32_t>(ic->nb_streams);
  file.first_stream = static_cast<int32_t>(FInputStreams.size()) - file.stream_count;
  file.rate_emu = ctx.rate_emu;
  file.ts_offset = OptionValues().CopyTs ? ctx.input_ts_offset : ctx.input_ts_offset - timestamp;
  SetInputCut(file, ctx, ic, file.ts_offset + timestamp);
  return fileIndex;
}

void TCustomFFmpegOpt::SetInputCut(TInputFile& file, const TOptContext& ctx, const AVFormatContext* ic,
                                   int64_t zero) {
  if (ctx.start_time != 0) file.cut_from = zero;
  if (ctx.recording_time != INT64_MAX) {
    file.cut_to = zero + ctx.recording_time;
    file.cut_length = ctx.recording_time;
  }
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
    const int64_t rest = std::max<int64_t>(ic->duration - ctx.start_time, 0);
    file.cut_length = file.cut_length < 0 ? rest : std::min(file.cut_length, rest);
  }
}

void TCustomFFmpegOpt::AddInputStreams(TOptContext& ctx, AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    TInputStream& ist = NewRecord(FInputStreams);
    ist.stream = st;
    ist.file_index = static_cast<int32_t>(FInputFiles.size());
    ist.discard = 1;
    // Nothing is demuxed for the stream until an output or a graph uses it.
    st->discard = AVDISCARD_ALL;

    ist.ts_scale = 1.0;
    MatchPerStream(ctx, &TOptContext::ts_scales, ic, st, ist.ts_scale);

    std::string tag;
    if (MatchPerStream(ctx, &TOptContext::codec_tags, ic, st, tag)) par->codec_tag = CodecTagFromText(tag);

    ist.decoder = ChooseDecoder(ctx, ic, st);
    ist.decoder_opts = FilterCodecOptions(FOptions.FileGroup().CodecOptions.get(), par->codec_id, ic, ist.decoder, st);
    if (const int code = LimitPictureSize(ist.decoder_opts); code < 0) RaiseTaskError(ErrorText("av_dict_set", code));

    ist.reinit_filters = -1;
    MatchPerStream(ctx, &TOptContext::reinit_filters, ic, st, ist.reinit_filters);
    ist.filter_in_rescale_delta_last = AV_NOPTS_VALUE;

    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        if (!ist.decoder) ist.decoder = lav::avcodec_find_decoder(par->codec_id);
        // Reduced-resolution decoding needs no edge emulation flag in this
        // library generation: the decoders handle the edges themselves.
        ist.resample_height = par->height;
        ist.resample_width = par->width;
        ist.resample_pix_fmt = par->format;
        std::string rate;
        if (MatchPerStream(ctx, &TOptContext::frame_rates, ic, st, rate) &&
            lav::av_parse_video_rate(&ist.framerate, rate.c_str()) < 0)
          RaiseTaskErrorFmt("Error parsing framerate %s.", rate.c_str());
        ist.top_field_first = -1;
        MatchPerStream(ctx, &TOptContext::top_field_first, ic, st, ist.top_field_first);
        break;
      }
      case AVMEDIA_TYPE_AUDIO: {
        GuessInputChannelLayout(ist);
        ist.resample_sample_fmt = par->format;
        ist.resample_sample_rate = par->sample_rate;
        ist.resample_channels = par->ch_layout.nb_channels;
        const int ret = ist.resample_ch_layout.CopyFrom(par->ch_layout);
        if (ret < 0) RaiseTaskError(ErrorText(ret));
        break;
      }
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_SUBTITLE:
        if (!ist.decoder) ist.decoder = lav::avcodec_find_decoder(par->codec_id);
        MatchPerStream(ctx, &TOptContext::fix_sub_duration, ic, st, ist.fix_sub_duration);
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        RaiseTaskError("Never occur");
    }

    // The decoder context, made last so that it carries the tag, the guessed
    // layout and the final decoder.
    ist.dec_ctx.reset(lav::avcodec_alloc_context3(ist.decoder));
    if (!ist.dec_ctx) RaiseTaskError("avcodec_alloc_context3() failed");
    const int ret = lav::avcodec_parameters_to_context(ist.dec_ctx.get(), par);
    if (ret < 0) RaiseTaskError(ErrorText("avcodec_parameters_to_context", ret));
    // Frame and subtitle timestamps are given in it.
    ist.dec_ctx->pkt_timebase = st->time_base;
  }
}

// Numbers in C notation: decimal, 0x hexadecimal, leading-zero octal.
uint32_t TCustomFFmpegOpt::CodecTagFromText(const std::string& text) {
  if (!text.empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end == '\0') return static_cast<uint32_t>(value);
  }
  uint32_t tag = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) tag |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
  return tag;
}

const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TOptContext& ctx, AVFormatContext* ic, AVStream* st) {
  std::string name;
  if (MatchPerStream(ctx, &TOptContext::codec_names, ic, st, name)) {
    const AVCodec* codec = FindCodec(name, st->codecpar->codec_type, false);
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  return lav::avcodec_find_decoder(st->codecpar->codec_id);
}

const AVCodec* TCustomFFmpegOpt::FindCodec(const std::string& name, AVMediaType type, bool encoder) {
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* codec =
      encoder ? lav::avcodec_find_encoder_by_name(name.c_str()) : lav::avcodec_find_decoder_by_name(name.c_str());
  if (!codec) {
    if (const AVCodecDescriptor* descriptor = lav::avcodec_descriptor_get_by_name(name.c_str())) {
      codec = encoder ? lav::avcodec_find_encoder(descriptor->id) : lav::avcodec_find_decoder(descriptor->id);
      if (codec)
        GlobalLogger().LogFmt(this, llVerbose, "Matched %s \"%s\" for codec \"%s\".", kind, codec->name,
                              descriptor->name);
    }
  }
  if (!codec) RaiseTaskErrorFmt("Unknown %s \"%s\"", kind, name.c_str());
  if (codec->type != type) RaiseTaskErrorFmt("Invalid %s type \"%s\"", kind, name.c_str());
  return codec;
}

bool TCustomFFmpegOpt::GuessInputChannelLayout(TInputStream& ist) {
  AVCodecParameters* par = ist.stream->codecpar;
  if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
  TChannelLayout guessed;
  lav::av_channel_layout_default(guessed.ptr(), par->ch_layout.nb_channels);
  if (guessed.get().order == AV_CHANNEL_ORDER_UNSPEC) return false;
  int ret = lav::av_channel_layout_copy(&par->ch_layout, &guessed.get());
  if (ret >= 0 && ist.dec_ctx) ret = lav::av_channel_layout_copy(&ist.dec_ctx->ch_layout, &guessed.get());
  if (ret < 0) RaiseTaskError(ErrorText(ret));
  char text[256] = "";
  if (lav::av_channel_layout_describe(&guessed.get(), text, sizeof text) < 0) text[0] = '\0';
  GlobalLogger().LogFmt(this, llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s", ist.file_index,
                        ist.stream->index, text);
  return true;
}

void TCustomFFmpegOpt::DumpAttachment(AVStream* st, const std::string& fileName) {
  const AVCodecParameters* par = st->codecpar;
  const int fileIndex = static_cast<int>(FInputFiles.size()) - 1;
  if (!par->extradata || par->extradata_size <= 0) {
    GlobalLogger().LogFmt(this, llWarning, "No extradata to dump in stream #%d:%d.", fileIndex, st->index);
    return;
  }
  std::string name = fileName;
  if (name.empty()) {
    const AVDictionaryEntry* tag = lav::av_dict_get(st->metadata, "filename", nullptr, 0);
    // Only the tag's final component: the media file, not the user, chose it.
    name = tag ? FinalPathComponent(tag->value) : std::string();
    if (name.empty() || name == "." || name == "..")
      RaiseTaskErrorFmt("No filename specified and no \"filename\" tag in stream #%d:%d.", fileIndex, st->index);
  }
  if (!AssertFileOverwrite(name)) return;

  auto writing = Deadline().ArmWrite();
  AVIOContext* raw = nullptr;
  int ret = lav::avio_open2(&raw, ToLibraryName(name).c_str(), AVIO_FLAG_WRITE, &Deadline().WriteInterrupt(), nullptr);
  if (ret < 0) {
    GlobalLogger().LogFmt(this, llError, "Could not open file %s for writing.", name.c_str());
    return;
  }
  writing.Rearm();
  lav::avio_write(raw, par->extradata, par->extradata_size);
  lav::avio_flush(raw);
  // Closing reports a write that failed on the way.
  ret = lav::avio_closep(&raw);
  if (ret < 0) GlobalLogger().LogFmt(this, llError, "%s", ErrorText(name, ret).c_str());
}

bool TCustomFFmpegOpt::AssertFileOverwrite(const std::string& fileName) {
  if (OptionValues().Overwrite && !OptionValues().NoOverwrite) return true;
  if (IsUrlName(fileName)) return true;
  if (lav::avio_check(ToLibraryName(fileName).c_str(), 0) < 0) return true;
  GlobalLogger().LogFmt(this, llWarning, "File \"%s\" already exists. Ignore.", fileName.c_str());
  return false;
}
