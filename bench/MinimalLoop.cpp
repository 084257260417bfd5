// The benchmark's practical limit: the least a program on the same libraries
// must do for the same conversion. One input, its best video and sound
// stream (no subtitles), decoded and encoded with the encoders and settings
// the "MKV" option text gives the engine: libx264 at 800 kb/s and the
// container's default sound encoder at 64 kb/s, both with the given thread
// count. Pictures are converted only when the encoder cannot take the
// decoder's format; sound goes through the resampler only when the format,
// rate or layout differ, and is cut into the encoder's frame size.
//
//   bench_minimal_loop INPUT OUTPUT THREADS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFLoad.h"
#include "FFUtils/ErrorText.h"
#include "MyUtils.h"

namespace {

constexpr int64_t VideoBitRate = 800000;
constexpr int64_t AudioBitRate = 64000;

// Samples waiting for the sound encoder, whose frames (64 samples for the
// Vorbis encoder) rarely match the decoder's (1024 for AAC).
class TSampleQueue {
public:
  void Setup(int planes, int sampleBytes) {
    FPlanes.assign(planes, {});
    FSampleBytes = sampleBytes;
    FHead = FCount = 0;
  }
  int Size() const { return FCount; }
  // Room for `samples` more at the tail; the pointers stay valid until the
  // next call.
  std::vector<uint8_t*>& Reserve(int samples) {
    if (FHead > 0) {
      // Move the few samples left (less than a frame) to the front rather
      // than growing forever.
      for (auto& plane : FPlanes)
        std::memmove(plane.data(), plane.data() + Bytes(FHead), Bytes(FCount));
      FHead = 0;
    }
    FTail.resize(FPlanes.size());
    for (size_t p = 0; p < FPlanes.size(); ++p) {
      const size_t need = Bytes(FHead + FCount + samples);
      if (FPlanes[p].size() < need) FPlanes[p].resize(need);
      FTail[p] = FPlanes[p].data() + Bytes(FHead + FCount);
    }
    return FTail;
  }
  void Commit(int samples) { FCount += samples; }
  // Copies the first `samples` into `dest` (one pointer per plane) and drops them.
  void Take(int samples, uint8_t* const* dest) {
    for (size_t p = 0; p < FPlanes.size(); ++p)
      std::memcpy(dest[p], FPlanes[p].data() + Bytes(FHead), Bytes(samples));
    FHead += samples;
    FCount -= samples;
  }

private:
  size_t Bytes(int samples) const { return static_cast<size_t>(samples) * FSampleBytes; }

  std::vector<std::vector<uint8_t>> FPlanes;
  std::vector<uint8_t*> FTail;
  int FSampleBytes = 0;
  int FHead = 0;
  int FCount = 0;
};

struct TStreamPath {
  int InputIndex = -1;
  AVStream* Output = nullptr;
  AVCodecContextPtr Decoder;
  AVCodecContextPtr Encoder;
  AVFramePtr Decoded;
};

class TMinimalLoop {
public:
  TMinimalLoop(std::string input, std::string output, int threads)
      : FInputPath(std::move(input)), FOutputPath(std::move(output)), FThreads(threads) {}

  bool Run();
  const std::string& LastError() const { return FLastError; }

private:
  bool Fail(const std::string& text) {
    FLastError = text;
    return false;
  }
  bool Fail(const char* step, int code) { return Fail(ErrorText(step, code)); }

  bool OpenInput();
  bool OpenDecoder(TStreamPath& path);
  bool OpenEncoder(TStreamPath& path, const AVCodec* codec);
  bool SetUpVideo();
  bool SetUpAudio();
  bool OpenOutput();
  bool Decode(TStreamPath& path, const AVPacket* packet);
  bool HandleVideoFrame(AVFrame& frame);
  bool HandleAudioFrame(AVFrame& frame);
  bool SendAudioBlocks(bool final);
  bool Encode(TStreamPath& path, const AVFrame* frame);

