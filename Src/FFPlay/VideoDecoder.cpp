// The video thread: decodes pictures, drops those that are late already,
// passes them through the filter graph and queues them for display.
#include <chrono>
#include <cmath>

#include "FFPlay/Playback.h"
#include "FFUtils/ErrorText.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"

namespace {

const char* PixelFormatName(int format) {
  const char* name = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "none";
}

}  // namespace

void TPlayback::VideoThread() {
  // However it ends, nobody waits for a picture from it any more.
  struct TEndMark {
    std::atomic<bool>& Ended;
    ~TEndMark() { Ended = true; }
  } endMark{FVideoThreadEnded};
  AVFramePtr frame(lav::av_frame_alloc());
  if (!frame) return;
  TVideoFilter filter;
  int lastWidth = 0;
  int lastHeight = 0;
  int lastFormat = -2;
  while (!FAbortRequest) {
    while (HeldByPause() && !FAbortRequest) SleepMs(10);
    if (FAbortRequest) break;
    const int ret = GetVideoFrame(frame.get());
    if (ret < 0) {
      if (!FAbortRequest && !FVideoQueue.Aborted())
        FHost.Log(llError, StrFormat("Error: get_video_frame() return %d", ret));
      break;
    }
    if (ret == 0) continue;
    if (frame->width != lastWidth || frame->height != lastHeight || frame->format != lastFormat) {
      if (lastFormat != -2)
        FHost.Log(llInfo, StrFormat("Frame changed from size:%dx%d(%s) to size:%dx%d(%s)", lastWidth, lastHeight,
                                    PixelFormatName(lastFormat), frame->width, frame->height,
                                    PixelFormatName(frame->format)));
      const int configured = ConfigureVideoFilters(filter, frame.get());
      if (configured < 0) {
        FHost.PushPlayerEvent(TPlayerEvent{peQuit});
        FHost.Log(llError, ErrorText("configure_video_filters() failed", configured));
        break;
      }
      lastWidth = frame->width;
      lastHeight = frame->height;
      lastFormat = frame->format;
    }
    const int filtered = FilterVideoFrame(filter, frame.get());
    if (filtered < 0) {
      // Without its pictures the playback would go on as sound under a
      // frozen picture, or as nothing at all: it ends, as when the picture
      // path cannot be built. The reason was logged; an abort needs no quit.
      if (filtered != AVERROR_EXIT) FHost.PushPlayerEvent(TPlayerEvent{peQuit});
      break;
    }
    if (FFirstFrames) {
      if (FFirstFrames == 1) {
        // The host hears of the playing state first.
        while (!FPlayStarted.Wait(std::chrono::milliseconds(10)) && !FAbortRequest) {
        }
        FHost.ChangeState(psPause);
      }
      int queued;
      {
        std::lock_guard<std::mutex> guard(FPictLock);
        queued = FPictSize;
      }
      FFirstFrames = queued > 1 ? 0 : FFirstFrames + 1;
      // The refresh ticks while paused only for these pictures; one more
      // makes sure the first of them is on the surface.
      if (!FFirstFrames) FForceRefresh = true;
    }
  }
}

// 1 with a picture to show, 0 for none this time, negative on an error or
// when the queue was aborted.
int TPlayback::GetVideoFrame(AVFrame* frame) {
  AVCodecContext* codec = FVideoCodec.get();
  for (;;) {
    const int ret = lav::avcodec_receive_frame(codec, frame);
    if (ret == 0) {
      frame->pts = frame->best_effort_timestamp;
      if (BeforeSeekTarget(frame)) continue;
      if (DropEarly(frame)) {
        lav::av_frame_unref(frame);
        return 0;
      }
      return 1;
    }
    if (ret == AVERROR_EOF && FVideoHeldBack && FVideoHeldBack->buf[0]) {
      // Nothing reached the seek's time: the last picture is the one.
      FVideoDropBefore = NoClock;
      const int taken = lav::av_frame_ref(frame, FVideoHeldBack.get());
      lav::av_frame_unref(FVideoHeldBack.get());
      if (taken < 0) return taken;
      return 1;
    }
    if (ret == AVERROR_EOF) {
      FVideoDrained = true;
    } else if (ret != AVERROR(EAGAIN)) {
      return ret;
    }
    TQueuedPacket node;
    if (FVideoQueue.Get(node, true) < 0) return -1;
    FVideoPktSerial = node.Serial;
    switch (node.Kind) {
      case pkFlush:
        lav::avcodec_flush_buffers(codec);
        FVideoDrained = false;
        FVideoDropBefore = FSeekTargetSec;
        if (FVideoHeldBack) lav::av_frame_unref(FVideoHeldBack.get());
        FlushPictures();
        return 0;
      case pkDrain: {
        // Asking a drained decoder again only repeats its end-of-stream.
        if (FVideoDrained) return 0;
        const int sent = lav::avcodec_send_packet(codec, nullptr);
        if (sent < 0 && sent != AVERROR_EOF) {
          // Its delayed pictures are lost; none will come from it any more,
          // which whoever waits for a picture must know.
          FHost.Log(llWarning, StrFormat("Error: get_video_frame() return %d", sent));
          FVideoDrained = true;
          return 0;
        }
        break;
      }
      case pkData: {
        if (FVideoDrained) {
          lav::avcodec_flush_buffers(codec);
          FVideoDrained = false;
        }
        const int sent = lav::avcodec_send_packet(codec, node.Packet.get());
        // A damaged packet costs its picture, not the playback.
        if (sent < 0 && sent != AVERROR(EAGAIN))
          FHost.Log(llWarning, StrFormat("Error: get_video_frame() return %d", sent));
        break;
      }
    }
  }
}

