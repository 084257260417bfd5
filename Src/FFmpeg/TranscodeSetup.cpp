// The set-up of a conversion run: codec parameters of every output stream
// (copied from the source, or taken from the filter graph for an encoder),
// two-pass statistics, opened encoders, decoders and bitstream filters,
// written headers, and the session description of RTP outputs.
//
// Streams of this library generation carry parameters, not codec contexts:
// a copied stream gets the source's parameters with the overrides of the
// copy rules, an encoded one the parameters of its opened encoder. Both give
// the muxer their time base as a hint before the header is written; the
// muxer may replace it, so whatever converts into the stream's time base
// reads it again afterwards.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFUtils/Files.h"
#include "FFUtils/Texts.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "FFmpeg/MeasuredPass.h"
#include "FFmpeg/EncoderContext.h"
#include "FFmpeg/PassTwoFloor.h"
#include "MyUtils.h"

namespace {

// Whether the encoder opens with these options on a throwaway copy of the
// sound settings of `enc`: 0, or the library's code.
int TrySoundEncoder(const AVCodecContext* enc, const AVCodec* codec, const AVDictionary* options) {
  AVCodecContextPtr trial = CloneEncoderContext(enc, codec, enc->max_b_frames);
  AVDictionaryPtr copy;
  if (!trial) return AVERROR(ENOMEM);
  if (const int ret = CopyDictionary(copy, options); ret < 0) return ret;
  return lav::avcodec_open2(trial.get(), codec, TInOutPtr(copy));
}

// The accepted bit rate nearest the one refused, in whole kbit/s: below it
// first, stepping down by a quarter until one is taken and then closing in
// on the edge, else above it the same way; 0 when none within a factor of
// 64 either way is. The range is one stretch, so the edge is found by
// halving the gap between a refused and a taken rate.
int64_t NearestAcceptedBitRate(int64_t refused, const std::function<int(int64_t)>& accepts, int& error) {
  static constexpr int64_t Step = 1000;
  const auto rounded = [](int64_t bitRate) { return std::max<int64_t>(Step, bitRate / Step * Step); };
  const auto tryRate = [&](int64_t bitRate) {
    const int ret = accepts(bitRate);
    if (ret < 0 && ret != AVERROR(EINVAL)) error = ret;
    return ret >= 0;
  };
  for (const bool below : {true, false}) {
    int64_t far = refused, taken = 0;
    for (int64_t candidate = refused; error == 0 && !taken;) {
      const int64_t next = rounded(below ? candidate * 3 / 4 : candidate * 4 / 3 + Step);
      if (next == candidate || next < refused / 64 || next > refused * 64) break;
      candidate = next;
      if (tryRate(candidate)) taken = candidate;
      else far = candidate;
    }
    if (!taken) continue;
    while (error == 0 && std::abs(far - taken) > Step) {
      const int64_t middle = rounded((far + taken) / 2);
      if (middle == taken || middle == far) break;
      if (tryRate(middle)) taken = middle;
      else far = middle;
    }
    return error == 0 ? taken : 0;
  }
  return 0;
}

// A sound encoder takes a bit rate only within a range that depends on the
// sample rate and the channels (the Vorbis encoder refuses 64 kbit/s at
// 8 kHz mono, which a voice memo records, and Opus anything above 256
// kbit/s). A bit rate it refuses is moved to the nearest one it takes, in
// the options, rather than failing the file: tried on throwaway copies,
// since a context whose opening failed cannot be opened again.
// askedBitRate: the bit rate refused, or 0 when none was; usedBitRate: the
// one put in its place.
int BringBitRateInRange(const AVCodecContext* enc, const AVCodec* codec, AVDictionaryPtr& options,
                        int64_t& askedBitRate, int64_t& usedBitRate) {
  askedBitRate = usedBitRate = 0;
  const AVDictionaryEntry* asked = lav::av_dict_get(options.get(), "b", nullptr, 0);
  if (enc->codec_type != AVMEDIA_TYPE_AUDIO || !asked) return 0;
  if (TrySoundEncoder(enc, codec, options.get()) != AVERROR(EINVAL)) return 0;
  // The text as the library reads it ("64k", "0.5M").
  AVCodecContextPtr reader(lav::avcodec_alloc_context3(codec));
  int64_t bitRate = 0;
  if (!reader || lav::av_opt_set(reader.get(), "b", asked->value, 0) < 0 ||
      lav::av_opt_get_int(reader.get(), "b", 0, &bitRate) < 0 || bitRate <= 0)
    return 0;
  int error = 0;
  const int64_t used = NearestAcceptedBitRate(
      bitRate,
      [&](int64_t candidate) {
        AVDictionaryPtr tried;
        int ret = CopyDictionary(tried, options.get());
        if (ret >= 0) ret = SetDictEntry(tried, "b", StrFormat("%" PRId64, candidate).c_str());
        return ret >= 0 ? TrySoundEncoder(enc, codec, tried.get()) : ret;
      },
      error);
  // A failure other than the rate's is the encoder's to report when it is
  // opened with the rate asked.
  if (used <= 0) return 0;
  AVDictionaryPtr chosen;
  int ret = CopyDictionary(chosen, options.get());
  if (ret >= 0) ret = SetDictEntry(chosen, "b", StrFormat("%" PRId64, used).c_str());
  if (ret < 0) return ret;
  options = std::move(chosen);
  askedBitRate = bitRate;
  usedBitRate = used;
  return 0;
}

bool Known(AVRational q) { return q.num > 0 && q.den > 0; }

bool FormatNamed(const AVFormatContext* oc, const char* name) { return std::strcmp(oc->oformat->name, name) == 0; }

// Containers that keep a copied stream's own time base whatever the frame
// rate suggests: they store exact times per sample anyway.
bool KeepsSourceTimeBase(const AVFormatContext* oc) {
  static const char* const names[] = {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "f4v"};
  for (const char* name : names)
    if (FormatNamed(oc, name)) return true;
  return false;
}

// The source's codec time base and ticks per picture, as the copy rules
// compare them with the stream's time base. Streams no longer carry a
// decoder that has seen the data, so the values are rebuilt: a decoder is
// opened on the parameters just long enough to say how many ticks it
// counts per picture, and the time base is one picture of the frame rate
// divided into those ticks. Sound has one tick per sample. Without a known
// rate the time base is 0/1, which the rules then leave alone.
void SourceCodecTiming(const TInputStream& ist, AVRational& timeBase, int& ticks) {
  const AVCodecParameters* par = ist.stream->codecpar;
  timeBase = AVRational{0, 1};
  ticks = 1;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (par->sample_rate > 0) timeBase = AVRational{1, par->sample_rate};
    return;
  }
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return;

