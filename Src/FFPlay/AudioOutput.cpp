// Sound: the player's own audio device, decoding and resampling in the
// device's callback, volume, and the audio clock that paces everything.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FFPlay/AudioMix.h"
#include "FFPlay/Playback.h"
#include "MyUtils.h"

namespace {

constexpr int AudioBufferSamples = 1024;

// The default layout of a channel count, or an empty one when the count has
// no standard layout (so such counts are refused like unknown ones).
void DefaultLayout(TChannelLayout& layout, int channels) {
  layout.Uninit();
  lav::av_channel_layout_default(layout.ptr(), channels);
  if (layout.get().order != AV_CHANNEL_ORDER_NATIVE) layout.Uninit();
}

std::string LayoutName(const AVChannelLayout& layout) {
  char text[128] = "";
  lav::av_channel_layout_describe(&layout, text, sizeof text);
  return text;
}

std::string ResamplerErrorText(const AVChannelLayout& from, int fromRate, const TAudioParams& to) {
  return StrFormat("Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!",
                   fromRate, LayoutName(from).c_str(), from.nb_channels, to.SampleRate,
                   LayoutName(to.Layout.get()).c_str(), to.Channels());
}

}  // namespace

bool TPlayback::OpenAudioDevice(const AVChannelLayout& wantedLayout, int wantedRate) {
  // The next count to try after a refusal, indexed by the refused count.
  static const int NextChannels[] = {0, 0, 1, 6, 2, 6, 4, 6};
  int channels = wantedLayout.nb_channels;
  TChannelLayout layout;
  if (const char* env = FSdl.SDL_getenv("SDL_AUDIO_CHANNELS")) {
    channels = std::atoi(env);
    DefaultLayout(layout, channels);
  } else {
    layout.CopyFrom(wantedLayout);
  }
  if (layout.get().order != AV_CHANNEL_ORDER_NATIVE || layout.get().nb_channels != channels) {
    DefaultLayout(layout, channels);
    if (layout.get().nb_channels > 0 && (layout.get().u.mask & AV_CH_LAYOUT_STEREO_DOWNMIX)) {
      const uint64_t mask = layout.get().u.mask & ~uint64_t(AV_CH_LAYOUT_STEREO_DOWNMIX);
      layout.Uninit();
      lav::av_channel_layout_from_mask(layout.ptr(), mask);
    }
  }
  channels = layout.get().nb_channels;
  if (wantedRate <= 0 || channels <= 0) {
    FHost.Log(llError, "Invalid sample rate or channel count!");
    return false;
  }

  SDL_AudioSpec wanted{};
  wanted.freq = wantedRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<Uint8>(channels);
  wanted.silence = 0;
  wanted.samples = AudioBufferSamples;
  wanted.callback = &TPlayback::AudioCallback;
  wanted.userdata = this;
  SDL_AudioSpec granted{};
  for (;;) {
    FAudioDevice = FSdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted,
                                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (FAudioDevice) break;
    FHost.Log(llError, StrFormat("SDL_OpenAudio (%d channels): %s", wanted.channels, FSdl.SDL_GetError()));
    wanted.channels = static_cast<Uint8>(NextChannels[std::min<int>(7, wanted.channels)]);
    if (!wanted.channels) {
      FHost.Log(llError, "No more channel combinations to try, audio open failed");
      return false;
    }
    DefaultLayout(layout, wanted.channels);
  }
  const auto refuse = [this](const std::string& text) {
    FHost.Log(llError, text);
    FSdl.SDL_CloseAudioDevice(FAudioDevice);
    FAudioDevice = 0;
    return false;
  };
  if (granted.format != AUDIO_S16SYS)
    return refuse(StrFormat("SDL advised audio format %d is not supported!", int(granted.format)));
  if (granted.channels != layout.get().nb_channels) {
    DefaultLayout(layout, granted.channels);
    if (layout.get().nb_channels == 0)
      return refuse(StrFormat("SDL advised channel count %d is not supported!", int(granted.channels)));
  }
  FHwParams.Format = AV_SAMPLE_FMT_S16;
  FHwParams.SampleRate = granted.freq;
  FHwParams.Layout.CopyFrom(layout.get());
  FAudioHwBufSize = static_cast<int>(granted.size);
  if (const char* driver = FSdl.SDL_GetCurrentAudioDriver()) FAudioDriverName = driver;
  return true;
}

void TPlayback::AudioCallback(void* opaque, uint8_t* stream, int length) {
  TPlayback* self = static_cast<TPlayback*>(opaque);
  std::lock_guard<std::mutex> guard(self->FAudioLock);
  try {
    self->FillAudio(stream, length);
  } catch (const std::exception& e) {
    std::memset(stream, 0, length);
    self->FHost.Log(llError, e.what());
  }
}

