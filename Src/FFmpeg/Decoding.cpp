// The input side of a run: predicted timestamps of every input stream,
// decoding into the stream's filter graphs, and stream copies.
//
// Decoders take a packet whole and hand out any number of frames. The
// prediction still advances the way it did when one call decoded one frame:
// the decoding timestamp once per packet, the presentation timestamp once
// per frame, and every further frame of one packet counts as a call of its
// own with the decoder's own frame duration.
#include <cmath>
#include <cstring>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

namespace {

// Microseconds of one picture as the decoder counts them; 0 when the
// decoder has no usable time base (a zero denominator would trap).
int64_t DecoderFrameDuration(const TInputStream& ist) {
  const AVCodecContext* dec = ist.dec_ctx.get();
  int ticks = dec->ticks_per_frame > 0 ? dec->ticks_per_frame : 1;
  if (const AVCodecParserContext* parser = lav::av_stream_get_parser(ist.stream)) ticks = parser->repeat_pict + 1;
  AVRational tb = dec->time_base;
  if (tb.num <= 0 || tb.den <= 0) {
    // Decoders of this generation leave their time base alone; one picture
    // of the frame rate is the same figure.
    if (dec->framerate.num > 0 && dec->framerate.den > 0) {
      tb = AVRational{dec->framerate.den, dec->framerate.num};
      ticks = 1;
    } else {
      return 0;
    }
  }
  return static_cast<int64_t>(AV_TIME_BASE) * tb.num * ticks / tb.den;
}

// The predicted decoding time moves on by a picture's duration; without a
// known time or a duration there is nothing to predict from.
void AdvanceNextDts(TInputStream& ist, int64_t duration) {
  if (ist.dts != AV_NOPTS_VALUE && duration)
    ist.next_dts += duration;
  else
    ist.next_dts = AV_NOPTS_VALUE;
}

}  // namespace

bool TCustomFFmpeg::OutputTakesPacket(const TOutputStream& ost, const TInputStream& ist, int istIndex) const {
  if (ost.source_index != istIndex) return false;
  const TOutputFile& of = *OutputFiles().at(static_cast<size_t>(ost.file_index));
  return of.start_time == 0 || ist.pts >= of.start_time;
}

void TCustomFFmpeg::RateEmulationWait(TInputStream& ist) {
  if (!InputFiles().at(static_cast<size_t>(ist.file_index))->rate_emu) return;
  // Short slices, so that a stop request is not held up by a long wait.
  for (;;) {
    if (Aborted() || FStopped) return;
    const int64_t now = lav::av_gettime() - ist.start;
    if (ist.dts <= now) return;
    const int64_t wait = std::min<int64_t>(ist.dts - now, 100000);
    lav::av_usleep(static_cast<unsigned>(wait));
  }
}

void TCustomFFmpeg::SendEndOfStream(TInputStream& ist) {
  for (TInputFilter* ifilter : ist.filters) {
    const int ret = lav::av_buffersrc_add_frame_flags(ifilter->filter, nullptr, 0);
    if (ret < 0 && ret != AVERROR_EOF)
      GlobalLogger().Log(this, llWarning, ErrorText("av_buffersrc_add_frame_flags", ret));
  }
}

void TCustomFFmpeg::PushFrameToFilters(TInputStream& ist, AVFrame* frame, int flags) {
  // The frame stays the stream's: every input gets its own reference.
  for (TInputFilter* ifilter : ist.filters) {
    if (ifilter->graph && ifilter->graph->natives && !ifilter->graph->natives->Empty())
      PollNativeFilters(*ifilter->graph);
    const int ret = lav::av_buffersrc_add_frame_flags(ifilter->filter, frame, flags | AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0 && ret != AVERROR_EOF) RaiseTaskError("Failed to inject frame into filter network");
    FCounters.CountFlow();
  }
}