  AVRational rate{0, 0};
  const AVCodec* decoder = ist.decoder ? ist.decoder : lav::avcodec_find_decoder(par->codec_id);
  if (decoder) {
    AVCodecContextPtr probe(lav::avcodec_alloc_context3(decoder));
    if (probe && lav::avcodec_parameters_to_context(probe.get(), par) >= 0) {
      probe->thread_count = 1;
      if (lav::avcodec_open2(probe.get(), decoder, nullptr) >= 0) {
        if (probe->ticks_per_frame > 0) ticks = probe->ticks_per_frame;
        rate = probe->framerate;
      }
    }
  }
  if (!Known(rate)) rate = ist.stream->r_frame_rate;
  if (!Known(rate)) return;
  lav::av_reduce(&timeBase.num, &timeBase.den, rate.den, static_cast<int64_t>(rate.num) * ticks, INT_MAX);
}

// Adds copies of side data to a stream; 0 or -12.
int AddStreamSideData(AVStream* st, const AVPacketSideData* data, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t* copy = lav::av_stream_new_side_data(st, data[i].type, data[i].size);
    if (!copy) return AVERROR(ENOMEM);
    std::memcpy(copy, data[i].data, data[i].size);
  }
  return 0;
}

}  // namespace

TInputStream* TCustomFFmpeg::SourceStream(const TOutputStream& ost) const {
  return ost.source_index >= 0 ? InputStreams().at(static_cast<size_t>(ost.source_index)).get() : nullptr;
}

size_t TCustomFFmpeg::OwnStreamCount() const {
  const size_t streamCount = OutputStreams().size();
  return Join() ? std::min(streamCount, static_cast<size_t>(std::max(JoinStreamCount(), 0))) : streamCount;
}

TSetupResult TCustomFFmpeg::PrepareStreams() {
  const TSetupResult result = RunSetupSteps();
  if (result.Failed() && !result.AfterMapping) return result;
  LogStreamMapping();
  if (result.Failed()) {
    GlobalLogger().Log(this, llError, result.Reason);
    return result;
  }
  if (AllOutputsRtp()) LogSdp();
  return {};
}

TSetupResult TCustomFFmpeg::RunSetupSteps() {
  StartRealTimeClocks();
  TSetupResult result = CheckOutputsHaveStreams();
  if (!result.Failed()) result = FinishComplexGraphs();
  if (!result.Failed()) result = SetStreamParameters();
  if (!result.Failed()) result = OpenEncoders();
  // (Motion-vector debugging of the sources followed here; this library
  // generation has neither the encoders' threshold nor the debug flag.)
  if (!result.Failed()) PrepareBitstreamFilters();
  if (!result.Failed()) result = OpenDecoders();
  if (!result.Failed()) DiscardUnusedPrograms();
  if (!result.Failed()) result = WriteHeaders();
  return result;
}

void TCustomFFmpeg::StartRealTimeClocks() {
  // Real-time reading counts from now.
  for (const auto& file : InputFiles())
    if (file->rate_emu)
      for (int i = 0; i < file->stream_count; ++i)
        InputStreams()[static_cast<size_t>(file->first_stream + i)]->start = lav::av_gettime();
}

TSetupResult TCustomFFmpeg::CheckOutputsHaveStreams() {
  for (size_t i = 0; i < OutputFiles().size(); ++i) {
    AVFormatContext* oc = OutputFiles()[i]->format_ctx.get();
    if (oc->nb_streams == 0 && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      lav::av_dump_format(oc, static_cast<int>(i), OutputFileName(*OutputFiles()[i]), 1);
      std::string reason = StrFormat("Output file #%d does not contain any stream", static_cast<int>(i));
      GlobalLogger().Log(this, llError, reason);
      return TSetupResult::Stop(AVERROR(EINVAL), std::move(reason));
    }
  }
  return {};
}

TSetupResult TCustomFFmpeg::FinishComplexGraphs() {
  // Complex graphs have their outputs connected by now; simple graphs are
  // made with their encoder's parameters, each finished as it is made.
  for (const auto& graph : FilterGraphs())
    if (const int ret = FinishFilterGraph(*graph); ret < 0) return TSetupResult::Stop(ret, "");
  return {};
}

TSetupResult TCustomFFmpeg::SetStreamParameters() {
  // A joined output's later segments share the streams, encoders and
  // bitstream filters of the first one: their own records get their graphs
  // and counters, but leave the shared parameters as the first segment set
  // them.
  const size_t ownCount = OwnStreamCount();
  for (size_t i = 0; i < OutputStreams().size(); ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    if (!ost.attachment_filename.empty()) continue;
    const bool shared = i >= ownCount;
    if (!shared) TakeSourceTraits(ost);
    TSetupResult result;
    if (!ost.stream_copy)
      result = SetEncoderParameters(ost, i);
    else if (!shared)
      result = SetCopyParameters(ost);
    if (result.Failed()) return result;
  }
  return {};
}