bool TPlayback::BeforeSeekTarget(AVFrame* frame) {
  if (FVideoDropBefore == NoClock) return false;
  // Half a picture's time early still counts: a time read off a picture
  // and rounded to the millisecond finds that picture again.
  if (frame->pts == AV_NOPTS_VALUE ||
      frame->pts * av_q2d(FFormat->streams[FVideoStream]->time_base) + FFrameDuration / 2 >= FVideoDropBefore) {
    FVideoDropBefore = NoClock;
    return false;
  }
  // Without room for it the picture is only left out: a seek to the very
  // end then shows none, as it did before.
  if (!FVideoHeldBack) FVideoHeldBack.reset(lav::av_frame_alloc());
  if (FVideoHeldBack) {
    lav::av_frame_unref(FVideoHeldBack.get());
    if (lav::av_frame_ref(FVideoHeldBack.get(), frame) < 0) lav::av_frame_unref(FVideoHeldBack.get());
  }
  lav::av_frame_unref(frame);
  return true;
}

bool TPlayback::DropEarly(const AVFrame* frame) {
  if (frame->pts == AV_NOPTS_VALUE || frame->pts == 0) return false;
  const double pts = frame->pts * av_q2d(FFormat->streams[FVideoStream]->time_base);
  std::lock_guard<std::mutex> guard(FPictLock);
  if (FFrameLastPts == NoClock) return false;
  const double clockDiff = FVideoClockT.Get(FPaused) - MasterClock();
  const double ptsDiff = pts - FFrameLastPts;
  if (std::fabs(clockDiff) < 10.0 && ptsDiff > 0 && ptsDiff < 10.0 && clockDiff + ptsDiff - FFrameLastFilterDelay < 0) {
    FFrameLastDroppedPos = frame->pkt_pos;
    FFrameLastDroppedPts = pts;
    ++FEarlyDrops;
    return true;
  }
  return false;
}

void TPlayback::FlushPictures() {
  std::unique_lock<std::mutex> lock(FPictLock);
  for (TPictureSlot& slot : FSlots) slot.Skip = true;
  FPictCond.wait(lock, [this] { return FPictSize == 0 || FVideoQueue.Aborted(); });
  FFrameLastPts = NoClock;
  FFrameLastDuration = 0.0;
  FFrameTimer = ClockNow();
  FFrameLastDroppedPts = NoClock;
  FFlushSeen = true;
}