int TCustomFFmpeg::DecodeAudioFrame(TInputStream& ist, AVFrame* frame) {
  AVCodecContext* dec = ist.dec_ctx.get();
  if (dec->sample_rate <= 0) {
    lav::av_log(dec, AV_LOG_ERROR, "Sample rate %d invalid\n", dec->sample_rate);
    return AVERROR_INVALIDDATA;
  }
  if (frame->nb_samples < 1)
    RaiseTaskErrorFmt("the decoder \"%s\" return bad result.", ist.decoder ? ist.decoder->name : "");
  const int64_t span = static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / dec->sample_rate;
  ist.next_pts += span;
  ist.next_dts += span;
  const int64_t start =
      frame->pts != AV_NOPTS_VALUE ? lav::av_rescale_q(frame->pts, ist.stream->time_base, AV_TIME_BASE_Q) : ist.dts;
  if (OutsideInputCut(ist, start, span)) return 0;

  FHooks.ShowInputSamples(frame, dec->sample_fmt, dec->ch_layout.nb_channels, dec->sample_rate, ist.pts);
  RateEmulationWait(ist);

  const int channels = dec->ch_layout.nb_channels;
  if (frame->format != ist.resample_sample_fmt || channels != ist.resample_channels ||
      lav::av_channel_layout_compare(&frame->ch_layout, &ist.resample_ch_layout.get()) != 0 ||
      frame->sample_rate != ist.resample_sample_rate) {
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && !GuessInputChannelLayout(ist))
      RaiseTaskErrorFmt("Unable to find default channel layout for Input Stream #%d.%d", ist.file_index,
                        ist.stream->index);
    if (int ret = lav::av_channel_layout_copy(&frame->ch_layout, &dec->ch_layout); ret < 0)
      RaiseTaskError(ErrorText("av_channel_layout_copy", ret));
    char oldLayout[64] = "";
    char newLayout[64] = "";
    lav::av_channel_layout_describe(&ist.resample_ch_layout.get(), oldLayout, sizeof(oldLayout));
    lav::av_channel_layout_describe(&frame->ch_layout, newLayout, sizeof(newLayout));
    const char* oldFmt = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist.resample_sample_fmt));
    const char* newFmt = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    GlobalLogger().LogFmt(this, llInfo,
                          "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s "
                          "ch:%d chl:%s",
                          ist.file_index, ist.stream->index, ist.resample_sample_rate, oldFmt ? oldFmt : "?",
                          ist.resample_channels, oldLayout, frame->sample_rate, newFmt ? newFmt : "?", channels,
                          newLayout);
    ist.resample_sample_fmt = frame->format;
    ist.resample_sample_rate = frame->sample_rate;
    if (int ret = ist.resample_ch_layout.CopyFrom(frame->ch_layout); ret < 0)
      RaiseTaskError(ErrorText("av_channel_layout_copy", ret));
    ist.resample_channels = channels;
    // The graph's input is described from the decoder context, which may
    // still tell the previous format while the frame already has the new.
    dec->sample_rate = frame->sample_rate;
    dec->sample_fmt = static_cast<AVSampleFormat>(frame->format);
    for (auto& graph : FilterGraphs()) {
      if (!InputStreamInGraph(*graph, ist)) continue;
      if (ConfigureFilterGraph(*graph) < 0) RaiseTaskError("Error reinitializing filters!");
      for (auto& output : graph->outputs) {
        TOutputStream* ost = output->ost;
        if (ost && ost->encoder && ost->encoder->type == AVMEDIA_TYPE_AUDIO &&
            !(ost->encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ost->enc_ctx)
          lav::av_buffersink_set_frame_size(output->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
      }
    }
  }

  // The decoder stamps frames in the stream's time base; a frame without a
  // time takes the predicted one.
  AVRational tb = ist.stream->time_base;
  if (frame->pts == AV_NOPTS_VALUE) {
    frame->pts = ist.dts;
    tb = AV_TIME_BASE_Q;
  }
  if (frame->pts != AV_NOPTS_VALUE) {
    const AVRational sampleTb{1, dec->sample_rate};
    frame->pts = lav::av_rescale_delta(tb, frame->pts, sampleTb, frame->nb_samples, &ist.filter_in_rescale_delta_last,
                                       sampleTb);
  }
  PushFrameToFilters(ist, frame, AV_BUFFERSRC_FLAG_PUSH);
  frame->pts = AV_NOPTS_VALUE;
  return 0;
}

