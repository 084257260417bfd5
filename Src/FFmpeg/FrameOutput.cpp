// The output side of a run: frames out of the graphs, fitted to the output
// frame rate, encoded and muxed; copied packets; bitstream filters; the
// encoders' drain at the end; the video statistics file.
//
// Encoders take a frame and hand out any number of packets (none while
// they look ahead), so every send is followed by taking all that is ready.
// The muxer keeps its last timestamps to itself, so each output stream
// remembers the DTS it last handed over.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

namespace {

// How far past what the task converts an output may run.
constexpr int64_t RunawaySlack = 60 * int64_t{AV_TIME_BASE};

constexpr const char* CheckLogText =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The encoder's quality figures travel as packet side data: a 32-bit
// quality, the picture type, the number of error sums and the sums. Only
// what the data really holds is read.
// Only a packet with these figures counts as a coded picture, so encoders
// that report none (sound) show no quality.
void TakeQualityStats(TOutputStream& ost, const AVPacket* pkt) {
  size_t size = 0;
  const uint8_t* data = lav::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!data || size < 6) return;
  ++ost.packets_encoded;
  // Some encoders mark the packets of their drain with a quality of -1 QP;
  // the figure of the last real picture stands.
  const int32_t quality = static_cast<int32_t>(ReadLe32(data));
  if (quality >= 0) ost.last_quality = quality;
  ost.last_pict_type = data[4];
  const int count = std::min<int>(data[5], 3);
  for (int i = 0; i < count; ++i) {
    const size_t at = 8 + 8 * static_cast<size_t>(i);
    if (at + 8 > size) break;
    ost.last_error[static_cast<size_t>(i)] =
        static_cast<int64_t>(ReadLe32(data + at) | static_cast<uint64_t>(ReadLe32(data + at + 4)) << 32);
  }
}

}  // namespace

int TCustomFFmpeg::VideoSyncMode(const AVFormatContext* oc) const {
  if (OptionValues().VideoSyncMethod != -1) return OptionValues().VideoSyncMethod;
  const int flags = oc->oformat->flags;
  if (flags & AVFMT_VARIABLE_FPS) return (flags & AVFMT_NOTIMESTAMPS) ? 0 : 2;
  return 1;
}

bool TCustomFFmpeg::WithinRecordingTime(TOutputStream& ost) {
  const TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
  if (of.recording_time != INT64_MAX &&
      lav::av_compare_ts(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, of.recording_time, AV_TIME_BASE_Q) >=
          0) {
    FinishOutputStream(ost);
    return false;
  }
  // A few pictures hours apart in a file that claims a short length would
  // make a constant-rate output repeat them until the disk is full: an
  // output far past what the task converts (its inputs' length, or the time
  // asked for) ends there, with a warning.
  const int64_t length = TotalDuration();
  if (length <= 0) return true;
  const int64_t limit = length > (INT64_MAX - RunawaySlack) / 2 ? INT64_MAX : 2 * length + RunawaySlack;
  if (lav::av_compare_ts(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, limit, AV_TIME_BASE_Q) <= 0)
    return true;
  if (!ost.ran_away) {
    ost.ran_away = 1;
    const std::string warning =
        StrFormat("Output stream #%d:%d of %s ran far past its input's length of %.3f s; it was ended at %.3f s.",
                  ost.file_index, ost.index, OutputFileName(of), static_cast<double>(length) / AV_TIME_BASE,
                  static_cast<double>(limit) / AV_TIME_BASE);
    GlobalLogger().Log(this, llWarning, warning);
    FRun.AddWarning(warning);
  }
  FinishOutputStream(ost);
  return false;
}