void TCustomFFmpeg::TakeSourceTraits(TOutputStream& ost) {
  const TInputStream* ist = SourceStream(ost);
  if (!ist) return;
  ost.stream->disposition = ist->stream->disposition;
  if (const AVCodecContext* dec = ist->dec_ctx.get()) {
    AVCodecContext* enc = ost.enc_ctx.get();
    enc->bits_per_raw_sample = dec->bits_per_raw_sample;
    enc->chroma_sample_location = dec->chroma_sample_location;
  }
}

TSetupResult TCustomFFmpeg::OpenEncoders() {
  for (size_t i = 0; i < OwnStreamCount(); ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    if (!ost.encoding_needed) continue;
    if (TSetupResult result = OpenEncoder(ost); result.Failed()) return result;
  }
  return {};
}

void TCustomFFmpeg::PrepareBitstreamFilters() {
  // Bitstream filters take the stream's final parameters, before the header.
  const size_t ownCount = OwnStreamCount();
  for (size_t i = 0; i < ownCount; ++i) InitBitstreamFilters(*OutputStreams()[i]);
  for (size_t i = ownCount; i < OutputStreams().size() && ownCount > 0; ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    const TOutputStream& model = *OutputStreams()[i % ownCount];
    ost.bitstream_filters.resize(model.bitstream_filters.size());
    for (size_t k = 0; k < model.bitstream_filters.size(); ++k) {
      ost.bitstream_filters[k].filter = model.bitstream_filters[k].filter;
      ost.bitstream_filters[k].ctx.Borrow(model.bitstream_filters[k].ctx);
    }
  }
}

TSetupResult TCustomFFmpeg::OpenDecoders() {
  for (size_t i = 0; i < InputStreams().size(); ++i)
    if (TSetupResult result = OpenInputDecoder(static_cast<int>(i)); result.Failed()) return result;
  return {};
}

void TCustomFFmpeg::DiscardUnusedPrograms() {
  // A program none of whose streams is used is not read at all.
  for (const auto& file : InputFiles()) {
    AVFormatContext* ic = file->format_ctx.get();
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* program = ic->programs[p];
      program->discard = AVDISCARD_ALL;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const unsigned index = program->stream_index[k];
        if (index < static_cast<unsigned>(file->stream_count) &&
            !InputStreams()[static_cast<size_t>(file->first_stream) + index]->discard) {
          program->discard = AVDISCARD_DEFAULT;
          break;
        }
      }
    }
  }
}