int TCustomFFmpeg::DecodeVideoFrame(TInputStream& ist, AVFrame* frame, const AVPacket*) {
  if (ist.top_field_first >= 0) frame->top_field_first = ist.top_field_first;
  const int64_t best = frame->best_effort_timestamp;
  if (best != AV_NOPTS_VALUE) {
    frame->pts = best;
    ist.pts = ist.next_pts = lav::av_rescale_q(best, ist.stream->time_base, AV_TIME_BASE_Q);
  }
  // A picture belongs to the piece when its middle does: times rounded
  // through the stream's time base must not lose the picture at the start.
  if (OutsideInputCut(ist, ist.pts + DecoderFrameDuration(ist) / 2, 0)) return 0;

  frame = FHooks.ProcessInputPicture(frame, ++ist.hook_frame_count, ist.pts, OptionValues().Deinterlace != 0);
  RateEmulationWait(ist);

  if (ist.stream->sample_aspect_ratio.num) frame->sample_aspect_ratio = ist.stream->sample_aspect_ratio;

  if (frame->width != ist.resample_width || frame->height != ist.resample_height ||
      frame->format != ist.resample_pix_fmt) {
    const char* oldFmt = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(ist.resample_pix_fmt));
    const char* newFmt = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    GlobalLogger().LogFmt(this, llInfo, "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                          ist.file_index, ist.stream->index, ist.resample_width, ist.resample_height,
                          oldFmt ? oldFmt : "none", frame->width, frame->height, newFmt ? newFmt : "none");
    ist.resample_width = frame->width;
    ist.resample_height = frame->height;
    ist.resample_pix_fmt = frame->format;
    if (ist.reinit_filters != 0)
      for (auto& graph : FilterGraphs())
        if (InputStreamInGraph(*graph, ist) && ConfigureFilterGraph(*graph) < 0)
          RaiseTaskError("Error reinitializing filters!");
  }
  if (frame->sample_aspect_ratio.num == 0) frame->sample_aspect_ratio = ist.stream->sample_aspect_ratio;

  PushFrameToFilters(ist, frame, AV_BUFFERSRC_FLAG_PUSH);
  return 0;
}

void TCustomFFmpeg::Sub2VideoCopyRect(uint8_t* dst, int dstLinesize, int w, int h, const AVSubtitleRect* r) {
  if (r->type != SUBTITLE_BITMAP) {
    GlobalLogger().Log(this, llWarning, "sub2video: non-bitmap subtitle");
    return;
  }
  if (r->x < 0 || r->y < 0 || r->x + r->w > w || r->y + r->h > h) {
    GlobalLogger().Log(this, llWarning, "sub2video: rectangle overflowing");
    return;
  }
  const uint32_t* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
  for (int y = 0; y < r->h; ++y) {
    const uint8_t* src = r->data[0] + static_cast<ptrdiff_t>(y) * r->linesize[0];
    uint32_t* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(r->y + y) * dstLinesize) + r->x;
    for (int x = 0; x < r->w; ++x) row[x] = palette[src[x]];
  }
}

void TCustomFFmpeg::Sub2VideoPush(TInputStream& ist, int64_t pts) {
  AVFrame* canvas = ist.sub2video.frame.get();
  canvas->pts = pts;
  ist.sub2video.last_pts = pts;
  PushFrameToFilters(ist, canvas, AV_BUFFERSRC_FLAG_NO_CHECK_FORMAT | AV_BUFFERSRC_FLAG_PUSH);
}