  std::string FInputPath, FOutputPath;
  int FThreads;
  std::string FLastError;
  AVFormatInputPtr FInput;
  AVFormatOutputPtr FOutput;
  AVPacketPtr FPacket, FEncoded;
  TStreamPath FVideo, FAudio;
  // Video: a conversion only when the encoder cannot take the decoded format.
  SwsContextPtr FScaler;
  AVFramePtr FConverted;
  int64_t FLastVideoPts = AV_NOPTS_VALUE;
  // Sound: optional resampler, then the queue cut into encoder frames.
  SwrContextPtr FResampler;
  TSampleQueue FQueue;
  AVFramePtr FBlock;
  int FBlockSamples = 0;
  int64_t FNextAudioPts = AV_NOPTS_VALUE;
};

bool TMinimalLoop::OpenInput() {
  AVFormatContext* raw = nullptr;
  int ret = lav::avformat_open_input(&raw, FInputPath.c_str(), nullptr, nullptr);
  FInput.reset(raw);
  if (ret < 0) return Fail(FInputPath.c_str(), ret);
  ret = lav::avformat_find_stream_info(FInput.get(), nullptr);
  if (ret < 0) return Fail("avformat_find_stream_info", ret);
  FVideo.InputIndex = lav::av_find_best_stream(FInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  FAudio.InputIndex = lav::av_find_best_stream(FInput.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (FVideo.InputIndex < 0 && FAudio.InputIndex < 0) return Fail("the input has neither video nor sound");
  return true;
}

bool TMinimalLoop::OpenDecoder(TStreamPath& path) {
  const AVStream* st = FInput->streams[path.InputIndex];
  const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return Fail(StrFormat("no decoder for %s", lav::avcodec_get_name(st->codecpar->codec_id)));
  path.Decoder.reset(lav::avcodec_alloc_context3(codec));
  if (!path.Decoder) return Fail("avcodec_alloc_context3 failed");
  int ret = lav::avcodec_parameters_to_context(path.Decoder.get(), st->codecpar);
  if (ret < 0) return Fail("avcodec_parameters_to_context", ret);
  path.Decoder->pkt_timebase = st->time_base;
  // Decoders get "threads" = "auto", as the engine gives them when the
  // input options name no thread count.
  AVDictionary* raw = nullptr;
  ret = lav::av_dict_set(&raw, "threads", "auto", 0);
  AVDictionaryPtr options(raw);
  if (ret < 0) return Fail("av_dict_set", ret);
  raw = options.release();
  ret = lav::avcodec_open2(path.Decoder.get(), codec, &raw);
  options.reset(raw);
  if (ret < 0) return Fail(StrFormat("opening the %s decoder", codec->name).c_str(), ret);
  path.Decoded.reset(lav::av_frame_alloc());
  if (!path.Decoded) return Fail("av_frame_alloc failed");
  return true;
}

// Opens the encoder with the option text's thread count and adds its stream.
bool TMinimalLoop::OpenEncoder(TStreamPath& path, const AVCodec* codec) {
  if (FOutput->oformat->flags & AVFMT_GLOBALHEADER) path.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* raw = nullptr;
  int ret = lav::av_dict_set_int(&raw, "threads", FThreads, 0);
  AVDictionaryPtr options(raw);
  if (ret < 0) return Fail("av_dict_set_int", ret);
  raw = options.release();
  ret = lav::avcodec_open2(path.Encoder.get(), codec, &raw);
  options.reset(raw);
  if (ret < 0) return Fail(StrFormat("opening the %s encoder", codec->name).c_str(), ret);
  path.Output = lav::avformat_new_stream(FOutput.get(), nullptr);
  if (!path.Output) return Fail("avformat_new_stream failed");
  // A hint: the muxer may choose its own time base when writing the header.
  path.Output->time_base = path.Encoder->time_base;
  ret = lav::avcodec_parameters_from_context(path.Output->codecpar, path.Encoder.get());
  if (ret < 0) return Fail("avcodec_parameters_from_context", ret);
  return true;
}

bool TMinimalLoop::SetUpVideo() {
  if (!OpenDecoder(FVideo)) return false;
  const AVCodec* codec = lav::avcodec_find_encoder_by_name("libx264");
  if (!codec) return Fail("the libx264 encoder is not available");
  FVideo.Encoder.reset(lav::avcodec_alloc_context3(codec));
  if (!FVideo.Encoder) return Fail("avcodec_alloc_context3 failed");
  const AVCodecContext& dec = *FVideo.Decoder;
  AVStream* st = FInput->streams[FVideo.InputIndex];
  AVCodecContext& enc = *FVideo.Encoder;
  enc.width = dec.width;
  enc.height = dec.height;
  enc.sample_aspect_ratio = dec.sample_aspect_ratio;
  enc.pix_fmt = codec->pix_fmts ? lav::avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, dec.pix_fmt, 0, nullptr)
                                : dec.pix_fmt;
  AVRational rate = lav::av_guess_frame_rate(FInput.get(), st, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  enc.framerate = rate;
  enc.time_base = av_inv_q(rate);
  enc.bit_rate = VideoBitRate;
  enc.color_range = dec.color_range;
  enc.colorspace = dec.colorspace;
  enc.color_primaries = dec.color_primaries;
  enc.color_trc = dec.color_trc;
  enc.chroma_sample_location = dec.chroma_sample_location;
  if (!OpenEncoder(FVideo, codec)) return false;
  if (enc.pix_fmt != dec.pix_fmt) {
    FConverted.reset(lav::av_frame_alloc());
    if (!FConverted) return Fail("av_frame_alloc failed");
    FConverted->format = enc.pix_fmt;
    FConverted->width = enc.width;
    FConverted->height = enc.height;
    const int ret = lav::av_frame_get_buffer(FConverted.get(), 0);
    if (ret < 0) return Fail("av_frame_get_buffer", ret);
  }
  return true;
}

bool TMinimalLoop::SetUpAudio() {
  if (!OpenDecoder(FAudio)) return false;
  // The container's own choice, as for an option text without "-c:a".
  const AVCodec* codec = lav::avcodec_find_encoder(FOutput->oformat->audio_codec);
  if (!codec)
    return Fail(StrFormat("no %s encoder available", lav::avcodec_get_name(FOutput->oformat->audio_codec)));
  FAudio.Encoder.reset(lav::avcodec_alloc_context3(codec));
  if (!FAudio.Encoder) return Fail("avcodec_alloc_context3 failed");
  const AVCodecContext& dec = *FAudio.Decoder;
  AVCodecContext& enc = *FAudio.Encoder;
  enc.sample_fmt = dec.sample_fmt;
  if (codec->sample_fmts) {
    enc.sample_fmt = codec->sample_fmts[0];
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == dec.sample_fmt) enc.sample_fmt = dec.sample_fmt;
  }
  enc.sample_rate = dec.sample_rate;
  if (codec->supported_samplerates) {
    // The closest rate the encoder offers.
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r)
      if (std::abs(*r - dec.sample_rate) < std::abs(best - dec.sample_rate)) best = *r;
    enc.sample_rate = best;
  }
  int ret = dec.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                ? (lav::av_channel_layout_default(&enc.ch_layout, dec.ch_layout.nb_channels), 0)
                : lav::av_channel_layout_copy(&enc.ch_layout, &dec.ch_layout);
  if (ret < 0) return Fail("av_channel_layout_copy", ret);
  enc.time_base = AVRational{1, enc.sample_rate};
  enc.bit_rate = AudioBitRate;
  if (!OpenEncoder(FAudio, codec)) return false;

  if (enc.sample_fmt != dec.sample_fmt || enc.sample_rate != dec.sample_rate ||
      lav::av_channel_layout_compare(&enc.ch_layout, &dec.ch_layout) != 0) {
    SwrContext* raw = nullptr;
    ret = lav::swr_alloc_set_opts2(&raw, &enc.ch_layout, enc.sample_fmt, enc.sample_rate, &FAudio.Decoder->ch_layout,
                                   dec.sample_fmt, dec.sample_rate, 0, nullptr);
    FResampler.reset(raw);
    if (ret < 0) return Fail("swr_alloc_set_opts2", ret);
    ret = lav::swr_init(FResampler.get());
    if (ret < 0) return Fail("swr_init", ret);
  }
  const bool planar = lav::av_sample_fmt_is_planar(enc.sample_fmt) != 0;
  const int bytes = lav::av_get_bytes_per_sample(enc.sample_fmt);
  FQueue.Setup(planar ? enc.ch_layout.nb_channels : 1, planar ? bytes : bytes * enc.ch_layout.nb_channels);
  const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  FBlockSamples = (enc.frame_size > 0 && !variable) ? enc.frame_size : 1024;
  FBlock.reset(lav::av_frame_alloc());
  if (!FBlock) return Fail("av_frame_alloc failed");
  FBlock->format = enc.sample_fmt;
  FBlock->sample_rate = enc.sample_rate;
  FBlock->nb_samples = FBlockSamples;
  ret = lav::av_channel_layout_copy(&FBlock->ch_layout, &enc.ch_layout);
  if (ret < 0) return Fail("av_channel_layout_copy", ret);
  ret = lav::av_frame_get_buffer(FBlock.get(), 0);
  if (ret < 0) return Fail("av_frame_get_buffer", ret);
  return true;
}

bool TMinimalLoop::OpenOutput() {
  AVFormatContext* raw = nullptr;
  const int ret = lav::avformat_alloc_output_context2(&raw, nullptr, nullptr, FOutputPath.c_str());
  FOutput.reset(raw);
  if (ret < 0 || !FOutput) return Fail(FOutputPath.c_str(), ret < 0 ? ret : AVERROR(ENOMEM));
  return true;
}

// Sends a frame (or the end, with nullptr) and writes every packet out.
bool TMinimalLoop::Encode(TStreamPath& path, const AVFrame* frame) {
  int ret = lav::avcodec_send_frame(path.Encoder.get(), frame);
  if (ret < 0) return Fail("avcodec_send_frame", ret);
  for (;;) {
    ret = lav::avcodec_receive_packet(path.Encoder.get(), FEncoded.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return Fail("avcodec_receive_packet", ret);
    lav::av_packet_rescale_ts(FEncoded.get(), path.Encoder->time_base, path.Output->time_base);
    FEncoded->stream_index = path.Output->index;
    // Takes the packet's data over, also when it fails.
    ret = lav::av_interleaved_write_frame(FOutput.get(), FEncoded.get());
    if (ret < 0) return Fail("av_interleaved_write_frame", ret);
  }
}

bool TMinimalLoop::HandleVideoFrame(AVFrame& frame) {
  const int64_t time = frame.best_effort_timestamp;
  if (time == AV_NOPTS_VALUE) return true;
  const int64_t pts =
      lav::av_rescale_q(time, FInput->streams[FVideo.InputIndex]->time_base, FVideo.Encoder->time_base);
  // Variable frame rate output, as the engine uses for this container: a
  // picture that would not advance the time is left out.
  if (FLastVideoPts != AV_NOPTS_VALUE && pts <= FLastVideoPts) return true;
  FLastVideoPts = pts;
  AVFrame* send = &frame;
  if (FConverted) {
    int ret = lav::av_frame_make_writable(FConverted.get());
    if (ret < 0) return Fail("av_frame_make_writable", ret);
    FScaler.reset(lav::sws_getCachedContext(FScaler.release(), frame.width, frame.height,
                                            static_cast<AVPixelFormat>(frame.format), FConverted->width,
                                            FConverted->height, static_cast<AVPixelFormat>(FConverted->format),
                                            SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!FScaler) return Fail("sws_getCachedContext failed");
    ret = lav::sws_scale(FScaler.get(), frame.data, frame.linesize, 0, frame.height, FConverted->data,
                         FConverted->linesize);
    if (ret < 0) return Fail("sws_scale", ret);
    send = FConverted.get();
  }
  send->pts = pts;
  // The decoder's picture types would force the encoder's key frames.
  send->pict_type = AV_PICTURE_TYPE_NONE;
  return Encode(FVideo, send);
}

bool TMinimalLoop::SendAudioBlocks(bool final) {
  while (FQueue.Size() >= FBlockSamples || (final && FQueue.Size() > 0)) {
    int ret = lav::av_frame_make_writable(FBlock.get());
    if (ret < 0) return Fail("av_frame_make_writable", ret);
    const int take = std::min(FQueue.Size(), FBlockSamples);
    FBlock->nb_samples = FBlockSamples;
    FQueue.Take(take, FBlock->extended_data);
    if (take < FBlockSamples) {
      const int caps = FAudio.Encoder->codec->capabilities;
      if (caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        FBlock->nb_samples = take;
      } else {
        // An encoder of fixed frames only: the end is padded with silence.
        ret = lav::av_samples_set_silence(FBlock->extended_data, take, FBlockSamples - take,
                                          FBlock->ch_layout.nb_channels, static_cast<AVSampleFormat>(FBlock->format));
        if (ret < 0) return Fail("av_samples_set_silence", ret);
      }
    }
    FBlock->pts = FNextAudioPts;
    FNextAudioPts += FBlock->nb_samples;
    if (!Encode(FAudio, FBlock.get())) return false;
  }
  return true;
}

bool TMinimalLoop::HandleAudioFrame(AVFrame& frame) {
  if (FNextAudioPts == AV_NOPTS_VALUE) {
    const int64_t time = frame.best_effort_timestamp;
    FNextAudioPts = time == AV_NOPTS_VALUE
                        ? 0
                        : lav::av_rescale_q(time, FInput->streams[FAudio.InputIndex]->time_base,
                                            FAudio.Encoder->time_base);
  }
  if (FResampler) {
    const int room = lav::swr_get_out_samples(FResampler.get(), frame.nb_samples);
    if (room < 0) return Fail("swr_get_out_samples", room);
    std::vector<uint8_t*>& tail = FQueue.Reserve(room);
    const int got = lav::swr_convert(FResampler.get(), tail.data(), room,
                                     const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (got < 0) return Fail("swr_convert", got);
    FQueue.Commit(got);
  } else {
    std::vector<uint8_t*>& tail = FQueue.Reserve(frame.nb_samples);
    const int bytes = lav::av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format));
    const bool planar = lav::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
    const size_t size = static_cast<size_t>(frame.nb_samples) * bytes * (planar ? 1 : frame.ch_layout.nb_channels);
    for (size_t p = 0; p < tail.size(); ++p) std::memcpy(tail[p], frame.extended_data[p], size);
    FQueue.Commit(frame.nb_samples);
  }
  return SendAudioBlocks(false);
}

// Sends a packet (or the end, with nullptr) and handles every frame it gives.
bool TMinimalLoop::Decode(TStreamPath& path, const AVPacket* packet) {
  int ret = lav::avcodec_send_packet(path.Decoder.get(), packet);
  // Damaged input is skipped, as a converter would, rather than ending the run.
  if (ret < 0 && ret != AVERROR_EOF) {
    std::fprintf(stderr, "%s\n", ErrorText("decoding", ret).c_str());
    return true;
  }
  for (;;) {
    ret = lav::avcodec_receive_frame(path.Decoder.get(), path.Decoded.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      std::fprintf(stderr, "%s\n", ErrorText("decoding", ret).c_str());
      return true;
    }
    const bool ok = &path == &FVideo ? HandleVideoFrame(*path.Decoded) : HandleAudioFrame(*path.Decoded);
    lav::av_frame_unref(path.Decoded.get());
    if (!ok) return false;
  }
}

bool TMinimalLoop::Run() {
  FPacket.reset(lav::av_packet_alloc());
  FEncoded.reset(lav::av_packet_alloc());
  if (!FPacket || !FEncoded) return Fail("av_packet_alloc failed");
  if (!OpenInput() || !OpenOutput()) return false;
  if (FVideo.InputIndex >= 0 && !SetUpVideo()) return false;
  if (FAudio.InputIndex >= 0 && !SetUpAudio()) return false;
  int ret = 0;
  if (!(FOutput->oformat->flags & AVFMT_NOFILE)) {
    ret = lav::avio_open(&FOutput->pb, FOutputPath.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return Fail(FOutputPath.c_str(), ret);
  }
  ret = lav::avformat_write_header(FOutput.get(), nullptr);
  if (ret < 0) return Fail("avformat_write_header", ret);

  while ((ret = lav::av_read_frame(FInput.get(), FPacket.get())) >= 0) {
    TStreamPath* path = FPacket->stream_index == FVideo.InputIndex   ? &FVideo
                        : FPacket->stream_index == FAudio.InputIndex ? &FAudio
                                                                     : nullptr;
    const bool ok = !path || Decode(*path, FPacket.get());
    lav::av_packet_unref(FPacket.get());
    if (!ok) return false;
  }
  if (ret != AVERROR_EOF) return Fail("av_read_frame", ret);

  // Drain decoders, then the resampler and the queue, then the encoders.
  if (FVideo.Decoder && !Decode(FVideo, nullptr)) return false;
  if (FAudio.Decoder) {
    if (!Decode(FAudio, nullptr)) return false;
    if (FResampler) {
      const int room = lav::swr_get_out_samples(FResampler.get(), 0);
      if (room > 0) {
        std::vector<uint8_t*>& tail = FQueue.Reserve(room);
        const int got = lav::swr_convert(FResampler.get(), tail.data(), room, nullptr, 0);
        if (got < 0) return Fail("swr_convert", got);
        FQueue.Commit(got);
      }
    }
    if (FNextAudioPts == AV_NOPTS_VALUE) FNextAudioPts = 0;
    if (!SendAudioBlocks(true)) return false;
  }
  if (FVideo.Encoder && !Encode(FVideo, nullptr)) return false;
  if (FAudio.Encoder && !Encode(FAudio, nullptr)) return false;
  ret = lav::av_write_trailer(FOutput.get());
  if (ret < 0) return Fail("av_write_trailer", ret);
  // Closed here rather than by the owner, whose deleter cannot report the
  // last buffered write failing.
  if (!(FOutput->oformat->flags & AVFMT_NOFILE)) {
    ret = lav::avio_closep(&FOutput->pb);
    if (ret < 0) return Fail(FOutputPath.c_str(), ret);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_minimal_loop INPUT OUTPUT THREADS\n");
    return 2;
  }
  const int threads = std::atoi(argv[3]);
  if (threads < 0) {
    std::fprintf(stderr, "bench_minimal_loop: bad thread count %s\n", argv[3]);
    return 2;
  }
  RuntimeInit();
  int status = 1;
  TFFLoader& loader = FFLoader();
  // The libraries' own messages go to standard error as they are.
  loader.SetHookLog(false);
  loader.SetLibraryPath(ProgramFolder() + "LibAV");
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
  } else {
    lav::av_log_set_level(AV_LOG_WARNING);
    // Scoped so every library object is freed before the libraries go.
    TMinimalLoop loop(argv[1], argv[2], threads);
    if (loop.Run())
      status = 0;
    else
      std::fprintf(stderr, "bench_minimal_loop: %s\n", loop.LastError().c_str());
  }
  RuntimeShutdown();
  return status;
}