TSetupResult TCustomFFmpeg::WriteHeaders() {
  // A joined output is one file: its segments share the first one's
  // container.
  const size_t fileCount = WrittenOutputCount();
  for (size_t i = 0; i < fileCount; ++i) {
    TOutputFile& file = *OutputFiles()[i];
    AVFormatContext* oc = file.format_ctx.get();
    oc->interrupt_callback = Deadline().WriteInterrupt();
    int ret = 0;
    {
      // Nothing is written until the run arms the time-out again.
      const auto writing = Deadline().ArmWrite();
      ret = lav::avformat_write_header(oc, TInOutPtr(file.muxer_opts));
    }
    if (ret < 0)
      return TSetupResult::AfterMap(
          AVERROR(EINVAL), StrFormat("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                                     static_cast<int>(i), ErrorText(ret).c_str()));
  }
  return {};
}

bool TCustomFFmpeg::AllOutputsRtp() const {
  const size_t fileCount = WrittenOutputCount();
  for (size_t i = 0; i < fileCount; ++i)
    if (!FormatNamed(OutputFiles()[i]->format_ctx.get(), "rtp")) return false;
  return fileCount > 0;
}

TSetupResult TCustomFFmpeg::SetCopyParameters(TOutputStream& ost) {
  // Output opening gives every copied stream a source and no filter.
  const TInputStream& ist = *SourceStream(ost);
  const AVFormatContext* oc = OutputFiles().at(static_cast<size_t>(ost.file_index))->format_ctx.get();
  // The output sample aspect ratio is the one options gave the stream, if
  // any; the copy below overwrites the stream's own.
  const AVRational givenAspect = ost.enc_ctx->sample_aspect_ratio;

  if (TSetupResult result = CopySourceParameters(ost, ist, oc); result.Failed()) return result;
  const TCopyTiming timing = CopiedStreamTiming(ost, ist, oc);
  if (TSetupResult result = SetCopiedMediaParameters(ost, ist, givenAspect); result.Failed()) return result;

  ost.stream->time_base = timing.TimeBase;
  // The stream's codec context mirrors what was copied, for the run to read
  // (it is never opened): the time base and the ticks per picture the
  // muxer's hint stands for.
  AVCodecContext* enc = ost.enc_ctx.get();
  if (const int ret = lav::avcodec_parameters_to_context(enc, ost.stream->codecpar); ret < 0)
    return TSetupResult::Stop(ret, ErrorText("avcodec_parameters_to_context", ret));
  enc->time_base = timing.TimeBase;
  enc->ticks_per_frame = timing.TicksPerFrame;
  return {};
}

TSetupResult TCustomFFmpeg::CopySourceParameters(TOutputStream& ost, const TInputStream& ist,
                                                 const AVFormatContext* oc) {
  const AVStream* source = ist.stream;
  const AVCodecParameters* in = source->codecpar;
  AVStream* st = ost.stream;

  // The copy is padded for readers that look beyond the end.
  if (in->extradata_size < 0 || in->extradata_size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return TSetupResult::Stop(AVERROR(EINVAL), "icodec.extradata_size is invalid (too large)");

  // A tag given for the output ("tag") stays.
  const uint32_t givenTag = st->codecpar->codec_tag;
  if (lav::avcodec_parameters_copy(st->codecpar, in) < 0) return TSetupResult::Stop(AVERROR(ENOMEM), "av_mallocz() failed");
  AVCodecParameters* par = st->codecpar;

  // The source's tag, unless the container has its own tag for the codec
  // and the source's tag means another codec there.
  par->codec_tag = givenTag;
  if (!par->codec_tag) {
    const AVCodecTag* const* tags = oc->oformat->codec_tag;
    if (!tags || lav::av_codec_get_id(tags, in->codec_tag) == par->codec_id ||
        lav::av_codec_get_tag(tags, in->codec_id) == 0)
      par->codec_tag = in->codec_tag;
  }

  // Rate-control buffer, audio service type and the like travel as the
  // stream's side data.
  if (AddStreamSideData(st, source->side_data, source->nb_side_data) < 0)
    return TSetupResult::Stop(AVERROR(ENOMEM), "av_mallocz() failed");
  return {};
}

TCustomFFmpeg::TCopyTiming TCustomFFmpeg::CopiedStreamTiming(const TOutputStream& ost, const TInputStream& ist,
                                                             const AVFormatContext* oc) const {
  const AVStream* source = ist.stream;
  const AVRational streamTb = source->time_base;
  const AVRational realRate = source->r_frame_rate;
  const AVRational averageRate = source->avg_frame_rate;
  AVRational codecTb{0, 1};
  int codecTicks = 1;
  SourceCodecTiming(ist, codecTb, codecTicks);
  const bool codecKnown = Known(codecTb);
  // The rules compare the time bases as seconds per tick.
  const double streamTick = av_q2d(streamTb);
  const double codecTick = av_q2d(codecTb);
  const double realRateValue = Known(realRate) ? av_q2d(realRate) : 0;

  // The time base the muxer is asked to use: the source stream's, unless a
  // rule below picks another.
  int64_t num = streamTb.num;
  int64_t den = streamTb.den;
  int ticksPerFrame = 1;
  if (FormatNamed(oc, "avi")) {
    // AVI counts in frames: a field rate gives a frame every other tick.
    if (Known(realRate) &&
        ((OptionValues().CopyTb < 0 && codecKnown && realRateValue >= av_q2d(averageRate) && 0.5 / realRateValue > streamTick &&
          0.5 / realRateValue > codecTick && streamTick < 0.002 && codecTick < 0.002) ||
         OptionValues().CopyTb == 2)) {
      num = realRate.den;
      den = 2 * static_cast<int64_t>(realRate.num);
      ticksPerFrame = 2;
    } else if (codecKnown &&
               ((OptionValues().CopyTb < 0 && codecTick * codecTicks > 2 * streamTick && streamTick < 0.002) || OptionValues().CopyTb == 0)) {
      num = static_cast<int64_t>(codecTb.num) * codecTicks;
      den = static_cast<int64_t>(codecTb.den) * 2;
      ticksPerFrame = 2;
    }
  } else if (!(oc->oformat->flags & AVFMT_VARIABLE_FPS) && !KeepsSourceTimeBase(oc)) {
    if (codecKnown && ((OptionValues().CopyTb < 0 && codecTick * codecTicks > streamTick && streamTick < 0.002) || OptionValues().CopyTb == 0)) {
      num = static_cast<int64_t>(codecTb.num) * codecTicks;
      den = codecTb.den;
    }
  }
  if (ost.stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') && codecTb.num > 0 && codecTb.num < codecTb.den &&
      codecTb.den < 121 * static_cast<int64_t>(codecTb.num)) {
    num = codecTb.num;
    den = codecTb.den;
  }
  if (ost.frame_rate.num && ost.frame_rate.den) {
    num = ost.frame_rate.den;
    den = ost.frame_rate.num;
  }
  TCopyTiming timing;
  lav::av_reduce(&timing.TimeBase.num, &timing.TimeBase.den, num, den, INT_MAX);
  timing.TicksPerFrame = ticksPerFrame;
  return timing;
}

TSetupResult TCustomFFmpeg::SetCopiedMediaParameters(TOutputStream& ost, const TInputStream& ist,
                                                     AVRational givenAspect) {
  const AVStream* source = ist.stream;
  AVStream* st = ost.stream;
  AVCodecParameters* par = st->codecpar;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      if (const char* conflict = VideoCopyConflict()) return TSetupResult::Stop(AVERROR(EINVAL), conflict);
      const AVRational aspect = givenAspect.num                       ? givenAspect
                                : source->sample_aspect_ratio.num     ? source->sample_aspect_ratio
                                : source->codecpar->sample_aspect_ratio.num ? source->codecpar->sample_aspect_ratio
                                                                            : AVRational{0, 1};
      par->sample_aspect_ratio = aspect;
      st->sample_aspect_ratio = aspect;
      st->avg_frame_rate = source->avg_frame_rate;
      return {};
    }
    case AVMEDIA_TYPE_AUDIO:
      if (OptionValues().AudioVolume != 256)
        return TSetupResult::Stop(AVERROR(EINVAL), "-acodec copy and -vol are incompatible (frames are not decoded)");
      if (FHooks.HasAudioLinks())
        return TSetupResult::Stop(AVERROR(EINVAL),
                                  "-acodec copy and AudioHook are incompatible (frames are not decoded)");
      // Containers write these codecs' block alignment from the frame
      // size; the demuxers' value would be taken for a fixed packet size.
      if ((par->codec_id == AV_CODEC_ID_MP3 && (par->block_align == 1 || par->block_align == 1152)) ||
          par->codec_id == AV_CODEC_ID_AC3)
        par->block_align = 0;
      return {};
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      return {};
    default:
      return TSetupResult::Stop(-1, "invalid codec_type of output stream");
  }
}

const char* TCustomFFmpeg::VideoCopyConflict() const {
  if (FHooks.HasVideoLinks())
    return "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
  if (FHooks.HasFrameLinks())
    return "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
  if (FHooks.ModulesLoaded()) return "-vcodec copy and -vhook are incompatible (frames are not decoded)";
  if (FPreview.Shown()) return "-vcodec copy and PostHooks are incompatible (frames are not decoded)";
  return nullptr;
}

TSetupResult TCustomFFmpeg::SetEncoderParameters(TOutputStream& ost, size_t position) {
  AVCodecContext* enc = ost.enc_ctx.get();
  TInputStream* ist = SourceStream(ost);
  // A later segment of a joined output: its graph and counters are its own,
  // the encoder is the first segment's.
  const bool shared = Join() && position >= static_cast<size_t>(std::max(JoinStreamCount(), 0));

  if (!ost.encoder && !(ost.encoder = lav::avcodec_find_encoder(enc->codec_id)))
    return TSetupResult::AfterMap(AVERROR(EINVAL), StrFormat("Encoder (codec %s) not found for output stream #%d:%d",
                                                             lav::avcodec_get_name(enc->codec_id), ost.file_index,
                                                             ost.index));
  if (ist) ++ist->decoding_needed;
  ost.encoding_needed = 1;

  AVFilterContext* sink = ConnectEncoderGraph(ost, ist);
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (shared) break;
      if (TSetupResult result = SetAudioEncoderParameters(ost, sink); result.Failed()) return result;
      break;
    case AVMEDIA_TYPE_VIDEO:
      ChooseEncoderFrameRate(ost, ist, sink);
      SetVideoEncoderParameters(ost, ist, sink, shared);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (shared) break;
      enc->time_base = AVRational{1, 1000};
      if (!enc->width && ist && ist->dec_ctx) {
        enc->width = ist->dec_ctx->width;
        enc->height = ist->dec_ctx->height;
      }
      break;
    default:
      return TSetupResult::Stop(-1, "invalid codec_type of output stream");
  }

  if (!shared && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return PrepareTwoPass(ost, position);
  return {};
}

AVFilterContext* TCustomFFmpeg::ConnectEncoderGraph(TOutputStream& ost, TInputStream* ist) {
  const AVMediaType type = ost.enc_ctx->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return ost.filter ? ost.filter->filter : nullptr;
  if (!ost.filter) {
    if (!ist) RaiseTaskError("Error opening filters!");
    TFilterGraph& graph = CreateSimpleFilterGraph(*ist, ost);
    if (ConfigureFilterGraph(graph) < 0) RaiseTaskError("Error opening filters!");
  }
  AVFilterContext* sink = ost.filter ? ost.filter->filter : nullptr;
  if (!sink) RaiseTaskError("Error opening filters!");
  return sink;
}

void TCustomFFmpeg::ChooseEncoderFrameRate(TOutputStream& ost, const TInputStream* ist, AVFilterContext* sink) {
  if (!ost.frame_rate.num) ost.frame_rate = lav::av_buffersink_get_frame_rate(sink);
  if (!ost.frame_rate.num && ist) ost.frame_rate = ist->framerate;
  if (!ost.frame_rate.num && ist)
    ost.frame_rate = ist->stream->r_frame_rate.num ? ist->stream->r_frame_rate : AVRational{25, 1};
  if (ost.encoder->supported_framerates && !ost.force_fps && Known(ost.frame_rate))
    ost.frame_rate = ost.encoder->supported_framerates[lav::av_find_nearest_q_idx(ost.frame_rate,
                                                                                  ost.encoder->supported_framerates)];
}

TSetupResult TCustomFFmpeg::SetAudioEncoderParameters(TOutputStream& ost, AVFilterContext* sink) {
  AVCodecContext* enc = ost.enc_ctx.get();
  enc->sample_fmt = static_cast<AVSampleFormat>(lav::av_buffersink_get_format(sink));
  enc->sample_rate = lav::av_buffersink_get_sample_rate(sink);
  TChannelLayout layout;
  int ret = lav::av_buffersink_get_ch_layout(sink, layout.ptr());
  if (ret >= 0) ret = lav::av_channel_layout_copy(&enc->ch_layout, &layout.get());
  if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_buffersink_get_ch_layout", ret));
  enc->time_base = AVRational{1, enc->sample_rate};
  return {};
}

void TCustomFFmpeg::SetVideoEncoderParameters(TOutputStream& ost, const TInputStream* ist, AVFilterContext* sink,
                                              bool shared) {
  AVCodecContext* enc = ost.enc_ctx.get();
  AVFormatContext* oc = OutputFiles().at(static_cast<size_t>(ost.file_index))->format_ctx.get();
  const AVCodecContext* dec = ist ? ist->dec_ctx.get() : nullptr;
  if (!shared) {
    AVRational timeBase = av_inv_q(ost.frame_rate);
    if (!(timeBase.num && timeBase.den)) timeBase = lav::av_buffersink_get_time_base(sink);
    enc->time_base = timeBase;
    // Encoders that tune their rate control to the frame rate read it
    // here; the time base alone says nothing of frames.
    enc->framerate = ost.frame_rate;
  }
  if (av_q2d(enc->time_base) < 0.001 && OptionValues().VideoSyncMethod != 0 &&
      (OptionValues().VideoSyncMethod == 1 || (OptionValues().VideoSyncMethod == -1 && !(oc->oformat->flags & AVFMT_VARIABLE_FPS))))
    lav::av_log(oc, AV_LOG_WARNING,
                "Frame rate very high for a muxer not efficiently supporting it.\n"
                "Please consider specifying a lower framerate, a different muxer or -vsync 2\n");
  for (int64_t& pts : ost.forced_kf_pts) pts = lav::av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
  if (!shared) {
    enc->width = lav::av_buffersink_get_w(sink);
    enc->height = lav::av_buffersink_get_h(sink);
    AVRational aspect = lav::av_buffersink_get_sample_aspect_ratio(sink);
    if (ost.frame_aspect_ratio != 0 && enc->width > 0)
      aspect = lav::av_d2q(static_cast<double>(ost.frame_aspect_ratio) * enc->height / enc->width, 255);
    enc->sample_aspect_ratio = aspect;
    ost.stream->sample_aspect_ratio = aspect;
    enc->pix_fmt = static_cast<AVPixelFormat>(lav::av_buffersink_get_format(sink));
    if (!dec || enc->width != dec->width || enc->height != dec->height || enc->pix_fmt != dec->pix_fmt)
      enc->bits_per_raw_sample = OptionValues().BitsPerRawSample;
  }
  if (!ost.forced_keyframes.empty()) ParseForcedKeyFrames(ost.forced_keyframes, ost, enc);
}

TSetupResult TCustomFFmpeg::PrepareTwoPass(TOutputStream& ost, size_t position) {
  AVCodecContext* enc = ost.enc_ctx.get();
  std::string name = StrFormat("%s-%d.log", ost.logfile_prefix.empty() ? "ffencoder2pass" : ost.logfile_prefix.c_str(),
                               static_cast<int>(position));
  if (name.size() > 1023) name.resize(1023);

  // This encoder keeps its statistics itself; it only needs the name.
  if (std::strcmp(ost.encoder->name, "libx264") == 0) {
    const int ret = SetDictEntry(ost.encoder_opts, "stats", name.c_str(), AV_DICT_DONT_OVERWRITE);
    if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_set", ret));
    return {};
  }
  // So does this one, but it is told the pass and the name among its own
  // parameters, after those the option text gave it.
  if (std::strcmp(ost.encoder->name, "libx265") == 0) {
    const AVDictionaryEntry* given = lav::av_dict_get(ost.encoder_opts.get(), "x265-params", nullptr, 0);
    std::string params = given && given->value[0] ? std::string(given->value) + ':' : std::string();
    params += StrFormat("pass=%d:stats=%s", (enc->flags & AV_CODEC_FLAG_PASS1) ? 1 : 2, name.c_str());
    const int ret = SetDictEntry(ost.encoder_opts, "x265-params", params.c_str());
    if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_set", ret));
    return {};
  }

  if (enc->flags & AV_CODEC_FLAG_PASS2) {
    AVMemoryPtr<uint8_t> buffer;
    int size = 0;
    int ret = ReadWholeFile(name, buffer, size);
    // An empty file holds no statistics; the encoders' rate control reads
    // past the end of an empty text.
    if (ret >= 0 && size <= 1) ret = -1;
    // An encoder without statistics of its own asks for the rate its first
    // pass measured.
    if (ret >= 0)
      if (const auto measured = ReadMeasuredPass(std::string(reinterpret_cast<const char*>(buffer.get()), size))) {
        const int set = SetDictEntry(ost.encoder_opts, "b", StrFormat("%" PRId64, SecondPassBitRate(*measured)).c_str());
        if (set < 0) return TSetupResult::Stop(set, ErrorText("av_dict_set", set));
        return {};
      }
    if (ret < 0) {
      const std::string reason = StrFormat("Error reading log file \"%s\" for pass-2 encoding", name.c_str());
      const bool noMemory = ret == AVERROR(ENOMEM);
      std::string text = noMemory ? "Could not allocate file buffer: " + reason : reason;
      GlobalLogger().Log(this, llFatal, text);
      return TSetupResult::Stop(noMemory ? ret : -1, std::move(text));
    }
    // The context's user owns the statistics; the stream's release frees
    // them.
    lav::av_freep(&enc->stats_in);
    enc->stats_in = reinterpret_cast<char*>(buffer.release());
  }
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
      std::string text = StrFormat("Cannot write log file %s for pass-1 encoding", name.c_str());
      GlobalLogger().Log(this, llFatal, text);
      return TSetupResult::Stop(-1, std::move(text));
    }
    ost.logfile.reset(file);
  }
  return {};
}