void TCustomFFmpeg::Sub2VideoUpdate(TInputStream& ist, const AVSubtitle* sub) {
  AVFrame* canvas = ist.sub2video.frame.get();
  if (!canvas) return;
  int64_t start = 0;
  int64_t end = 0;
  unsigned rects = 0;
  if (sub) {
    const AVRational tb = ist.stream->time_base;
    start = lav::av_rescale_q(sub->pts + static_cast<int64_t>(sub->start_display_time) * 1000, AV_TIME_BASE_Q, tb);
    end = lav::av_rescale_q(sub->pts + static_cast<int64_t>(sub->end_display_time) * 1000, AV_TIME_BASE_Q, tb);
    rects = sub->num_rects;
  } else {
    start = ist.sub2video.end_pts;
    end = INT64_MAX;
  }
  // The graph may still hold the previous picture.
  if (const int ret = lav::av_frame_make_writable(canvas); ret < 0)
    RaiseTaskError(ErrorText("av_frame_make_writable", ret));
  for (int y = 0; y < canvas->height; ++y)
    std::memset(canvas->data[0] + static_cast<ptrdiff_t>(y) * canvas->linesize[0], 0,
                static_cast<size_t>(canvas->width) * 4);
  for (unsigned i = 0; i < rects; ++i)
    Sub2VideoCopyRect(canvas->data[0], canvas->linesize[0], canvas->width, canvas->height, sub->rects[i]);
  Sub2VideoPush(ist, start);
  ist.sub2video.end_pts = end;
}

void TCustomFFmpeg::Sub2VideoHeartbeat(TInputStream& ist, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return;
  // Overlays wait for a picture of every input; a subtitle stream gives
  // one only now and then, so its picture is repeated while video comes.
  const TInputFile& file = *InputFiles().at(static_cast<size_t>(ist.file_index));
  for (int i = 0; i < file.stream_count; ++i) {
    TInputStream& other = *InputStreams()[static_cast<size_t>(file.first_stream + i)];
    if (!other.sub2video.frame) continue;
    const int64_t pts2 = lav::av_rescale_q(pts, ist.stream->time_base, other.stream->time_base) - 1;
    if (pts2 <= other.sub2video.last_pts) continue;
    if (pts2 >= other.sub2video.end_pts) Sub2VideoUpdate(other, nullptr);
    unsigned failed = 0;
    for (TInputFilter* ifilter : other.filters) failed += lav::av_buffersrc_get_nb_failed_requests(ifilter->filter);
    if (failed) Sub2VideoPush(other, pts2);
  }
}

int TCustomFFmpeg::DecodeSubtitle(TInputStream& ist, AVPacket* pkt, bool& gotOutput) {
  TSubtitle subtitle;
  int got = 0;
  AVPacketPtr empty;
  if (!pkt) {
    empty.reset(lav::av_packet_alloc());
    if (!empty) return AVERROR(ENOMEM);
    pkt = empty.get();
  }
  int ret = lav::avcodec_decode_subtitle2(ist.dec_ctx.get(), &subtitle.get(), &got, pkt);
  gotOutput = got != 0;
  if (ret < 0 || (!got && pkt->size == 0 && !(ist.fix_sub_duration && ist.prev_sub.got_output))) return ret;
  if (!got) {
    // At the end of the input nothing follows that could shorten the held
    // subtitle: it goes on as it is.
    if (pkt->size != 0 || !ist.fix_sub_duration || !ist.prev_sub.got_output) return ret;
    subtitle.Swap(ist.prev_sub.subtitle);
    got = 1;
    ist.prev_sub.got_output = 0;
    gotOutput = true;
  } else if (ist.fix_sub_duration) {
    TInputStream::TPrevSub& prev = ist.prev_sub;
    if (prev.got_output) {
      const int64_t end = lav::av_rescale(subtitle.get().pts - prev.subtitle.get().pts, 1000, AV_TIME_BASE);
      if (end < prev.subtitle.get().end_display_time) {
        lav::av_log(ist.dec_ctx.get(), AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d\n",
                    static_cast<int>(prev.subtitle.get().end_display_time), static_cast<int>(end));
        prev.subtitle.get().end_display_time = static_cast<uint32_t>(end);
      }
    }
    // The new subtitle waits for the next one to know its end; the held one
    // goes on now.
    std::swap(got, prev.got_output);
    std::swap(ret, prev.ret);
    subtitle.Swap(prev.subtitle);
    gotOutput = got != 0;
  }
  if (got) Sub2VideoUpdate(ist, &subtitle.get());
  if (!got || subtitle.get().num_rects == 0) return ret;

  RateEmulationWait(ist);
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (!ost.encoding_needed || ost.source_index < 0 || InputStreams()[static_cast<size_t>(ost.source_index)].get() != &ist)
      continue;
    if (!OutputTakesPacket(ost, ist, ost.source_index)) continue;
    EncodeSubtitle(OutputFiles()[static_cast<size_t>(ost.file_index)]->format_ctx.get(), ost, &subtitle.get(), ist);
  }
  return ret;
}

