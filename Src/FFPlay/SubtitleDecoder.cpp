// The subtitle thread decodes subtitles into a short queue; the display
// blends the one that is due into the picture it shows. Only bitmap
// subtitles are drawn: text subtitles would need a text renderer the
// player does not have, and are passed over.
#include "FFPlay/Playback.h"

void TPlayback::SubtitleThread() {
  AVCodecContext* codec = FSubtitleCodec.get();
  const AVRational timeBase = FFormat->streams[FSubtitleStream]->time_base;
  while (!FAbortRequest) {
    if (HeldByPause()) {
      SleepMs(10);
      continue;
    }
    TQueuedPacket node;
    if (FSubtitleQueue.Get(node, true) < 0) break;
    if (node.Kind == pkFlush) {
      lav::avcodec_flush_buffers(codec);
      // What was decoded before a seek belongs to the old place.
      DropSubtitlePictures();
      continue;
    }
    if (node.Kind != pkData) continue;
    {
      std::unique_lock<std::mutex> lock(FSubLock);
      FSubCond.wait(lock, [this] {
        return int(FSubPictures.size()) < MaxSubtitlePictures || FSubtitleQueue.Aborted();
      });
    }
    if (FSubtitleQueue.Aborted()) break;
    auto picture = std::make_unique<TSubtitlePicture>();
    int got = 0;
    const int ret = lav::avcodec_decode_subtitle2(codec, &picture->Subtitle, &got, node.Packet.get());
    // A damaged subtitle costs itself, not the playback.
    if (ret < 0 || !got || picture->Subtitle.format != 0) continue;
    if (picture->Subtitle.pts != AV_NOPTS_VALUE)
      picture->Pts = picture->Subtitle.pts / double(AV_TIME_BASE);
    else if (node.Packet->pts != AV_NOPTS_VALUE)
      picture->Pts = node.Packet->pts * av_q2d(timeBase);
    ConvertPalettes(picture->Subtitle);
    std::lock_guard<std::mutex> guard(FSubLock);
    FSubPictures.push_back(std::move(picture));
  }
}

void TPlayback::DropSubtitlePictures() {
  {
    std::lock_guard<std::mutex> guard(FSubLock);
    FSubPictures.clear();
  }
  FSubCond.notify_all();
}

// Display, holding the picture lock: retires the subtitles whose time is
// over and blends the one due into the slot's picture, once.
void TPlayback::BlendDueSubtitle(TPictureSlot& slot) {
  const double now = slot.Pts;
  std::unique_lock<std::mutex> lock(FSubLock);
  bool retired = false;
  while (!FSubPictures.empty()) {
    const TSubtitlePicture& first = *FSubPictures.front();
    const bool over = first.End() < now || (FSubPictures.size() > 1 && FSubPictures[1]->Start() <= now);
    if (!over) break;
    FSubPictures.pop_front();
    retired = true;
  }
  if (!slot.SubtitleBlended && slot.Frame && !FSubPictures.empty() && FSubPictures.front()->Start() <= now) {
    // The picture may share its buffer with the decoder's references or a
    // copy the host holds: blend into a buffer of its own.
    if (lav::av_frame_make_writable(slot.Frame.get()) >= 0) {
      BlendSubtitle(*slot.Frame, FSubPictures.front()->Subtitle);
      slot.SubtitleBlended = true;
    }
  }
  lock.unlock();
  if (retired) FSubCond.notify_all();
}