void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& text, TOutputStream& ost, AVCodecContext* encCtx) {
  const size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  std::vector<int64_t> times;
  try {
    times.reserve(count);
  } catch (const std::bad_alloc&) {
    RaiseTaskError("Could not allocate forced key frames array.");
  }
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t microseconds = 0;
    if (lav::av_parse_time(&microseconds, piece.c_str(), 1) < 0)
      RaiseTaskErrorFmt("Invalid %s specification for \"%s\": \"%s\"", "duration", "force_key_frames", piece.c_str());
    times.push_back(lav::av_rescale_q(microseconds, AV_TIME_BASE_Q, encCtx->time_base));
    start = comma + 1;
  }
  ost.forced_kf_pts = std::move(times);
}

TSetupResult TCustomFFmpeg::RaiseRateToPassTwoFloor(TOutputStream& ost) {
  const AVCodecContext* enc = ost.enc_ctx.get();
  if (!(enc->flags & AV_CODEC_FLAG_PASS2) || !enc->stats_in || !Known(enc->time_base)) return {};
  // The rate and the quantiser limits as the library will read them from
  // the options ("339k"), on a throwaway context.
  AVCodecContextPtr reader(lav::avcodec_alloc_context3(ost.encoder));
  AVDictionaryPtr options;
  int ret = CopyDictionary(options, ost.encoder_opts.get());
  if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_copy", ret));
  int64_t bitRate = 0;
  int64_t qmax = 0;
  if (!reader || lav::av_opt_set_dict(reader.get(), TInOutPtr(options)) < 0 ||
      lav::av_opt_get_int(reader.get(), "b", 0, &bitRate) < 0 || lav::av_opt_get_int(reader.get(), "qmax", 0, &qmax) < 0 ||
      bitRate <= 0)
    return {};
  const AVCodecContext* read = reader.get();
  const int64_t floor =
      PassTwoFloorBitRate(enc->stats_in, 1 / av_q2d(enc->time_base), static_cast<int>(qmax),
                          {read->i_quant_factor, read->i_quant_offset, read->b_quant_factor, read->b_quant_offset});
  // Room for the rate control's smoothing of the quantisers, which the
  // floor does not see.
  const int64_t needed = floor + floor / 20;
  if (floor <= 0 || needed <= bitRate) return {};
  GlobalLogger().LogFmt(this, llInfo,
                        "Output stream #%d:%d: the first pass's pictures take %" PRId64
                        " kbit/s at the coarsest quantiser, above the %" PRId64 " kbit/s asked.\n",
                        ost.file_index, ost.index, floor / 1000, bitRate / 1000);
  if (const TRateFloorCheck& check = OutputFiles()[static_cast<size_t>(ost.file_index)]->hooks.rate_floor_check) {
    if (std::string reason = check(needed, bitRate); !reason.empty()) return TSetupResult::Stop(-1, std::move(reason));
  }
  GlobalLogger().LogFmt(this, llInfo, "Output stream #%d:%d: the second pass is given %" PRId64 " kbit/s.\n",
                        ost.file_index, ost.index, needed / 1000);
  ret = SetDictEntry(ost.encoder_opts, "b", StrFormat("%" PRId64, needed).c_str());
  if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_set", ret));
  return {};
}