int TPlayback::ConfigureVideoFilters(TVideoFilter& filter, const AVFrame* frame, bool announce) {
  filter.Graph.reset(lav::avfilter_graph_alloc());
  filter.Natives = std::make_unique<TNativeFilterSet>();
  filter.Source = filter.Sink = nullptr;
  AVFilterGraph* graph = filter.Graph.get();
  if (!graph) return AVERROR(ENOMEM);
  // Without its own copy of the flags the graph would scale with the
  // library's defaults instead of the ones this open was given.
  graph->scale_sws_opts = lav::av_strdup(StrFormat("flags=%lld", static_cast<long long>(FSettings.SwsFlags)).c_str());
  if (!graph->scale_sws_opts) return AVERROR(ENOMEM);
  const AVStream* stream = FFormat->streams[FVideoStream];
  const AVRational timeBase = stream->time_base;
  const AVRational aspect = frame->sample_aspect_ratio;
  const std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                                     frame->height, frame->format, timeBase.num, timeBase.den, aspect.num,
                                     aspect.den > 0 ? aspect.den : 1);
  int ret = lav::avfilter_graph_create_filter(&filter.Source, lav::avfilter_get_by_name("buffer"), "ffplay_buffer",
                                              args.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  ret = lav::avfilter_graph_create_filter(&filter.Sink, lav::avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                          nullptr, nullptr, graph);
  if (ret < 0) return ret;
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
  ret = lav::av_opt_set_bin(filter.Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                            AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return ret;
  // The display's planes want even sizes.
  AVFilterContext* crop = nullptr;
  ret = lav::avfilter_graph_create_filter(&crop, lav::avfilter_get_by_name("crop"), "ffplay_crop",
                                          "floor(in_w/2)*2:floor(in_h/2)*2", nullptr, graph);
  if (ret < 0) return ret;
  if ((ret = lav::avfilter_link(crop, 0, filter.Sink, 0)) < 0) return ret;

  if (!FSettings.VideoFilters.empty()) {
    if (announce) FHost.Log(llInfo, StrFormat("Parse filters: %s", FSettings.VideoFilters.c_str()));
    std::string expanded;
    if ((ret = filter.Natives->Expand(FSettings.VideoFilters, expanded)) < 0) return ret;
    AVFilterInOutPtr outputs(lav::avfilter_inout_alloc());
    AVFilterInOutPtr inputs(lav::avfilter_inout_alloc());
    if (!outputs || !inputs) return AVERROR(ENOMEM);
    outputs->name = lav::av_strdup("in");
    outputs->filter_ctx = filter.Source;
    inputs->name = lav::av_strdup("out");
    inputs->filter_ctx = crop;
    if (!outputs->name || !inputs->name) return AVERROR(ENOMEM);
    ret = lav::avfilter_graph_parse_ptr(graph, expanded.c_str(), TInOutPtr(inputs), TInOutPtr(outputs), nullptr);
    if (ret < 0) return ret;
  } else if ((ret = lav::avfilter_link(filter.Source, 0, crop, 0)) < 0) {
    return ret;
  }
  if ((ret = lav::avfilter_graph_config(graph, nullptr)) < 0) return ret;
  return filter.Natives->Bind(graph);
}

// Hands the picture to the graph, with the live values as they are now.
// The frame is left empty either way.
int TPlayback::PushIntoFilter(TVideoFilter& filter, AVFrame* frame) {
  if (!filter.Natives->Empty()) filter.Natives->Poll();
  const int ret = lav::av_buffersrc_add_frame_flags(filter.Source, frame, 0);
  lav::av_frame_unref(frame);
  if (ret < 0) FHost.Log(llError, ErrorText("av_buffersrc_add_frame_flags() failed", ret));
  return ret;
}

int TPlayback::FilterVideoFrame(TVideoFilter& filter, AVFrame* frame) {
  const AVStream* stream = FFormat->streams[FVideoStream];
  frame->sample_aspect_ratio = lav::av_guess_sample_aspect_ratio(FFormat.get(), const_cast<AVStream*>(stream), frame);
  const int64_t position = frame->pkt_pos;
  const int serial = FVideoPktSerial;
  // Without filters a picture shows the same whenever it is shown: nothing
  // to keep. A picture whose copy failed can only not be redone.
  AVFramePtr source;
  if (!FSettings.VideoFilters.empty()) source.reset(lav::av_frame_clone(frame));
  int ret = PushIntoFilter(filter, frame);
  if (ret < 0) return ret;
  for (;;) {
    AVFramePtr picture(lav::av_frame_alloc());
    if (!picture) {
      FHost.Log(llError, ErrorText("av_frame_alloc() failed", AVERROR(ENOMEM)));
      return AVERROR(ENOMEM);
    }
    const double start = ClockNow();
    ret = lav::av_buffersink_get_frame_flags(filter.Sink, picture.get(), 0);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) {
      FHost.Log(llError, ErrorText("av_buffersink_get_frame_flags() failed", ret));
      return ret;
    }
    const double delay = ClockNow() - start;
    FFrameLastFilterDelay = std::fabs(delay) > 1.0 ? 0.0 : delay;
    const AVRational sinkBase = lav::av_buffersink_get_time_base(filter.Sink);
    // A picture at 0 has a time like any other: taking it for one without
    // would give the first picture after a seek to the start the time
    // predicted from before the seek.
    double pts = NoClock;
    if (picture->pts != AV_NOPTS_VALUE) {
      if (av_cmp_q(sinkBase, stream->time_base) != 0) {
        const int64_t rescaled = lav::av_rescale_q(picture->pts, sinkBase, stream->time_base);
        FHost.Log(llDebug, StrFormat("video_thread(): tb:%d/%d pts:%lld -> tb:%d/%d pts:%lld", sinkBase.num,
                                     sinkBase.den, static_cast<long long>(picture->pts), stream->time_base.num,
                                     stream->time_base.den, static_cast<long long>(rescaled)));
        picture->pts = rescaled;
      }
      pts = picture->pts * av_q2d(stream->time_base);
    }
    if (!QueuePicture(std::move(picture), pts, position, serial, source.get())) return AVERROR_EXIT;
  }
}

