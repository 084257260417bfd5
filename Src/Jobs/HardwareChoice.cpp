/*
 * Settles which graphics card encoder, if any, the settings use. It maps the settings' codec to an
 * FFmpeg codec id, where only H.264 and H.265 have one, and finds a working encoder by kind and
 * codec. HardwareWanted and CardsFor decide whether the machine's encoders are worth listing at
 * all. HardwareChoiceProblem reports why a forced kind fails. SettleHardware then sets the encoder
 * name under the same conditions, a bit rate and no stream copy, and leaves it empty otherwise.
 */
#include "Jobs/HardwareChoice.h"

#include <algorithm>

#include "Jobs/OutputFormats.h"
#include "MyUtils.h"

namespace {

AVCodecID CodecIdOf(TVideoCodec codec) {
  switch (codec) {
    case vcH264: return AV_CODEC_ID_H264;
    case vcH265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
  }
}

// The settings' codec as a card would make it; none for a codec no card
// makes.
AVCodecID CardCodecOf(const TOutputSettings& settings) {
  const std::optional<TVideoCodec> codec = VideoCodecOf(settings);
  return codec ? CodecIdOf(*codec) : AV_CODEC_ID_NONE;
}

// Every id but HEVC is named H.264.
const char* CodecNameOf(AVCodecID codec) { return codec == AV_CODEC_ID_HEVC ? "H.265" : "H.264"; }

// The working encoder of the kind for the codec; nullptr for none.
const THardwareEncoder* WorkingOfKind(THardwareKind kind, AVCodecID codec,
                                      const std::vector<THardwareEncoder>& working) {
  // The first encoder in list order that matches both kind and codec wins.
  for (const THardwareEncoder& encoder : working)
    if (encoder.Kind == kind && encoder.Codec == codec) return &encoder;
  return nullptr;
}

bool ForcedKind(THardwareChoice choice, THardwareKind& kind) {
  if (choice < hcVaapi || choice > hcQsv) return false;
  // This relies on the choices from hcVaapi to hcQsv being in the same order as THardwareKind, so
  // hcVaapi gives kind 0. When the choice is not forced, kind is left unchanged.
  kind = static_cast<THardwareKind>(choice - hcVaapi);
  return true;
}

}  // namespace

bool HardwareWanted(const TOutputSettings& settings) {
  THardwareKind kind;
  return ForcedKind(settings.Hardware, kind) || (settings.Hardware == hcAuto && settings.Speed == esFast);
}

const std::vector<THardwareEncoder>& CardsFor(const TOutputSettings& settings) {
  // It is a static empty list, so the reference returned stays valid after the call.
  static const std::vector<THardwareEncoder> none;
  return HardwareWanted(settings) ? WorkingHardwareEncoders() : none;
}

std::string HardwareChoiceProblem(const TOutputSettings& settings, const std::vector<THardwareEncoder>& working) {
  THardwareKind kind;
  // Only a forced kind on a format with video can be a problem; auto and none never are.
  if (!ForcedKind(settings.Hardware, kind) || !FormatHasVideo(settings.Format)) return std::string();
  const AVCodecID id = CardCodecOf(settings);
  if (id == AV_CODEC_ID_NONE) return "a graphics card encodes H.264 and H.265 only (on MKV and MP4)";
  if (settings.VideoRateMode != vrmBitRate || settings.CopyStreams)
    return "a graphics card encodes at a bit rate only, not at a quality, a target size or with --copy";
  if (!WorkingOfKind(kind, id, working))
    return StrFormat("no working %s encoder for %s on this machine", HardwareKindNames[kind], CodecNameOf(id));
  return std::string();
}

TOutputSettings SettleHardware(const TOutputSettings& settings, const std::vector<THardwareEncoder>& working) {
  TOutputSettings settled = settings;
  // The name is cleared first, so every return without a matching working encoder leaves the
  // software encoder.
  settled.HardwareEncoder.clear();
  const AVCodecID id = CardCodecOf(settings);
  if (id == AV_CODEC_ID_NONE || settings.VideoRateMode != vrmBitRate || settings.CopyStreams) return settled;
  THardwareKind kind;
  const THardwareEncoder* encoder = nullptr;
  if (ForcedKind(settings.Hardware, kind)) {
    encoder = WorkingOfKind(kind, id, working);
  } else if (settings.Hardware == hcAuto && settings.Speed == esFast) {
    // Auto takes the first working encoder of the codec, of any kind.
    const auto found = std::find_if(working.begin(), working.end(), [id](const THardwareEncoder& e) { return e.Codec == id; });
    encoder = found != working.end() ? &*found : nullptr;
  }
  // A forced kind with no working encoder stays empty here; HardwareChoiceProblem gives the
  // reason.
  if (encoder) settled.HardwareEncoder = encoder->Encoder;
  return settled;
}

std::vector<THardwareEncoder> CardsOfCodec(TVideoCodec codec, const std::vector<THardwareEncoder>& working) {
  std::vector<THardwareEncoder> cards;
  for (const THardwareEncoder& encoder : working)
    if (encoder.Codec == CodecIdOf(codec)) cards.push_back(encoder);
  return cards;
}

std::string HardwareEncoderCaption(const THardwareEncoder& encoder) {
  return StrFormat("硬件加速：%s %s", HardwareKindNames[encoder.Kind], CodecNameOf(encoder.Codec));
}