int TCustomFFmpeg::DrainFilters() {
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (!ost.filter || !ost.filter->filter) continue;
    if (!ost.filtered_frame) {
      ost.filtered_frame.reset(lav::av_frame_alloc());
      if (!ost.filtered_frame) return AVERROR(ENOMEM);
    }
    AVFrame* frame = ost.filtered_frame.get();
    AVFilterContext* sink = ost.filter->filter;
    TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
    AVFormatContext* oc = of.format_ctx.get();
    AVCodecContext* enc = ost.enc_ctx.get();
    int ret = 0;
    for (;;) {
      ret = lav::av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) break;
      FCounters.CountFlow();
      int64_t framePts = AV_NOPTS_VALUE;
      if (frame->pts != AV_NOPTS_VALUE) {
        framePts = lav::av_rescale_q(frame->pts, lav::av_buffersink_get_time_base(sink), enc->time_base) -
                   lav::av_rescale_q(of.start_time, AV_TIME_BASE_Q, enc->time_base);
        if (of.start_time && framePts < 0) {
          lav::av_frame_unref(frame);
          continue;
        }
      }
      switch (lav::av_buffersink_get_type(sink)) {
        case AVMEDIA_TYPE_VIDEO:
          frame->pts = framePts;
          if (ost.frame_aspect_ratio == 0) enc->sample_aspect_ratio = frame->sample_aspect_ratio;
          EncodeVideoFrame(oc, ost, frame);
          break;
        case AVMEDIA_TYPE_AUDIO:
          frame->pts = framePts;
          EncodeAudioFrame(oc, ost, frame);
          break;
        default:
          lav::av_frame_unref(frame);
          throw FFmpegException("Never occur");
      }
      lav::av_frame_unref(frame);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
      GlobalLogger().Log(this, llWarning, ErrorText("Error in av_buffersink_get_buffer_ref()", ret));
  }
  return 0;
}

