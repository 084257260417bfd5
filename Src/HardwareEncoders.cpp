#include "HardwareEncoders.h"

#include <iterator>
#include <mutex>

#include "AVPtr.h"
#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "MyUtils.h"

namespace {

// The device each kind runs on. A VAAPI encoder takes pictures only in the
// card's own memory, which the engine does not upload to: its session, as
// the engine would use it, does not open, so it is never offered.
constexpr AVHWDeviceType DeviceTypes[] = {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_QSV};
static_assert(std::size(DeviceTypes) == std::size(HardwareKindNames));

// The picture format the engine converts the pictures to for the encoder.
AVPixelFormat SoftwareFormatOf(THardwareKind kind) { return kind == hkQsv ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P; }

const THardwareEncoder Known[] = {
    {hkVaapi, AV_CODEC_ID_H264, "h264_vaapi"}, {hkVaapi, AV_CODEC_ID_HEVC, "hevc_vaapi"},
    {hkNvenc, AV_CODEC_ID_H264, "h264_nvenc"}, {hkNvenc, AV_CODEC_ID_HEVC, "hevc_nvenc"},
    {hkQsv, AV_CODEC_ID_H264, "h264_qsv"},     {hkQsv, AV_CODEC_ID_HEVC, "hevc_qsv"},
};

// The log silenced for its lifetime, then at its level again.
class TQuietLog {
public:
  TQuietLog() : FLevel(GlobalLogger().LogLevel()) { GlobalLogger().SetLogLevel(llQuiet); }
  ~TQuietLog() { GlobalLogger().SetLogLevel(FLevel); }
  TQuietLog(const TQuietLog&) = delete;
  TQuietLog& operator=(const TQuietLog&) = delete;

private:
  TLogLevel FLevel;
};

// Small enough to open fast, large enough for every card's least size.
constexpr int ProbeSize = 256;

}  // namespace

std::span<const THardwareEncoder> KnownHardwareEncoders() { return Known; }

const THardwareEncoder* FindHardwareEncoder(const std::string& name) {
  for (const THardwareEncoder& encoder : Known)
    if (name == encoder.Encoder) return &encoder;
  return nullptr;
}

bool HardwareSessionOpens(const THardwareEncoder& encoder, int width, int height, std::string& reason) {
  const AVCodec* codec = lav::avcodec_find_encoder_by_name(encoder.Encoder);
  if (!codec) {
    reason = StrFormat("the libraries have no %s encoder", encoder.Encoder);
    return false;
  }
  AVBufferRef* rawDevice = nullptr;
  int ret = lav::av_hwdevice_ctx_create(&rawDevice, DeviceTypes[encoder.Kind], nullptr, nullptr, 0);
  const AVBufferRefPtr device(rawDevice);
  if (ret < 0) {
    reason = StrFormat("no %s device: %s", HardwareKindNames[encoder.Kind], ErrorText("av_hwdevice_ctx_create", ret).c_str());
    return false;
  }
  AVCodecContextPtr context(lav::avcodec_alloc_context3(codec));
  if (!context) {
    reason = "avcodec_alloc_context3 failed";
    return false;
  }
  context->width = width;
  context->height = height;
  context->pix_fmt = SoftwareFormatOf(encoder.Kind);
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  ret = lav::avcodec_open2(context.get(), codec, nullptr);
  if (ret < 0) {
    reason = ErrorText(encoder.Encoder, ret);
    return false;
  }
  return true;
}

const std::vector<THardwareEncoder>& WorkingHardwareEncoders() {
  static std::once_flag tried;
  static std::vector<THardwareEncoder> working;
  std::call_once(tried, [] {
    // Most machines have no card: the libraries' complaints about a missing
    // driver are the answer sought, not news for the user's log. Tried at
    // the start of a run, before any conversion logs.
    const TQuietLog quiet;
    for (const THardwareEncoder& encoder : Known) {
      std::string reason;
      if (HardwareSessionOpens(encoder, ProbeSize, ProbeSize, reason)) working.push_back(encoder);
    }
  });
  return working;
}