int TCustomFFmpeg::DecodeMediaPacket(TInputStream& ist, const AVPacket* pkt) {
  AVStream* st = ist.stream;
  AVCodecContext* dec = ist.dec_ctx.get();
  const AVMediaType type = st->codecpar->codec_type;
  // A picture lasts as long as its packet says, else as the decoder's rate.
  auto pictureDuration = [&](const AVPacket* source) {
    return source && source->duration ? lav::av_rescale_q(source->duration, st->time_base, AV_TIME_BASE_Q)
                                      : DecoderFrameDuration(ist);
  };
  if (!ist.decoded_frame) {
    ist.decoded_frame.reset(lav::av_frame_alloc());
    if (!ist.decoded_frame) return AVERROR(ENOMEM);
  }
  AVFrame* frame = ist.decoded_frame.get();
  ist.pts = ist.next_pts;
  ist.dts = ist.next_dts;

  int ret = 0;
  if (pkt) {
    AVPacketPtr copy(lav::av_packet_alloc());
    if (!copy) return AVERROR(ENOMEM);
    if ((ret = lav::av_packet_ref(copy.get(), pkt)) < 0) return ret;
    if (type == AVMEDIA_TYPE_VIDEO) copy->dts = lav::av_rescale_q(ist.dts, AV_TIME_BASE_Q, st->time_base);
    ret = lav::avcodec_send_packet(dec, copy.get());
  } else {
    ret = lav::avcodec_send_packet(dec, nullptr);
    // A decoder drained before (a joined segment) says so; no error.
    if (ret == AVERROR_EOF) ret = 0;
  }
  if (ret < 0) return ret;

  // While draining, a damaged picture does not end the drain: the frames
  // held behind it still come. The library gives up on a decoder that keeps
  // failing; the bound here is for one that never says so.
  constexpr int DrainErrorLimit = 64;
  int drainErrors = 0;
  int drainResult = 0;
  int frames = 0;
  for (;;) {
    ret = lav::avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret >= 0) {
      if (frames > 0) {
        ist.pts = ist.next_pts;
        ist.dts = ist.next_dts;
        if (pkt) {
          GlobalLogger().LogFmt(this, ist.showed_multi_packet_warning ? llVerbose : llWarning,
                                "Multiple frames in a packet from stream %d", pkt->stream_index);
          ist.showed_multi_packet_warning = 1;
        }
      }
      if (type == AVMEDIA_TYPE_AUDIO) {
        ret = DecodeAudioFrame(ist, frame);
      } else {
        ret = DecodeVideoFrame(ist, frame, pkt);
        // Only the packet's first picture is the one its duration speaks for.
        const int64_t duration = pictureDuration(frames == 0 ? pkt : nullptr);
        AdvanceNextDts(ist, duration);
        ist.next_pts += duration;
      }
      lav::av_frame_unref(frame);
      ++frames;
    }
    if (ret < 0) {
      if (pkt || ++drainErrors > DrainErrorLimit) return ret;
      if (!drainResult) drainResult = ret;
    }
  }
  // A packet that gave no picture still moves the decoding time on; the
  // end of the input moves it once more.
  if (type == AVMEDIA_TYPE_VIDEO && (frames == 0 || !pkt)) {
    if (!pkt) {
      ist.pts = ist.next_pts;
      ist.dts = ist.next_dts;
    }
    AdvanceNextDts(ist, pictureDuration(pkt));
  }
  return drainResult;
}

int TCustomFFmpeg::FeedPacket(TInputStream& ist, const AVPacket* pkt) {
  StartTimestampPrediction(ist, pkt);
  if (pkt) TakePacketTimestamp(ist, *pkt);
  if (ist.decoding_needed) {
    if (const int ret = DecodeStreamPacket(ist, pkt); ret < 0) return ret;
  } else if (pkt) {
    PredictCopiedTimestamps(ist, *pkt);
  }
  if (pkt) CopyPacketToOutputs(ist, pkt);
  return 0;
}