int TCustomFFmpeg::ReceiveEncodedPackets(AVFormatContext* oc, TOutputStream& ost, bool draining,
                                         const char* failure) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  AVPacketPtr pkt(lav::av_packet_alloc());
  if (!pkt) RaiseTaskError(ErrorText("av_packet_alloc", AVERROR(ENOMEM)));
  int lastSize = 0;
  for (;;) {
    const int ret = lav::avcodec_receive_packet(enc, pkt.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) RaiseTaskError(failure);
    TakeQualityStats(ost, pkt.get());
    if (!draining && video && pkt->pts == AV_NOPTS_VALUE && !(ost.encoder->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = ost.sync_opts;
    const AVRational stTb = ost.stream->time_base;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = lav::av_rescale_q(pkt->pts, enc->time_base, stTb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = lav::av_rescale_q(pkt->dts, enc->time_base, stTb);
    if (pkt->duration > 0) pkt->duration = lav::av_rescale_q(pkt->duration, enc->time_base, stTb);
    // The drain of a segment's encoder counts too: the next segment's
    // packets follow it.
    if (Join()) {
      // A later segment's encoder starts its decoding times again, behind
      // the last ones written; they must go on rising. Presentation times
      // go on from the frame count already and are left alone: an encoder
      // that reorders pictures gives them out of order on purpose, and
      // forcing them to rise would move its pictures.
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (ost.last_dts != AV_NOPTS_VALUE && ost.last_dts >= pkt->dts) pkt->dts = ost.last_dts + 1;
        ost.last_dts = pkt->dts;
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
      }
      if (pkt->pts != AV_NOPTS_VALUE) ost.last_pts = std::max(ost.last_pts == AV_NOPTS_VALUE ? pkt->pts : ost.last_pts, pkt->pts);
    }
    lastSize = pkt->size;
    FCounters.CountPacket(video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, pkt->size);
    MuxPacket(oc, pkt.get(), ost);
    lav::av_packet_unref(pkt.get());
    if (ost.logfile && enc->stats_out) std::fprintf(ost.logfile.get(), "%s", enc->stats_out);
    if (ost.logfile && !enc->stats_out) ost.measured_bytes += lastSize;
    if (draining && video && !OptionValues().VStatsFileName.empty()) WriteVideoStats(ost, lastSize);
  }
  // The last statistics of a drained encoder come with its end.
  if (draining && ost.logfile && enc->stats_out) std::fprintf(ost.logfile.get(), "%s", enc->stats_out);
  return lastSize;
}

void TCustomFFmpeg::EncodeVideoFrame(AVFormatContext* oc, TOutputStream& ost, AVFrame* frame) {
  AVCodecContext* enc = ost.enc_ctx.get();
  const TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
  const TInputStream* ist = ost.source_index >= 0 ? InputStreams().at(static_cast<size_t>(ost.source_index)).get()
                                                  : nullptr;
  double duration = 0;
  if (ist && ist->stream->start_time != AV_NOPTS_VALUE && ist->first_dts != AV_NOPTS_VALUE && ost.frame_rate.num &&
      ost.frame_rate.den)
    duration = 1 / (av_q2d(ost.frame_rate) * av_q2d(enc->time_base));

  const int mode = VideoSyncMode(oc);
  if (mode == 0 && ost.sync_stream)
    frame->pts = std::llrint(static_cast<double>(ost.sync_stream->pts - of.start_time) / AV_TIME_BASE /
                             av_q2d(enc->time_base));

  // A frame without a time goes where the stream expects the next one.
  const double syncIpts =
      frame->pts == AV_NOPTS_VALUE ? static_cast<double>(ost.sync_opts) : static_cast<double>(frame->pts);
  const double delta = syncIpts - static_cast<double>(ost.sync_opts) + duration;
  int64_t n = 1;
  switch (mode) {
    case 0:
    case 255:
      // Frames that left the graph together (several from one packet, or
      // the decoder's drain) see the same input time; they still go out
      // one after the other, as encoders and muxers refuse repeated times.
      ost.sync_opts = std::max<int64_t>(std::llrint(syncIpts), ost.sync_opts);
      break;
    case 1:
      if (delta < -1.1)
        n = 0;
      else if (delta > 1.1)
        n = std::llrint(delta);
      break;
    case 2:
      if (delta <= -0.6)
        n = 0;
      else if (delta > 0.6)
        ost.sync_opts = std::llrint(syncIpts);
      break;
    default:
      throw FFmpegException("Never occur");
  }
  n = std::min<int64_t>(n, ost.max_frames - ost.frame_number);
  if (n <= 0) {
    FCounters.CountDrop();
    GlobalLogger().Log(this, llVerbose, "*** drop!");
    return;
  }
  if (n > 1) {
    if (static_cast<float>(n) > OptionValues().DtsErrorThreshold * 30.0f) {
      GlobalLogger().LogFmt(this, llError, "%d frame duplication too large, skipping", static_cast<int>(n - 1));
      FCounters.CountRefusedDup();
      return;
    }
    FCounters.CountDups(static_cast<int32_t>(n - 1));
    GlobalLogger().LogFmt(this, llVerbose, "*** %d dup!", static_cast<int>(n - 1));
  }

  int frameSize = 0;
  for (int64_t i = 0; i < n && !Aborted() && !FStopped; ++i) {
    frame->pts = ost.sync_opts;
    if (!WithinRecordingTime(ost)) return;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME) && ost.top_field_first >= 0)
      frame->top_field_first = ost.top_field_first != 0;
    if (!frame->interlaced_frame)
      enc->field_order = AV_FIELD_PROGRESSIVE;
    else if (enc->codec_id == AV_CODEC_ID_MJPEG)
      enc->field_order = frame->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
    else
      enc->field_order = frame->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
    frame->quality = enc->global_quality;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (ost.forced_kf_index < static_cast<int32_t>(ost.forced_kf_pts.size()) &&
        frame->pts >= ost.forced_kf_pts[static_cast<size_t>(ost.forced_kf_index)]) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      ++ost.forced_kf_index;
    }
    // The encoder takes its own reference, so the same frame can go again
    // with the next time when it is duplicated.
    if (lav::avcodec_send_frame(enc, ShowOutputPicture(ost, frame)) < 0) RaiseTaskError("Video encoding failed");
    frameSize = ReceiveEncodedPackets(oc, ost, false, "Video encoding failed");
    ++ost.sync_opts;
    ++ost.frame_number;
  }
  if (!OptionValues().VStatsFileName.empty() && frameSize) WriteVideoStats(ost, frameSize);
}

