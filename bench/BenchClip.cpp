#include "BenchClip.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "AVPtr.h"
#include "FFUtils/ErrorText.h"
#include "MediaWriter.h"
#include "MyUtils.h"

namespace {

constexpr int ClipWidth = 1280;
constexpr int ClipHeight = 720;
constexpr int ClipRate = 25;
constexpr int ClipSampleRate = 48000;
// Size of the square, tiling texture the picture is cut from (a power of two,
// so wrapping is a mask).
constexpr int TextureSize = 2048;

// A deterministic texture: soft waves for large structures plus fine grain,
// so motion search finds real matches but residuals are never empty.
std::vector<uint8_t> MakeTexture(int size, uint32_t seed, int amplitude) {
  std::vector<uint8_t> texture(static_cast<size_t>(size) * size);
  uint32_t state = seed;
  const double w = 2.0 * M_PI / size;
  // Per-row and per-column waves keep this to 2*size sine evaluations.
  std::vector<double> rowWave(size), columnWave(size);
  for (int i = 0; i < size; ++i) {
    rowWave[i] = std::sin(i * w * 7) * 0.6 + std::sin(i * w * 23) * 0.4;
    columnWave[i] = std::sin(i * w * 5) * 0.5 + std::sin(i * w * 31) * 0.5;
  }
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      state = state * 1664525u + 1013904223u;
      const int grain = static_cast<int>(state >> 28) - 8;
      const double wave = rowWave[y] * columnWave[x] + 0.3 * rowWave[(x + y) & (size - 1)];
      const int value = 128 + static_cast<int>(wave * amplitude) + grain;
      texture[static_cast<size_t>(y) * size + x] = static_cast<uint8_t>(std::clamp(value, 16, 235));
    }
  return texture;
}

// The background pans diagonally at a speed that changes over time, and a
// few blocks cut from elsewhere in the texture move across it in other
// directions, so the encoder meets both global and local motion.
TPictureSource PanningTexture() {
  auto luma = std::make_shared<std::vector<uint8_t>>(MakeTexture(TextureSize, 12345u, 90));
  auto chroma = std::make_shared<std::vector<uint8_t>>(MakeTexture(TextureSize / 2, 777u, 40));
  return [luma, chroma](AVFrame& frame, int64_t index) {
    if (frame.format != AV_PIX_FMT_YUV420P) return false;
    const double t = static_cast<double>(index);
    const int panX = static_cast<int>(t * 3.0 + 40.0 * std::sin(t / 30.0));
    const int panY = static_cast<int>(t * 1.5 + 25.0 * std::cos(t / 45.0));
    const int mask = TextureSize - 1;
    for (int y = 0; y < frame.height; ++y) {
      uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
      const uint8_t* source = luma->data() + static_cast<size_t>((y + panY) & mask) * TextureSize;
      for (int x = 0; x < frame.width; ++x) row[x] = source[(x + panX) & mask];
    }
    const int chromaMask = TextureSize / 2 - 1;
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < frame.height / 2; ++y) {
        uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
        const int sourceY = (y + panY / 2 + plane * 300) & chromaMask;
        const uint8_t* source = chroma->data() + static_cast<size_t>(sourceY) * (TextureSize / 2);
        for (int x = 0; x < frame.width / 2; ++x) row[x] = source[(x + panX / 2) & chromaMask];
      }
    // Moving blocks: each copies a patch from a fixed texture spot, so it
    // looks like an object of its own travelling over the background.
    for (int b = 0; b < 4; ++b) {
      const int size = 96 + 32 * b;
      const int span = frame.width - size;
      const int spanY = frame.height - size;
      const int left = static_cast<int>(std::fabs(std::fmod(t * (5 + 3 * b) + 200 * b, 2.0 * span) - span));
      const int top = static_cast<int>(std::fabs(std::fmod(t * (4 + 2 * b) + 150 * b, 2.0 * spanY) - spanY));
      for (int y = 0; y < size; ++y) {
        uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(top + y) * frame.linesize[0] + left;
        const uint8_t* source = luma->data() + static_cast<size_t>((y + 1000 + 200 * b) & mask) * TextureSize;
        for (int x = 0; x < size; ++x) row[x] = source[(x + 300 * b) & mask];
      }
    }
    return true;
  };
}