TSetupResult TCustomFFmpeg::OpenEncoder(TOutputStream& ost) {
  AVCodecContext* enc = ost.enc_ctx.get();
  TInputStream* ist = SourceStream(ost);
  int ret = 0;

  // A subtitle decoder makes its header (the styles) when it is opened, and
  // the encoder takes it when it is opened: that decoder opens first.
  if (ist && enc->codec_type == AVMEDIA_TYPE_SUBTITLE && ist->decoding_needed && ist->dec_ctx &&
      !lav::avcodec_is_open(ist->dec_ctx.get())) {
    if (TSetupResult result = OpenInputDecoder(ost.source_index); result.Failed()) return result;
  }
  if (ist && ist->dec_ctx && ist->dec_ctx->subtitle_header) {
    // Readers of the header expect it zero-terminated.
    const int size = ist->dec_ctx->subtitle_header_size;
    lav::av_freep(&enc->subtitle_header);
    enc->subtitle_header = static_cast<uint8_t*>(lav::av_mallocz(static_cast<size_t>(size) + 1));
    if (!enc->subtitle_header) return TSetupResult::AfterMap(AVERROR(ENOMEM), "av_malloc failed");
    std::memcpy(enc->subtitle_header, ist->dec_ctx->subtitle_header, static_cast<size_t>(size));
    enc->subtitle_header_size = size;
  }

  // The next segment of a joined output opens its encoder with the same
  // settings.
  if (Join()) {
    ost.saved_codec_id = enc->codec_id;
    ost.saved_opts.reset();
    if (ost.encoder_opts) {
      ret = CopyDictionary(ost.saved_opts, ost.encoder_opts.get());
      if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_copy", ret));
    }
    ost.saved_max_b_frames = enc->max_b_frames;
  }

  // The JPEG encoder writes broken pictures with several threads.
  if (std::strcmp(ost.encoder->name, "mjpeg") == 0) ret = SetDictEntry(ost.encoder_opts, "threads", "1", 0);
  if (ret >= 0 && !lav::av_dict_get(ost.encoder_opts.get(), "threads", nullptr, 0))
    ret = SetDictEntry(ost.encoder_opts, "threads", "auto", 0);
  if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_set", ret));

  if (TSetupResult raised = RaiseRateToPassTwoFloor(ost); raised.Failed()) return raised;
  int64_t askedBitRate = 0;
  int64_t usedBitRate = 0;
  ret = BringBitRateInRange(enc, ost.encoder, ost.encoder_opts, askedBitRate, usedBitRate);
  if (ret < 0) return TSetupResult::Stop(ret, ErrorText("av_dict_set", ret));
  ret = lav::avcodec_open2(enc, ost.encoder, TInOutPtr(ost.encoder_opts));
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) RaiseCodecExperimental();
    return TSetupResult::AfterMap(ret, EncoderOpenFailureText(ost, enc->codec_type));
  }
  if (askedBitRate > 0) {
    const std::string warning = StrFormat(
        "Output stream #%d:%d: %s takes no %" PRId64 " kbit/s at %d Hz on %d channel(s); it uses %" PRId64
        " kbit/s.",
        ost.file_index, ost.index, ost.encoder->name, askedBitRate / 1000, enc->sample_rate, enc->ch_layout.nb_channels,
        usedBitRate / 1000);
    GlobalLogger().Log(this, llWarning, warning);
    FRun.AddWarning(warning);
  }
  ost.released = 1;
  FOpenCodecs.EncoderOpened(ost);

  // The muxer sees the opened encoder's parameters, and its time base as a
  // hint.
  if ((ret = lav::avcodec_parameters_from_context(ost.stream->codecpar, enc)) < 0)
    return TSetupResult::Stop(ret, ErrorText("avcodec_parameters_from_context", ret));
  ost.stream->time_base = enc->time_base;
  // The encoder's buffer size and maximum rate come as its side data; the
  // program-stream muxers size the decoder's buffer and their own rate from
  // them, and would otherwise assume a buffer and take the average rate for
  // the highest, delivering the video too late at its peaks.
  if (AddStreamSideData(ost.stream, enc->coded_side_data, enc->nb_coded_side_data) < 0)
    return TSetupResult::Stop(AVERROR(ENOMEM), "av_mallocz() failed");

  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !(ost.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    lav::av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(enc->frame_size));

  CheckConsumedOptions(ost.encoder_opts.get());
  if (Join()) ost.encoder_opts = std::move(ost.saved_opts);
  if (enc->bit_rate > 0 && enc->bit_rate < 1000)
    GlobalLogger().Log(this, llWarning,
                       "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  FCounters.CountExtradata(enc->extradata_size);
  return {};
}

