// The read thread: opens the input and its decoders, then feeds the packet
// queues, executes seeks and notices the end of the input.
#include <chrono>
#include <cmath>
#include <cstring>

#include "FFPlay/Playback.h"
#include "FFPlay/ReadAhead.h"
#include "FFUtils/ErrorText.h"
#include "FFUtils/Options.h"
#include "FFUtils/PictureLimit.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const char* text, const char* head) { return text && std::strncmp(text, head, std::strlen(head)) == 0; }

// A single picture arrives through the image demuxers or, more often, a
// per-codec "_pipe" demuxer; either way it has no timeline to show.
bool IsImageFormat(const std::string& name) {
  return name == "image2" || name == "image2pipe" || EndsWith(name, "_pipe");
}

bool IsCaptureFormat(const std::string& name) {
  for (const char* device : {"vfwcap", "vfwcapture", "dshow", "video4linux2,v4l2", "v4l2", "x11grab", "alsa",
                             "pulse", "fbdev", "kmsgrab"})
    if (name == device) return true;
  return false;
}

}  // namespace

int TPlayback::InterruptCallback(void* opaque) {
  TPlayback* self = static_cast<TPlayback*>(opaque);
  if (self->FAbortRequest) {
    self->FHost.Log(llInfo, "connecting/reading broken");
    return 1;
  }
  const int64_t start = self->FInterruptStart;
  if (start == INT64_MAX || self->FSettings.TimeoutMs <= 0) return 0;
  if (start == 0) {
    self->FHost.Log(llInfo, "connecting/reading canceled");
    return 1;
  }
  if (lav::av_gettime_relative() - start > int64_t(self->FSettings.TimeoutMs) * 1000) {
    self->FHost.Log(llInfo, "connecting/reading timeout");
    return 1;
  }
  return 0;
}

bool TPlayback::IsRealtime() const {
  const char* name = FFormat->iformat->name;
  if (!std::strcmp(name, "rtp") || !std::strcmp(name, "rtsp") || !std::strcmp(name, "sdp")) return true;
  return StartsWith(FFormat->url, "rtp:") || StartsWith(FFormat->url, "udp:");
}

void TPlayback::ReadThread() {
  const bool opened = OpenInput();
  // SDL keeps its error text per thread; this thread is not one of SDL's,
  // so SDL does not free it unless told.
  FSdl.SDL_TLSCleanup();
  if (!opened) {
    FOpenStatus = -1;
    FInterruptStart = INT64_MAX;
    return;
  }
  FOpenStatus = 1;
  ReadLoop();
  FInterruptStart = INT64_MAX;
  FPausedSeek = 0;
  std::unique_lock<std::mutex> lock(FWaitLock);
  FContinueRead.wait(lock, [this] { return FAbortRequest.load(); });
}