// A tone sweeping between 200 Hz and 2 kHz with a second voice and a little
// noise, so the sound encoders never see silence or a pure repeating wave.
TSoundSource SweepAndNoise() {
  return [](AVFrame& frame, int64_t first) {
    if (frame.format != AV_SAMPLE_FMT_FLTP) return false;
    const double rate = frame.sample_rate;
    uint32_t state = static_cast<uint32_t>(first * 2654435761u);
    for (int i = 0; i < frame.nb_samples; ++i) {
      const double t = static_cast<double>(first + i) / rate;
      // Phase of a frequency moving as 1100 + 900 sin(0.2 pi t).
      const double phase = 2.0 * M_PI * (1100.0 * t - 900.0 / (0.2 * M_PI) * std::cos(0.2 * M_PI * t));
      const double voice = 0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * M_PI * 330.0 * t);
      for (int c = 0; c < frame.ch_layout.nb_channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
        reinterpret_cast<float*>(frame.extended_data[c])[i] = static_cast<float>(voice * (c ? 0.8 : 1.0) + noise);
      }
    }
    return true;
  };
}

}  // namespace

bool ReadClipFacts(const std::string& path, TClipFacts& facts, std::string& error) {
  facts = TClipFacts();
  AVFormatContext* raw = nullptr;
  int ret = lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  AVFormatInputPtr input(raw);
  if (ret < 0) {
    error = ErrorText(path, ret);
    return false;
  }
  ret = lav::avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0) {
    error = ErrorText(path, ret);
    return false;
  }
  const int video = lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVStream* st = input->streams[video];
    const AVRational rate = lav::av_guess_frame_rate(input.get(), input->streams[video], nullptr);
    const char* format = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format));
    facts.Description = StrFormat("%s %dx%d %s %.4g fps", lav::avcodec_get_name(st->codecpar->codec_id),
                                  st->codecpar->width, st->codecpar->height, format ? format : "?",
                                  rate.den ? av_q2d(rate) : 0.0);
  }
  if (audio >= 0) {
    const AVStream* st = input->streams[audio];
    char layout[64] = "";
    if (lav::av_channel_layout_describe(&st->codecpar->ch_layout, layout, sizeof layout) < 0) layout[0] = 0;
    facts.Description += StrFormat("%s%s %d Hz %s", facts.Description.empty() ? "" : ", ",
                                   lav::avcodec_get_name(st->codecpar->codec_id), st->codecpar->sample_rate, layout);
  }
  AVPacketPtr packet(lav::av_packet_alloc());
  if (!packet) {
    error = "av_packet_alloc failed";
    return false;
  }
  while ((ret = lav::av_read_frame(input.get(), packet.get())) >= 0) {
    if (packet->stream_index == video) {
      ++facts.VideoPackets;
      facts.VideoBytes += packet->size;
    }
    if (packet->stream_index == audio) ++facts.AudioPackets;
    lav::av_packet_unref(packet.get());
  }
  if (ret != AVERROR_EOF) {
    error = ErrorText(path, ret);
    return false;
  }
  facts.Duration = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0.0;
  return true;
}