std::string TCustomFFmpeg::EncoderOpenFailureText(const TOutputStream& ost, AVMediaType type) {
  return StrFormat(
      "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as bit_rate, "
      "rate, width or height. Please check error log message(reported by FFLogger) to find out more detail "
      "information.",
      ost.file_index, ost.index, MediaTypeName(type).c_str());
}

void TCustomFFmpeg::InitBitstreamFilters(TOutputStream& ost) {
  // The filters see the stream as the muxer will: its parameters and its
  // time base, and hand the muxer what they make of them.
  AVStream* st = ost.stream;
  const AVCodecParameters* par = st->codecpar;
  AVRational timeBase = st->time_base;
  for (size_t k = 0; k < ost.bitstream_filters.size(); ++k) {
    TBitstreamFilter& bsf = ost.bitstream_filters[k];
    AVBSFContext* raw = nullptr;
    int ret = lav::av_bsf_alloc(bsf.filter, &raw);
    AVBSFContextPtr ctx(raw);
    if (ret >= 0) ret = lav::avcodec_parameters_copy(ctx->par_in, par);
    if (ret >= 0) {
      ctx->time_base_in = timeBase;
      ret = lav::av_bsf_init(ctx.get());
    }
    if (ret < 0) {
      // As when a filter fails on a packet: a hard error only when told to
      // stop on errors, else the packets go on without this filter and the
      // ones after it.
      const std::string text =
          ErrorText(StrFormat("Failed to open bitstream filter %s for stream %d with codec %s", bsf.filter->name,
                              st->index, ost.encoder ? ost.encoder->name : "copy"),
                    ret);
      if (OptionValues().ExitOnError) RaiseTaskError(text);
      GlobalLogger().Log(this, llError, text);
      ost.bitstream_filters.resize(k);
      break;
    }
    bsf.ctx.reset(std::move(ctx));
    par = bsf.ctx->par_out;
    timeBase = bsf.ctx->time_base_out;
  }
  if (par != st->codecpar) {
    if (const int ret = lav::avcodec_parameters_copy(st->codecpar, par); ret < 0) RaiseTaskError(ErrorText(ret));
    st->time_base = timeBase;
  }
}