bool TPlayback::OpenInput() {
  // The open takes out the options it used and leaves the rest to report,
  // so it works on a copy; an open without them is not the one asked for.
  AVDictionaryPtr formatOptions;
  int ret = CopyDictionary(formatOptions, FSettings.FormatOptions.get());
  if (ret < 0) {
    FHost.SetOpenError(ErrorText(FSettings.FileName, ret));
    return false;
  }
  AVFormatContext* context = lav::avformat_alloc_context();
  if (!context) {
    FHost.SetOpenError("av_mallocz() failed.");
    return false;
  }
  context->interrupt_callback = AVIOInterruptCB{&TPlayback::InterruptCallback, this};
  FInterruptStart = lav::av_gettime_relative();
  const std::string libraryName = ToLibraryName(FSettings.FileName);
  ret = lav::avformat_open_input(&context, libraryName.c_str(), nullptr, TInOutPtr(formatOptions));
  if (ret < 0) {  // the library freed the context
    FHost.SetOpenError(ErrorText(FSettings.FileName, ret));
    return false;
  }
  FFormat.reset(context);
  for (const AVDictionaryEntry* e = nullptr; (e = lav::av_dict_get(formatOptions.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
    FHost.Log(llError, StrFormat("Option %s not found, ignored.", e->key));

  FHost.BeforeFindStreamInfo(context);
  if (std::string reason = OversizedPictureReason(FSettings.FileName, context, {}); !reason.empty()) {
    FHost.SetOpenError(reason);
    return false;
  }
  FInterruptStart = lav::av_gettime_relative();
  {
    // The probe decodes a picture: the size limit holds there already.
    TStreamOptions probeOptions = FindStreamInfoOptions(context, nullptr);
    const TErrorLineCapture probeErrors;
    if (lav::avformat_find_stream_info(context, probeOptions.Data()) < 0) {
      FHost.SetOpenError(StrFormat("%s: could not find codec parameters", FSettings.FileName.c_str()));
      return false;
    }
    if (std::string reason = OversizedPictureReason(FSettings.FileName, context, probeErrors.Lines());
        !reason.empty()) {
      FHost.SetOpenError(reason);
      return false;
    }
  }
  if (context->pb) {
    context->pb->eof_reached = 0;
    context->pb->error = 0;
  }

  const std::string formatName = context->iformat->name;
  FMaxFrameDuration = (context->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
  FIsImage2 = IsImageFormat(formatName);
  FIsCapture = IsCaptureFormat(formatName);
  FRealtime = IsRealtime();
  FStartTime = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  FDuration = context->duration != AV_NOPTS_VALUE ? context->duration : -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->discard = AVDISCARD_ALL;

  int video = -1;
  int audio = -1;
  if (!FSettings.DisableVideo) video = lav::av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (!FSettings.DisableAudio) audio = lav::av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  if (audio >= 0) OpenStreamComponent(audio);
  const bool videoOpened = video >= 0 && OpenStreamComponent(video);
  FShowMode = videoOpened ? smVideo : smWaves;
  // Subtitles are drawn on the pictures: without them there is no place.
  if (videoOpened) {
    const int subtitle = lav::av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1, audio >= 0 ? audio : video,
                                                  nullptr, 0);
    if (subtitle >= 0) OpenStreamComponent(subtitle);
  }
  if (FAudioStream < 0 && FVideoStream < 0) {
    FHost.SetOpenError(StrFormat("%s: could not open codecs, no stream to play.", FSettings.FileName.c_str()));
    return false;
  }
  FFirstPictureAfterSeek.Set();
  FInfiniteBuffer = FRealtime;
  return true;
}

bool TPlayback::OpenStreamComponent(int index) {
  AVStream* stream = FFormat->streams[index];
  const AVCodec* codec = lav::avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    FHost.Log(llError, StrFormat("No codec could be found with id %d", int(stream->codecpar->codec_id)));
    return false;
  }
  AVCodecContextPtr context(lav::avcodec_alloc_context3(codec));
  if (!context || lav::avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    FHost.Log(llError, "avcodec_open2() failed.");
    return false;
  }
  context->pkt_timebase = stream->time_base;
  context->workaround_bugs = 1;
  context->lowres = 0;
  context->idct_algo = 0;
  context->error_concealment = 3;

  // A decoder opened without the options asked for would play, just not as
  // asked: a copy or a setting that fails fails the stream.
  AVDictionaryPtr options;
  int ret = CopyDictionary(options, FSettings.CodecOptions.get());
  if (ret >= 0 && !lav::av_dict_get(options.get(), "threads", nullptr, 0))
    ret = SetDictEntry(options, "threads", "auto");
  if (ret >= 0) ret = LimitPictureSize(options);
  if (ret < 0) {
    FHost.Log(llError, "avcodec_open2() failed.");
    return false;
  }
  ret = lav::avcodec_open2(context.get(), codec, TInOutPtr(options));
  if (ret < 0) {
    FHost.Log(llError, "avcodec_open2() failed.");
    return false;
  }
  if (const AVDictionaryEntry* e = lav::av_dict_get(options.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    FHost.Log(llError, StrFormat("Option %s not found.", e->key));
    return false;
  }

  switch (context->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      if (!OpenAudioDevice(context->ch_layout, context->sample_rate)) return false;
      {
        std::lock_guard<std::mutex> guard(FAudioLock);
        FSourceParams.SampleRate = FHwParams.SampleRate;
        FSourceParams.Format = FHwParams.Format;
        FSourceParams.Layout.CopyFrom(FHwParams.Layout.get());
        FAudioBufSize = FAudioBufIndex = 0;
        FAudioSync.Reset(double(FAudioHwBufSize) / FHwParams.BytesPerSecond());
        FAudioDuration = stream->duration != AV_NOPTS_VALUE
                             ? lav::av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE})
                             : -1;
        FAudioFrame.reset(lav::av_frame_alloc());
        FSampleArray.assign(SampleArraySize, 0);
        FSilence.assign(1024, 0);
        FResampleBuffer.resize(768000);
        FAudioCodec = std::move(context);
        FAudioStream = index;
        FAudioQueue.Start();
      }
      FSdl.SDL_PauseAudioDevice(FAudioDevice, 0);
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      FSubtitleCodec = std::move(context);
      FSubtitleStream = index;
      FSubtitleQueue.Start();
      FSubtitleThread = std::thread([this] { SubtitleThread(); });
      break;
    case AVMEDIA_TYPE_VIDEO: {
      // Pictures without a time advance the video clock by one frame.
      const AVRational rate = lav::av_guess_frame_rate(FFormat.get(), stream, nullptr);
      FFrameDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : av_q2d(stream->time_base);
      FVideoCodec = std::move(context);
      FVideoStream = index;
      FVideoQueue.Start();
      FVideoThread = std::thread([this] { VideoThread(); });
      break;
    }
    default:
      return false;
  }
  stream->discard = AVDISCARD_DEFAULT;
  return true;
}

void TPlayback::CloseStreamComponents() {
  if (FAudioDevice) {
    // Returns once the callback ran for the last time.
    FSdl.SDL_CloseAudioDevice(FAudioDevice);
    FAudioDevice = 0;
  }
  FAudioQueue.Abort();
  FAudioQueue.Flush();
  {
    std::lock_guard<std::mutex> guard(FAudioLock);
    FResampler.reset();
    FAudioFrame.reset();
    FAudioCodec.reset();
  }
  FVideoQueue.Abort();
  WakeDecodingThreads();
  if (FVideoThread.joinable()) FVideoThread.join();
  FVideoQueue.Flush();
  FVideoCodec.reset();
  FSubtitleQueue.Abort();
  WakeDecodingThreads();
  if (FSubtitleThread.joinable()) FSubtitleThread.join();
  FSubtitleQueue.Flush();
  DropSubtitlePictures();
  FSubtitleCodec.reset();
}

bool TPlayback::QueuesFull() const {
  const auto fill = [](int stream, const TPacketQueue& queue) {
    return TQueueFill{stream >= 0, queue.Aborted(), queue.NbPackets(), queue.Size()};
  };
  return ReadAheadIsEnough(
      {fill(FAudioStream, FAudioQueue), fill(FVideoStream, FVideoQueue), fill(FSubtitleStream, FSubtitleQueue)},
      FInfiniteBuffer);
}

void TPlayback::ExecuteSeek() {
  const int64_t target = FSeekPos;
  const int64_t relative = FSeekRel;
  const int flags = FSeekFlags;
  const int64_t minimum = relative > 0 ? target - relative + 2 : INT64_MIN;
  const int64_t maximum = relative < 0 ? target - relative - 2 : INT64_MAX;
  FInterruptStart = lav::av_gettime_relative();
  int ret = lav::avformat_seek_file(FFormat.get(), -1, minimum, target, maximum, flags);
  if (ret < 0) ret = lav::avformat_seek_file(FFormat.get(), -1, minimum, target, maximum, flags ^ AVSEEK_FLAG_BACKWARD);
  // The video thread may be queueing a picture from before the seek right
  // now: only one decoded after the flush may count as the seek's first, so
  // the flush mark is cleared before the seek mark is set (the video thread
  // reads them in the other order).
  if (ret >= 0 && FVideoStream >= 0) FFlushSeen = false;
  // Marked before the flush goes out, so the video thread cannot see the
  // flush and decode the first new picture without knowing it follows a seek.
  FAfterSeek = true;
  FSeekTargetSec = (flags & AVSEEK_FLAG_BYTE) ? NoClock : static_cast<double>(target) / AV_TIME_BASE;
  if (ret < 0) {
    FHost.Log(llError, StrFormat("%s: error while seeking", FSettings.FileName.c_str()));
    FPausedSeek = 0;
    if (HasVideo()) FFirstPictureAfterSeek.Set();
  } else {
    if (FAudioStream >= 0) {
      FAudioQueue.Flush();
      FAudioQueue.PutFlush();
    }
    if (FSubtitleStream >= 0) {
      FSubtitleQueue.Flush();
      FSubtitleQueue.PutFlush();
    }
    if (FVideoStream >= 0) {
      // Under the picture lock: the video thread signals a picture only
      // when it was decoded after the newest flush, and checks that under
      // the same lock.
      std::lock_guard<std::mutex> guard(FPictLock);
      FFirstPictureAfterSeek.Reset();
      FVideoQueue.Flush();
      FVideoQueue.PutFlush();
    }
    if (flags & AVSEEK_FLAG_BYTE)
      FExternalClock.SetUnset();
    else
      FExternalClock.Set(target / 1000000.0, ClockNow());
  }
  FEofLogged = FErrorLogged = false;
  FEndReached = false;
  FEof = false;
  FSeekReq = false;
  FSeekDone.Set();
}

void TPlayback::HandleReadError(int ret) {
  AVIOContext* pb = FFormat->pb;
  if (HasVideo()) FFirstPictureAfterSeek.Set();
  const auto reachEnd = [&] {
    FEof = true;
    if (!FEofLogged && !FIsImage2) FHost.Log(llInfo, StrFormat("reach end of file: %s", FSettings.FileName.c_str()));
    FEofLogged = true;
  };
  if (ret == AVERROR(EAGAIN)) {
    SleepMs(10);
    if (pb) pb->eof_reached = pb->error = 0;
  } else if (ret == AVERROR_EOF || ret == AVERROR(EPIPE)) {
    reachEnd();
    if (pb) pb->error = 0;
  } else if (pb && pb->error == AVERROR(EAGAIN)) {
    SleepMs(10);
    pb->eof_reached = pb->error = 0;
  } else if (pb && lav::avio_feof(pb)) {
    reachEnd();
  } else {
    if (!FErrorLogged && !FIsImage2)
      FHost.Log(llError, StrFormat("error #%d while reading file: %s", ret, FSettings.FileName.c_str()));
    FErrorLogged = true;
    if (ret == -1) {
      FEof = true;
      if (pb) pb->error = 0;
    }
  }
}

// Only a network source can be told to hold and go on; a file or a pipe
// answers "not implemented" and simply is not read meanwhile. A source that
// refuses is no reason to end the playback: a server that did not take the
// request may still send, and one that really stopped shows as a read
// error or a time-out on the reads that follow, which have their own road.
void TPlayback::ReportSourcePauseFailure(const char* what, int ret) {
  if (ret < 0 && ret != AVERROR(ENOSYS)) FHost.Log(llWarning, ErrorText(what, ret));
}

void TPlayback::ReadLoop() {
  AVPacketPtr packet(lav::av_packet_alloc());
  if (!packet) return;
  const bool pausesByWaiting = !std::strcmp(FFormat->iformat->name, "rtsp") ||
                               (FFormat->pb && StartsWith(FFormat->url, "mmsh:"));
  const auto waitForRoom = [this] {
    std::unique_lock<std::mutex> lock(FWaitLock);
    FContinueRead.wait_for(lock, std::chrono::milliseconds(10), [this] { return FAbortRequest || FSeekReq; });
  };
  while (!FAbortRequest) {
    if (FPaused != FLastPaused) {
      FLastPaused = FPaused;
      if (FLastPaused) {
        FReadPauseReturn = lav::av_read_pause(FFormat.get());
        ReportSourcePauseFailure("av_read_pause() failed", FReadPauseReturn);
      } else {
        ReportSourcePauseFailure("av_read_play() failed", lav::av_read_play(FFormat.get()));
      }
    }
    if (FPaused && pausesByWaiting) {
      SleepMs(10);
      continue;
    }
    if (FSeekReq) ExecuteSeek();
    if (QueuesFull()) {
      waitForRoom();
      continue;
    }
    if (FEof) {
      // One drain request waiting per queue is enough: a paused decoder
      // would otherwise collect them.
      if (HasVideo()) {
        if (FVideoQueue.NbPackets() == 0) FVideoQueue.PutDrain();
        FFirstPictureAfterSeek.Set();
      }
      if (HasAudio() && (FAudioCodec->codec->capabilities & AV_CODEC_CAP_DELAY) && FAudioQueue.NbPackets() == 0)
        FAudioQueue.PutDrain();
      SleepMs(10);
      // An empty packet queue is not the end yet while the video decoder
      // still holds pictures of the last packets: the end comes once it
      // gave out everything it had.
      const bool picturesDecoded = !HasVideo() || FVideoDrained || FVideoThreadEnded;
      if (!FAudioQueue.HoldsData() && !FVideoQueue.HoldsData() && !FSubtitleQueue.HoldsData() && picturesDecoded)
        FEndReached = true;
      FEof = false;
      continue;
    }
    FReaderInRead = true;
    FInterruptStart = lav::av_gettime_relative();
    const int ret = lav::av_read_frame(FFormat.get(), packet.get());
    FReaderInRead = false;
    if (FAbortRequest) {
      lav::av_packet_unref(packet.get());
      break;
    }
    if (ret < 0) {
      HandleReadError(ret);
      if (FFormat->pb && FFormat->pb->error) break;
      waitForRoom();
      continue;
    }
    if (packet->stream_index == FAudioStream)
      FAudioQueue.Put(packet.get());
    else if (packet->stream_index == FVideoStream)
      FVideoQueue.Put(packet.get());
    else if (packet->stream_index == FSubtitleStream)
      FSubtitleQueue.Put(packet.get());
    else
      lav::av_packet_unref(packet.get());
  }
}