void TPlayback::FillAudio(uint8_t* stream, int length) {
  const double callbackTime = ClockNow();
  FAudioCallbackTime = callbackTime;
  const int frameSize = FHwParams.FrameSize();
  while (length > 0) {
    if (FAudioBufIndex >= FAudioBufSize) {
      const int size = DecodeAudioFrame();
      if (FAudioQueue.Aborted()) {
        std::memset(stream, 0, length);
        return;
      }
      if (size < 0) {
        FAudioBuf = FSilence.data();
        FAudioBufSize = static_cast<int>(FSilence.size()) / frameSize * frameSize;
      } else {
        FHost.RunAudioHook(std::llround(FAudioClock * 1000000.0) - FStartTime, const_cast<uint8_t*>(FAudioBuf), size,
                           FHwParams.SampleRate, FHwParams.Channels());
        if (FShowMode != smVideo) StoreSamples(FAudioBuf, size);
        FAudioBufSize = size;
      }
      FAudioBufIndex = 0;
    }
    const int chunk = std::min(length, FAudioBufSize - FAudioBufIndex);
    MixAudio(stream, FAudioBuf + FAudioBufIndex, chunk);
    length -= chunk;
    stream += chunk;
    FAudioBufIndex += chunk;
  }
  FAudioWriteBufSize = FAudioBufSize - FAudioBufIndex;
  // What is heard now left the decoder two device buffers and the unplayed
  // rest of this buffer ago.
  const double pts = FAudioClock - double(2 * FAudioHwBufSize + FAudioWriteBufSize) / FHwParams.BytesPerSecond();
  // After a seek the clock knows nothing until sound from the new place was
  // decoded; a stale reading would make the pictures race to the old place.
  if (FAudioClockSerial != FAudioQueue.Serial()) {
    FAudioClockT.SetUnset();
    return;
  }
  FAudioClockT.Set(pts, callbackTime);
  FExternalClock.SyncTo(pts, FPaused);
}

void TPlayback::MixAudio(uint8_t* stream, const uint8_t* source, int length) {
  MixSamples(FSdl, stream, source, length, FLive.Mute ? 0 : FLive.Volume.load());
}

void TPlayback::StoreSamples(const uint8_t* data, int size) {
  const int16_t* samples = reinterpret_cast<const int16_t*>(data);
  int count = size / 2;
  std::lock_guard<std::mutex> guard(FSampleLock);
  while (count > 0) {
    const int len = std::min(count, SampleArraySize - FSampleArrayIndex);
    std::memcpy(&FSampleArray[FSampleArrayIndex], samples, len * 2);
    samples += len;
    FSampleArrayIndex = (FSampleArrayIndex + len) % SampleArraySize;
    count -= len;
  }
}

int TPlayback::DecodeAudioFrame() {
  // Waiting longer than a device buffer lasts would let the device run dry.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(int64_t(AudioBufferSamples) * 1000000 / FHwParams.SampleRate);
  for (;;) {
    if (FPaused || FAudioQueue.Aborted()) return -1;
    const int size = ReceiveAudioFrame();
    if (size != AVERROR(EAGAIN)) {
      if (size >= 0) return size;
      continue;
    }
    if (!FAudioQueue.HoldsData()) FContinueRead.notify_all();
    TQueuedPacket node;
    const int got = FAudioQueue.Get(node, false);
    if (got < 0) return -1;
    if (got == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    FAudioPktSerial = node.Serial;
    if (node.Kind == pkFlush) {
      lav::avcodec_flush_buffers(FAudioCodec.get());
      FAudioDrained = false;
      FAudioDropBefore = FSeekTargetSec;
      continue;
    }
    if (node.Kind == pkDrain) {
      // A decoder that cannot be drained loses its last samples, like any
      // failed decode; either way nothing more comes from it.
      if (!FAudioDrained) {
        const int ret = lav::avcodec_send_packet(FAudioCodec.get(), nullptr);
        if (ret < 0 && ret != AVERROR_EOF) FHost.Log(llInfo, "avcodec_decode_audio3() failed");
      }
      FAudioDrained = true;
      continue;
    }
    if (FAudioDrained) {
      lav::avcodec_flush_buffers(FAudioCodec.get());
      FAudioDrained = false;
    }
    const int ret = lav::avcodec_send_packet(FAudioCodec.get(), node.Packet.get());
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) FHost.Log(llInfo, "avcodec_decode_audio3() failed");
  }
}

// The frame's sample count, or what it should become to follow a master
// clock other than the sound's own.
int TPlayback::SynchronizeAudio(int samples, int sampleRate) {
  if (AudioIsMaster()) return samples;
  const double audio = FAudioClockT.Get(FPaused);
  const double master = MasterClock();
  const double difference = audio == NoClock || master == NoClock ? NAN : audio - master;
  return FAudioSync.WantedSamples(samples, difference, sampleRate);
}