AVFrame* TCustomFFmpeg::ShowOutputPicture(const TOutputStream& ost, AVFrame* frame) {
  const bool hooks = FHooks.HooksOutputPictures();
  const bool preview = FPreview.Shown();
  if (!hooks && !preview) return frame;
  const int64_t pts = lav::av_rescale_q(frame->pts, ost.enc_ctx->time_base, AV_TIME_BASE_Q);
  const int32_t frameNumber = ost.frame_number + 1;
  bool bitmapCurrent = false;
  AVFrame* shown =
      hooks ? FHooks.ProcessOutputPicture(frame, pts, frameNumber, FPreview.Converter(), bitmapCurrent) : frame;
  if (preview) FPreview.PreviewFrame(shown, bitmapCurrent, pts, frameNumber);
  return shown;
}

void TCustomFFmpeg::EncodeAudioFrame(AVFormatContext* oc, TOutputStream& ost, AVFrame* frame) {
  if (!WithinRecordingTime(ost)) return;
  AVCodecContext* enc = ost.enc_ctx.get();
  if (frame->pts == AV_NOPTS_VALUE || OptionValues().AudioSyncMethod < 0) frame->pts = ost.sync_opts;
  // The start of a joined segment, whose sound rarely meets the last one's
  // end to the sample: a frame mostly heard already is left out, one that
  // overlaps or misses the end by less than half a frame follows it
  // directly, so that the sound neither goes back in time (which disc
  // authoring refuses) nor leaves a crack, and stays with the pictures.
  if (Join() && ost.sync_opts > 0) {
    const int64_t half = frame->nb_samples / 2;
    if (frame->pts + half < ost.sync_opts) return;
    if (frame->pts < ost.sync_opts + half) frame->pts = ost.sync_opts;
  }
  ost.sync_opts = frame->pts + frame->nb_samples;
  FHooks.ShowOutputSamples(frame, enc->sample_fmt, enc->ch_layout.nb_channels, enc->sample_rate,
                           lav::av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q));
  if (lav::avcodec_send_frame(enc, frame) < 0) RaiseTaskError("Audio encoding failed (avcodec_encode_audio2)");
  ReceiveEncodedPackets(oc, ost, false, "Audio encoding failed (avcodec_encode_audio2)");
}