bool TPlayback::QueuePicture(AVFramePtr picture, double pts, int64_t pos, int serial, const AVFrame* source) {
  if (pts != NoClock)
    FVideoClock = pts;
  else
    pts = FVideoClock;
  FVideoClock += FFrameDuration * (1.0 + picture->repeat_pict / 2.0);
  {
    std::unique_lock<std::mutex> lock(FPictLock);
    FPictCond.wait(lock, [this] { return FPictSize < MaxQueuedPictures || FVideoQueue.Aborted(); });
    if (FVideoQueue.Aborted()) return false;
  }
  RunPictureHooks(picture.get(), pts);
  AVFramePtr kept(source ? lav::av_frame_clone(source) : nullptr);
  {
    std::lock_guard<std::mutex> guard(FPictLock);
    TPictureSlot& slot = FSlots[FPictWrite];
    slot.Frame = std::move(picture);
    slot.Source = std::move(kept);
    slot.Pts = pts;
    slot.Pos = pos;
    slot.Serial = serial;
    slot.Skip = false;
    slot.SubtitleBlended = false;
    // The first picture after a seek becomes visible together with the
    // mark that lets a paused display show it.
    if (FAfterSeek && FFlushSeen) {
      FAfterSeek = false;
      FPausedSeek = 2;
    }
    // A picture decoded before the latest seek's flush is not the seek's:
    // a caller waiting for the seek would see the old place. The seek
    // resets the signal and advances the serial under this lock.
    if (serial == FVideoQueue.Serial()) FFirstPictureAfterSeek.Set();
    FPictWrite = (FPictWrite + 1) % PictureSlots;
    ++FPictSize;
  }
  FPictCond.notify_all();
  return true;
}

void TPlayback::RunPictureHooks(AVFrame* picture, double pts) {
  if (!FHost.WantsPictureHooks()) return;
  // The hooks may draw into the picture, and the filter graph may still
  // hold it: without a copy of its own they go without this picture,
  // which is shown as it came.
  const int writable = lav::av_frame_make_writable(picture);
  if (writable < 0) {
    FHost.Log(llWarning, ErrorText("av_frame_make_writable() failed", writable));
    return;
  }
  const int64_t hookPts = std::llround(pts * 1000000.0) - FStartTime;
  FHost.RunVideoHook(picture, hookPts);
  FHost.RunFrameHook(picture, hookPts);
}

AVFramePtr TPlayback::FilterAgain(AVFramePtr source) {
  // A graph of its own: the video thread's graph belongs to that thread,
  // and may hold pictures of its own still. It is built from the same text
  // and reads the live values as they are now.
  TVideoFilter filter;
  int ret = ConfigureVideoFilters(filter, source.get(), false);
  if (ret < 0) {
    FHost.Log(llError, ErrorText("configure_video_filters() failed", ret));
    return nullptr;
  }
  if (PushIntoFilter(filter, source.get()) < 0) return nullptr;
  // The end of input makes a graph that holds pictures back give them out.
  ret = lav::av_buffersrc_add_frame_flags(filter.Source, nullptr, 0);
  if (ret < 0) {
    FHost.Log(llError, ErrorText("av_buffersrc_add_frame_flags() failed", ret));
    return nullptr;
  }
  AVFramePtr picture(lav::av_frame_alloc());
  if (!picture) {
    FHost.Log(llError, ErrorText("av_frame_alloc() failed", AVERROR(ENOMEM)));
    return nullptr;
  }
  ret = lav::av_buffersink_get_frame_flags(filter.Sink, picture.get(), 0);
  if (ret < 0) {
    if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
      FHost.Log(llError, ErrorText("av_buffersink_get_frame_flags() failed", ret));
    return nullptr;
  }
  return picture;
}