// A decoded buffer's size, AVERROR(EAGAIN) when the decoder needs a packet,
// or another negative code when the frame was dropped.
int TPlayback::ReceiveAudioFrame() {
  const int ret = lav::avcodec_receive_frame(FAudioCodec.get(), FAudioFrame.get());
  if (ret == AVERROR_EOF) return AVERROR(EAGAIN);
  if (ret < 0) {
    if (ret != AVERROR(EAGAIN)) FHost.Log(llInfo, "avcodec_decode_audio3() failed");
    return AVERROR(EAGAIN);
  }
  const AVFrame* frame = FAudioFrame.get();
  // The sound before the seek's time goes with the pictures left out there,
  // or it would play on while the first picture waits for its time.
  if (FAudioDropBefore != NoClock && frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
    const double end = frame->pts * av_q2d(FFormat->streams[FAudioStream]->time_base) +
                       static_cast<double>(frame->nb_samples) / frame->sample_rate;
    if (end <= FAudioDropBefore) return -1;
  }
  FAudioDropBefore = NoClock;
  const int size = ResampleAudioFrame(SynchronizeAudio(frame->nb_samples, frame->sample_rate));
  if (size < 0) return size;
  const AVRational timeBase = FFormat->streams[FAudioStream]->time_base;
  if (frame->pts != AV_NOPTS_VALUE) FAudioClock = frame->pts * av_q2d(timeBase);
  FAudioClockSerial = FAudioPktSerial;
  FAudioClock += double(frame->nb_samples) / frame->sample_rate;
  return size;
}

int TPlayback::ResampleAudioFrame(int wantedSamples) {
  AVFrame* frame = FAudioFrame.get();
  TChannelLayout frameLayout;
  if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    frameLayout.CopyFrom(frame->ch_layout);
  else
    DefaultLayout(frameLayout, frame->ch_layout.nb_channels);
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  if (format != FSourceParams.Format || frame->sample_rate != FSourceParams.SampleRate ||
      lav::av_channel_layout_compare(&frameLayout.get(), &FSourceParams.Layout.get()) != 0 ||
      (wantedSamples != frame->nb_samples && !FResampler)) {
    FResampler.reset();
    SwrContext* resampler = nullptr;
    int ret = lav::swr_alloc_set_opts2(&resampler, FHwParams.Layout.ptr(), FHwParams.Format, FHwParams.SampleRate,
                                       frameLayout.ptr(), format, frame->sample_rate, 0, nullptr);
    FResampler.reset(resampler);
    if (ret >= 0) ret = lav::swr_init(resampler);
    if (ret < 0) {
      FResampler.reset();
      FHost.Log(llError, ResamplerErrorText(frameLayout.get(), frame->sample_rate, FHwParams));
      return AVERROR(EINVAL);
    }
    FSourceParams.Format = format;
    FSourceParams.SampleRate = frame->sample_rate;
    FSourceParams.Layout.CopyFrom(frameLayout.get());
  }
  if (!FResampler) {
    FAudioBuf = frame->data[0];
    return lav::av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples, format, 1);
  }
  if (wantedSamples != frame->nb_samples) {
    const int delta = static_cast<int>(int64_t(wantedSamples - frame->nb_samples) * FHwParams.SampleRate /
                                       frame->sample_rate);
    const int distance = static_cast<int>(int64_t(wantedSamples) * FHwParams.SampleRate / frame->sample_rate);
    if (lav::swr_set_compensation(FResampler.get(), delta, distance) < 0) {
      FHost.Log(llError, "swr_set_compensation() failed");
      return AVERROR(EINVAL);
    }
  }
  uint8_t* out = FResampleBuffer.data();
  const int room = static_cast<int>(FResampleBuffer.size()) / FHwParams.FrameSize();
  const int converted = lav::swr_convert(FResampler.get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                         frame->nb_samples);
  if (converted < 0) {
    FHost.Log(llError, "swr_convert() failed");
    return converted;
  }
  if (converted == room) {
    FHost.Log(llWarning, "warning: audio buffer is probably too small");
    // What the resampler still holds would come out ahead of the next
    // frame's sound; it starts afresh instead. One that cannot is unusable:
    // the frame is dropped as with any resampler failure, and the next
    // frame builds a new one.
    if (lav::swr_init(FResampler.get()) < 0) {
      FHost.Log(llError, ResamplerErrorText(frameLayout.get(), frame->sample_rate, FHwParams));
      FResampler.reset();
      FSourceParams.SampleRate = 0;
      return AVERROR(EINVAL);
    }
  }
  FAudioBuf = out;
  return converted * FHwParams.FrameSize();
}