void TCustomFFmpeg::EncodeSubtitle(AVFormatContext* oc, TOutputStream& ost, AVSubtitle* sub, TInputStream&) {
  if (sub->pts == AV_NOPTS_VALUE) {
    if (OptionValues().ExitOnError) RaiseTaskError("Subtitle packets must have a pts");
    GlobalLogger().Log(this, llError, "Subtitle packets must have a pts");
    return;
  }
  uint8_t* buffer = SubtitleBuffer();
  AVCodecContext* enc = ost.enc_ctx.get();
  const TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int nb = dvb ? 2 : 1;
  const int64_t pts = sub->pts - of.start_time;
  AVPacketPtr pkt(lav::av_packet_alloc());
  if (!pkt) RaiseTaskError(ErrorText("av_packet_alloc", AVERROR(ENOMEM)));
  for (int i = 0; i < nb; ++i) {
    ost.sync_opts = lav::av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
    if (!WithinRecordingTime(ost)) break;
    sub->pts = pts + lav::av_rescale_q(sub->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    // The second DVB packet clears the screen; its rectangles are put back
    // so that the subtitle's owner frees them.
    const unsigned rects = sub->num_rects;
    if (i == 1) sub->num_rects = 0;
    const int size = lav::avcodec_encode_subtitle(enc, buffer, SubtitleBufferSize, sub);
    if (i == 1) sub->num_rects = rects;
    if (size < 0) RaiseTaskError("Subtitle encoding failed");
    // Not reference-counted: the muxer copies it, and the buffer is free
    // for the next subtitle.
    pkt->data = buffer;
    pkt->size = size;
    pkt->pts = lav::av_rescale_q(sub->pts, AV_TIME_BASE_Q, ost.stream->time_base);
    pkt->dts = pkt->pts;
    pkt->duration =
        lav::av_rescale_q(static_cast<int64_t>(sub->end_display_time), AVRational{1, 1000}, ost.stream->time_base);
    if (dvb) pkt->pts += 90 * static_cast<int64_t>(i == 0 ? sub->start_display_time : sub->end_display_time);
    pkt->dts = pkt->pts;
    FCounters.CountPacket(AVMEDIA_TYPE_SUBTITLE, size);
    MuxPacket(oc, pkt.get(), ost);
    lav::av_packet_unref(pkt.get());
  }
}

void TCustomFFmpeg::CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt) {
  const TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
  const AVRational inTb = ist.stream->time_base;
  const AVRational outTb = ost.stream->time_base;
  const int64_t startTb = lav::av_rescale_q(of.start_time, AV_TIME_BASE_Q, outTb);

  if (ost.frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost.copy_initial_nonkeyframes) return;
  if (ost.frame_number == 0 && ist.pts < of.start_time && ost.copy_prior_start == 0) return;
  if (of.recording_time != INT64_MAX && ist.pts >= of.recording_time + of.start_time) {
    FinishOutputStream(ost);
    return;
  }

  const AVMediaType type = ost.stream->codecpar->codec_type;
  FCounters.CountPacket(type, pkt->size);
  if (type == AVMEDIA_TYPE_VIDEO) ++ost.sync_opts;

  AVPacketPtr opkt(lav::av_packet_alloc());
  if (!opkt) RaiseTaskError(ErrorText("av_packet_alloc", AVERROR(ENOMEM)));
  if (const int ret = lav::av_packet_ref(opkt.get(), pkt); ret < 0) RaiseTaskError(ErrorText("av_packet_ref", ret));

  opkt->pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lav::av_rescale_q(pkt->pts, inTb, outTb) - startTb;
  opkt->dts = (pkt->dts == AV_NOPTS_VALUE ? lav::av_rescale_q(ist.dts, AV_TIME_BASE_Q, outTb)
                                          : lav::av_rescale_q(pkt->dts, inTb, outTb)) -
              startTb;
  const AVCodecParameters* par = ist.stream->codecpar;
  if (type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE && par->sample_rate > 0) {
    int duration = lav::av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), pkt->size);
    if (!duration) duration = par->frame_size;
    opkt->dts = opkt->pts = lav::av_rescale_delta(inTb, pkt->dts, AVRational{1, par->sample_rate}, duration,
                                                  &ist.filter_in_rescale_delta_last, outTb) -
                            startTb;
  }
  opkt->duration = lav::av_rescale_q(pkt->duration, inTb, outTb);
  // Only a joined output's seams ask where the copied stream ends.
  if (Join() && opkt->pts != AV_NOPTS_VALUE) {
    // A picture without a duration lasts one frame of its stream's rate.
    int64_t lasts = opkt->duration;
    const AVRational rate = ist.stream->avg_frame_rate;
    if (lasts <= 0 && type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0)
      lasts = lav::av_rescale_q(1, av_inv_q(rate), outTb);
    const int64_t end = opkt->pts + std::max<int64_t>(lasts, 0);
    ost.copied_end = ost.copied_end == AV_NOPTS_VALUE ? end : std::max(ost.copied_end, end);
  }

  // Muxers want rising decoding times: equal ones are nudged apart.
  if (opkt->dts != AV_NOPTS_VALUE) {
    if (ost.last_dts != AV_NOPTS_VALUE && ost.last_dts >= opkt->dts) opkt->dts = ost.last_dts + 1;
    if (opkt->pts != AV_NOPTS_VALUE && opkt->pts < opkt->dts) opkt->pts = opkt->dts;
    ost.last_dts = opkt->dts;
  }
  MuxPacket(OutputFiles()[static_cast<size_t>(ost.file_index)]->format_ctx.get(), opkt.get(), ost);
}