TSetupResult TCustomFFmpeg::OpenInputDecoder(int index) {
  TInputStream& ist = *InputStreams().at(static_cast<size_t>(index));
  // A subtitle decoder that an encoder needed early is open already.
  if (ist.decoding_needed && !(ist.dec_ctx && lav::avcodec_is_open(ist.dec_ctx.get()))) {
    if (!ist.decoder || !ist.dec_ctx)
      return TSetupResult::AfterMap(AVERROR(EINVAL),
                                    StrFormat("Decoder (codec %s) not found for input stream #%d:%d",
                                              lav::avcodec_get_name(ist.stream->codecpar->codec_id), ist.file_index,
                                              ist.stream->index));
    // Frames are reference counted and reach the graph without a copy, so
    // the decoder keeps its own buffers.
    if (!lav::av_dict_get(ist.decoder_opts.get(), "threads", nullptr, 0)) {
      if (const int ret = SetDictEntry(ist.decoder_opts, "threads", "auto", 0); ret < 0)
        return TSetupResult::AfterMap(ret, ErrorText("av_dict_set", ret));
    }
    const int ret = lav::avcodec_open2(ist.dec_ctx.get(), ist.decoder, TInOutPtr(ist.decoder_opts));
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) RaiseCodecExperimental();
      return TSetupResult::AfterMap(
          ret, StrFormat("Error while opening decoder for input stream #%d:%d", ist.file_index, ist.stream->index));
    }
    FOpenCodecs.DecoderOpened(ist);
    CheckConsumedOptions(ist.decoder_opts.get());
  }
  ist.next_pts = AV_NOPTS_VALUE;
  ist.next_dts = AV_NOPTS_VALUE;
  ist.is_start = 1;
  return {};
}

void TCustomFFmpeg::LogSdp() {
  const size_t fileCount = WrittenOutputCount();
  if (fileCount == 0) return;
  std::vector<AVFormatContext*> contexts;
  try {
    for (size_t i = 0; i < fileCount; ++i) contexts.push_back(OutputFiles()[i]->format_ctx.get());
  } catch (const std::bad_alloc&) {
    RaiseTaskError("av_malloc failed");
  }
  char sdp[2048] = {};
  const int ret = lav::av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
  if (ret < 0) {
    GlobalLogger().Log(this, llError, ErrorText("av_sdp_create", ret));
    return;
  }
  std::string text(sdp);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  GlobalLogger().Log(this, llInfo, "SDP:\r\n" + text);
}