namespace {

// A still background (the texture without panning) with a face whose mouth
// opens and closes and whose eyes blink, under a camera's fine grain: what a
// camera on a speaker sees.
TPictureSource TalkingHead() {
  auto luma = std::make_shared<std::vector<uint8_t>>(MakeTexture(TextureSize, 4242u, 40));
  return [luma](AVFrame& frame, int64_t index) {
    if (frame.format != AV_PIX_FMT_YUV420P) return false;
    const int w = frame.width, h = frame.height;
    const double cx = w / 2.0, cy = h / 2.0, rx = w / 7.0, ry = h / 3.5;
    const int mouth = static_cast<int>(3 + 8 * std::fabs(std::sin(static_cast<double>(index) * 0.6)));
    const bool blink = index % 60 < 3;
    uint32_t grain = static_cast<uint32_t>(index) * 2654435761u + 7;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        int value = (*luma)[static_cast<size_t>(y) * TextureSize + x];
        if (dx * dx + dy * dy < 1) {
          value = 170 + (x + y) % 7;
          const bool inMouth = std::fabs(x - cx) < rx / 3 && y > cy + ry / 3 && y < cy + ry / 3 + mouth;
          const bool inEye = !blink && std::fabs(std::fabs(x - cx) - rx / 2.5) < rx / 8 && std::fabs(y - (cy - ry / 4)) < ry / 12;
          if (inMouth || inEye) value = 40;
        }
        grain = grain * 1664525u + 1013904223u;
        value += static_cast<int>(grain >> 29) - 3;
        frame.data[0][static_cast<ptrdiff_t>(y) * frame.linesize[0] + x] =
            static_cast<uint8_t>(std::clamp(value, 16, 235));
      }
    for (int plane = 1; plane <= 2; ++plane)
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          const double dx = (2 * x - cx) / rx, dy = (2 * y - cy) / ry;
          const int skin = plane == 1 ? 110 : 150;
          frame.data[plane][static_cast<ptrdiff_t>(y) * frame.linesize[plane] + x] =
              static_cast<uint8_t>(dx * dx + dy * dy < 1 ? skin : 128);
        }
    return true;
  };
}

// The clip at `path` unless a readable one of that length is there already.
bool EnsureClip(const std::string& path, int seconds, int width, int height, TPictureSource draw,
                std::string& error) {
  TClipFacts facts;
  std::string ignored;
  // A clip of about the asked length is reused: writing it costs as much as
  // several benchmark runs.
  if (FileExists(path) && ReadClipFacts(path, facts, ignored) && std::fabs(facts.Duration - seconds) < 0.5 &&
      facts.VideoPackets == static_cast<long>(seconds) * ClipRate)
    return true;

  TMediaFileSpec clip;
  clip.Format = "mp4";
  TVideoSpec video;
  video.Encoders = {"libx264"};
  video.Width = width;
  video.Height = height;
  video.FrameRate = AVRational{ClipRate, 1};
  video.FrameCount = static_cast<int64_t>(seconds) * ClipRate;
  video.GopSize = 50;
  // Rich enough that decoding is real work too, as with a camera file.
  video.BitRate = 4000000;
  video.Options = {{"preset", "veryfast"}};
  video.Draw = std::move(draw);
  clip.Video.push_back(video);
  TAudioSpec audio;
  audio.Encoders = {"aac"};
  audio.FallbackCodec = AV_CODEC_ID_AAC;
  audio.SampleRate = ClipSampleRate;
  audio.Channels = 2;
  audio.SampleCount = static_cast<int64_t>(seconds) * ClipSampleRate;
  audio.BitRate = 128000;
  audio.Fill = SweepAndNoise();
  clip.Audio.push_back(audio);

  const std::string partial = path + ".part";
  std::fprintf(stderr, "writing the %d-s benchmark clip %s ...\n", seconds, path.c_str());
  if (!WriteMediaFile(partial, clip, error)) return false;
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = ErrorText(StrFormat("rename %s", partial.c_str()), AVERROR(errno));
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool EnsureBenchClip(const std::string& path, int seconds, std::string& error) {
  return EnsureClip(path, seconds, ClipWidth, ClipHeight, PanningTexture(), error);
}

bool EnsureContentClip(const std::string& path, int seconds, TClipContent content, std::string& error) {
  const TPictureSource draws[] = {TalkingHead(), PanningTexture(), NoisyPattern(24)};
  return EnsureClip(path, seconds, 640, 360, draws[content], error);
}