void TCustomFFmpeg::WritePacket(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost) {
  pkt->stream_index = ost.index;
  // The muxer leaves the packet blank, also on failure.
  if (pkt->dts != AV_NOPTS_VALUE) ost.mux_dts = pkt->dts;
  const int64_t size = pkt->size;
  int ret = 0;
  {
    const auto writing = Deadline().ArmWrite();
    ret = lav::av_interleaved_write_frame(oc, pkt);
  }
  if (ret < 0) RaiseTaskError(ErrorText("av_interleaved_write_frame()", ret) + ". " + CheckLogText);
  ++ost.packets_written;
  ost.bytes_written += size;
  FCounters.CountFlow();
}

namespace {

// Runs a packet (or, with none, the end) through the chain from filter k
// on, and writes what comes out of the last one.
template <typename TWrite>
void FilterPacket(TCustomFFmpeg& task, TOutputStream& ost, size_t k, AVPacket* pkt, bool exitOnError,
                  const TWrite& write, const std::function<void(const std::string&)>& raise) {
  if (k >= ost.bitstream_filters.size()) {
    if (pkt) write(pkt);
    return;
  }
  TBitstreamFilter& bsf = ost.bitstream_filters[k];
  AVBSFContext* ctx = bsf.ctx.get();
  auto fail = [&](int code) {
    const std::string text =
        ErrorText(StrFormat("Failed to open bitstream filter %s for stream %d with codec %s", bsf.filter->name,
                            ost.index, ost.encoder ? ost.encoder->name : "copy"),
                  code);
    if (exitOnError) raise(text);
    GlobalLogger().Log(&task, llError, text);
  };
  if (!ctx) {
    FilterPacket(task, ost, k + 1, pkt, exitOnError, write, raise);
    return;
  }
  int ret = lav::av_bsf_send_packet(ctx, pkt);
  if (ret < 0 && ret != AVERROR_EOF) {
    fail(ret);
    // The packet goes on as the filter left it.
    if (pkt) FilterPacket(task, ost, k + 1, pkt, exitOnError, write, raise);
    return;
  }
  AVPacketPtr out(lav::av_packet_alloc());
  if (!out) raise(ErrorText("av_packet_alloc", AVERROR(ENOMEM)));
  for (;;) {
    ret = lav::av_bsf_receive_packet(ctx, out.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      fail(ret);
      break;
    }
    FilterPacket(task, ost, k + 1, out.get(), exitOnError, write, raise);
    lav::av_packet_unref(out.get());
  }
  if (!pkt) FilterPacket(task, ost, k + 1, nullptr, exitOnError, write, raise);
}

}  // namespace

void TCustomFFmpeg::MuxPacket(AVFormatContext* oc, AVPacket* pkt, TOutputStream& ost) {
  const AVMediaType type = ost.stream->codecpar->codec_type;
  if ((type == AVMEDIA_TYPE_VIDEO && OptionValues().VideoSyncMethod == 255) ||
      (type == AVMEDIA_TYPE_AUDIO && OptionValues().AudioSyncMethod < 0))
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;

  if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && pkt->dts != AV_NOPTS_VALUE &&
      ost.mux_dts != 0 && ost.mux_dts != AV_NOPTS_VALUE) {
    const int64_t max = ost.mux_dts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
    if (max > pkt->dts) {
      lav::av_log(oc, (type == AVMEDIA_TYPE_AUDIO && max - pkt->dts <= 2) ? AV_LOG_DEBUG : AV_LOG_WARNING,
                  "st:%d PTS: %" PRId64 " DTS: %" PRId64 " < %" PRId64 " invalid, clipping\n", ost.index, pkt->pts,
                  pkt->dts, max);
      if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
      pkt->dts = max;
    }
  }

  if (!(type == AVMEDIA_TYPE_VIDEO && ost.encoder)) {
    if (ost.frame_number >= ost.max_frames) {
      lav::av_packet_unref(pkt);
      return;
    }
    ++ost.frame_number;
  }

  if (ost.bitstream_filters.empty()) {
    WritePacket(oc, pkt, ost);
    return;
  }
  FilterPacket(
      *this, ost, 0, pkt, OptionValues().ExitOnError != 0, [&](AVPacket* out) { WritePacket(oc, out, ost); },
      [this](const std::string& text) { RaiseTaskError(text); });
  lav::av_packet_unref(pkt);
}