void TCustomFFmpeg::StartTimestampPrediction(TInputStream& ist, const AVPacket* pkt) {
  AVStream* st = ist.stream;
  if (!ist.saw_first_ts) {
    const AVCodecContext* dec = ist.dec_ctx.get();
    const AVRational avg = st->avg_frame_rate;
    ist.dts = (avg.num && avg.den) ? std::llrint(-(dec ? dec->has_b_frames : 0) * static_cast<double>(AV_TIME_BASE) /
                                                 av_q2d(avg))
                                   : 0;
    ist.pts = 0;
    if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist.decoding_needed) {
      ist.dts += lav::av_rescale_q(pkt->pts, st->time_base, AV_TIME_BASE_Q);
      ist.pts = ist.dts;
    }
    ist.saw_first_ts = 1;
  }
  if (ist.next_dts == AV_NOPTS_VALUE) ist.next_dts = ist.dts;
  if (ist.next_pts == AV_NOPTS_VALUE) ist.next_pts = ist.pts;
}

void TCustomFFmpeg::TakePacketTimestamp(TInputStream& ist, const AVPacket& pkt) {
  if (pkt.dts == AV_NOPTS_VALUE) return;
  const AVStream* st = ist.stream;
  ist.dts = ist.next_dts = lav::av_rescale_q(pkt.dts, st->time_base, AV_TIME_BASE_Q);
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !ist.decoding_needed) ist.pts = ist.next_pts = ist.dts;
}

int TCustomFFmpeg::DecodeStreamPacket(TInputStream& ist, const AVPacket* pkt) {
  const AVMediaType type = ist.stream->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_SUBTITLE) {
    ist.pts = ist.next_pts;
    ist.dts = ist.next_dts;
    AVPacketPtr copy;
    if (pkt) {
      copy.reset(lav::av_packet_alloc());
      if (!copy) return AVERROR(ENOMEM);
      if (int ret = lav::av_packet_ref(copy.get(), pkt); ret < 0) return ret;
    }
    bool got = false;
    const int ret = DecodeSubtitle(ist, copy.get(), got);
    // The end of the input closes the overlay inputs the stream feeds.
    if (!pkt) SendEndOfStream(ist);
    return ret < 0 ? ret : 0;
  }
  if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
    const int ret = DecodeMediaPacket(ist, pkt);
    // The graphs hear of the end whatever the drain returned: a graph
    // that is never told waits for its input for ever.
    if (!pkt) SendEndOfStream(ist);
    return ret < 0 ? ret : 0;
  }
  return -1;
}

void TCustomFFmpeg::PredictCopiedTimestamps(TInputStream& ist, const AVPacket& pkt) {
  const AVStream* st = ist.stream;
  const AVCodecContext* dec = ist.dec_ctx.get();
  const AVMediaType type = st->codecpar->codec_type;
  RateEmulationWait(ist);
  ist.dts = ist.next_dts;
  if (type == AVMEDIA_TYPE_AUDIO) {
    // A stream without a sample rate or frame size gives no advance.
    if (dec && dec->sample_rate > 0)
      ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * dec->frame_size / dec->sample_rate;
    else if (st->codecpar->sample_rate > 0)
      ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * st->codecpar->frame_size / st->codecpar->sample_rate;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    if (pkt.duration)
      ist.next_dts += lav::av_rescale_q(pkt.duration, st->time_base, AV_TIME_BASE_Q);
    else if (dec)
      ist.next_dts += DecoderFrameDuration(ist);
  }
  ist.pts = ist.dts;
  ist.next_pts = ist.next_dts;
}

void TCustomFFmpeg::CopyPacketToOutputs(TInputStream& ist, const AVPacket* pkt) {
  int istIndex = -1;
  for (size_t i = 0; i < InputStreams().size(); ++i)
    if (InputStreams()[i].get() == &ist) istIndex = static_cast<int>(i);
  for (int i = FSegment.First(); i <= FSegment.Last(); ++i) {
    TOutputStream& ost = *OutputStreams()[static_cast<size_t>(i)];
    if (ost.encoding_needed == 1 || !OutputTakesPacket(ost, ist, istIndex)) continue;
    CopyPacket(ist, ost, pkt);
  }
}