void TCustomFFmpeg::FlushBitstreamFilters() {
  // Segments of a joined output share the first segment's chains.
  const size_t count = OwnStreamCount();
  for (size_t i = 0; i < count; ++i) {
    TOutputStream& ost = *OutputStreams()[i];
    if (ost.bitstream_filters.empty()) continue;
    AVFormatContext* oc = OutputFiles().at(static_cast<size_t>(ost.file_index))->format_ctx.get();
    FilterPacket(
        *this, ost, 0, nullptr, OptionValues().ExitOnError != 0, [&](AVPacket* out) { WritePacket(oc, out, ost); },
        [this](const std::string& text) { RaiseTaskError(text); });
  }
}

void TCustomFFmpeg::FlushEncoders() {
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (ost.flushed) continue;
    ost.flushed = 1;
    if (!ost.encoding_needed || !ost.enc_ctx) continue;
    AVCodecContext* enc = ost.enc_ctx.get();
    const char* name = nullptr;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
      name = "Video";
    else if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size > 1)
      name = "Audio";
    if (!name) continue;
    const std::string failure = StrFormat("%s encoding failed", name);
    const int ret = lav::avcodec_send_frame(enc, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) RaiseTaskError(failure);
    ReceiveEncodedPackets(OutputFiles().at(static_cast<size_t>(ost.file_index))->format_ctx.get(), ost, true,
                          failure.c_str());
  }
}

uint8_t* TCustomFFmpeg::SubtitleBuffer() {
  if (!FSubtitleBuffer) {
    FSubtitleBuffer.reset(static_cast<uint8_t*>(lav::av_malloc(SubtitleBufferSize)));
    if (!FSubtitleBuffer) RaiseTaskError(ErrorText("av_malloc", AVERROR(ENOMEM)));
  }
  return FSubtitleBuffer.get();
}

FILE* TCustomFFmpeg::VideoStatsFile() {
  if (!FVStatsFile) {
    FVStatsFile.reset(std::fopen(OptionValues().VStatsFileName.c_str(), "w"));
    if (!FVStatsFile) RaiseTaskError("fopen fail: " + OptionValues().VStatsFileName);
  }
  return FVStatsFile.get();
}

void TCustomFFmpeg::WriteVideoStats(TOutputStream& ost, int frameSize) {
  FILE* f = VideoStatsFile();
  AVCodecContext* enc = ost.enc_ctx.get();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::fprintf(f, "frame= %5d q= %2.1f ", ost.frame_number, ost.last_quality / static_cast<double>(FF_QP2LAMBDA));
  if ((enc->flags & AV_CODEC_FLAG_PSNR) && enc->width > 0 && enc->height > 0)
    std::fprintf(f, "PSNR= %6.2f ",
                 -10.0 * std::log10(static_cast<double>(ost.last_error[0]) /
                                    (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
  std::fprintf(f, "f_size= %6d ", frameSize);
  int64_t endPts = lav::av_stream_get_end_pts(ost.stream);
  if (endPts == AV_NOPTS_VALUE) endPts = 0;
  double ti1 = static_cast<double>(endPts) * av_q2d(enc->time_base);
  if (ti1 < 0.01) ti1 = 0.01;
  const double bitrate = frameSize * 8 / av_q2d(enc->time_base) / 1000.0;
  const double videoBytes = static_cast<double>(FCounters.VideoBytes());
  const double avg = videoBytes * 8 / ti1 / 1000.0;
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", videoBytes / 1024, ti1,
               bitrate, avg);
  const int pictType = ost.last_pict_type;
  std::fprintf(f, "type= %c\n", lav::av_get_picture_type_char(static_cast<AVPictureType>(pictType)));
}
