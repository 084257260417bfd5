// The graphics card's encoders on a machine without a card: none is found
// working, a forced one is refused in the user's words, "自动" settles on
// the software encoder, and a file planned for a card whose session does
// not open is made in software with a warning. With a card (a working list
// given by hand) the choice settles as the user expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "HardwareEncoders.h"
#include "Jobs/FilePlan.h"
#include "Jobs/HardwareChoice.h"
#include "Jobs/OutputFormats.h"
#include "MakeFixtures.h"
#include "TestSupport.h"

namespace {

TOutputSettings CardSettings(TOutputFormat format, TVideoCodec codec, THardwareChoice choice, TEncodeSpeed speed) {
  TOutputSettings settings;
  settings.Format = format;
  settings.VideoCodec = codec;
  settings.Hardware = choice;
  settings.Speed = speed;
  return settings;
}

const THardwareEncoder* Known(const char* name) {
  const THardwareEncoder* encoder = FindHardwareEncoder(name);
  EXPECT_NE(encoder, nullptr) << name;
  return encoder;
}

}  // namespace

// No card here: every known encoder is tried and none opens, each with the
// library's reason, and the run's list of working ones is empty.
TEST(HardwareEncoders, NoneWorksWithoutACard) {
  if (std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidiactl"))
    GTEST_SKIP() << "this machine has a graphics device";
  LoadSystemLibraries();
  for (const THardwareEncoder& encoder : KnownHardwareEncoders()) {
    SCOPED_TRACE(encoder.Encoder);
    std::string reason;
    EXPECT_FALSE(HardwareSessionOpens(encoder, 256, 256, reason));
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_TRUE(WorkingHardwareEncoders().empty());
}

TEST(HardwareEncoders, TheChoiceSettlesOnWhatWorks) {
  const std::vector<THardwareEncoder> none;
  const std::vector<THardwareEncoder> nvenc = {*Known("h264_nvenc"), *Known("hevc_nvenc")};
  const struct {
    const char* Name;
    TOutputSettings Settings;
    const std::vector<THardwareEncoder>& Working;
    const char* Encoder;  // settled on
    const char* Problem;  // of a forced kind
  } cases[] = {
      {"auto, fast", CardSettings(ofMP4, vcH265, hcAuto, esFast), nvenc, "hevc_nvenc", ""},
      {"auto, normal", CardSettings(ofMP4, vcH265, hcAuto, esNormal), nvenc, "", ""},
      {"auto, no card", CardSettings(ofMKV, vcH264, hcAuto, esFast), none, "", ""},
      {"auto, AV1", CardSettings(ofMKV, vcAV1, hcAuto, esFast), nvenc, "", ""},
      {"none", CardSettings(ofMKV, vcH264, hcNone, esFast), nvenc, "", ""},
      {"forced", CardSettings(ofMKV, vcH264, hcNvenc, esBest), nvenc, "h264_nvenc", ""},
      {"forced, no card", CardSettings(ofMKV, vcH265, hcNvenc, esNormal), none, "",
       "no working NVENC encoder for H.265 on this machine"},
      {"forced, other kind", CardSettings(ofMKV, vcH264, hcQsv, esNormal), nvenc, "",
       "no working QSV encoder for H.264 on this machine"},
      {"forced, VP9", CardSettings(ofWEBM, vcVP9, hcNvenc, esNormal), nvenc, "",
       "a graphics card encodes H.264 and H.265 only (on MKV and MP4)"},
      {"forced, AVI", CardSettings(ofAVI, vcH264, hcNvenc, esNormal), nvenc, "",
       "a graphics card encodes H.264 and H.265 only (on MKV and MP4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SettleHardware(c.Settings, c.Working).HardwareEncoder, c.Encoder);
    EXPECT_EQ(HardwareChoiceProblem(c.Settings, c.Working), c.Problem);
  }
  TOutputSettings quality = CardSettings(ofMKV, vcH264, hcNvenc, esNormal);
  quality.VideoRateMode = vrmQuality;
  EXPECT_EQ(SettleHardware(quality, nvenc).HardwareEncoder, "");
  EXPECT_EQ(HardwareChoiceProblem(quality, nvenc),
            "a graphics card encodes at a bit rate only, not at a quality, a target size or with --copy");
}

// A card's encoder in the option text: its own speeds and picture format,
// H.265 in MP4 still under Apple's tag.
TEST(HardwareEncoders, ACardsEncoderInTheOptionText) {
  TOutputSettings settings = CardSettings(ofMP4, vcH265, hcAuto, esFast);
  settings.HardwareEncoder = "hevc_nvenc";
  const TFormatEncoders encoders = FormatEncoders(settings);
  EXPECT_STREQ(encoders.Video, "hevc_nvenc");
  EXPECT_STREQ(encoders.PixelFormat, "yuv420p");
  EXPECT_STREQ(encoders.CodecFragments, "-tag:v hvc1");
  EXPECT_EQ(SpeedFragment(settings), "-preset p1");
  settings.HardwareEncoder = "h264_qsv";
  settings.VideoCodec = vcH264;
  EXPECT_STREQ(FormatEncoders(settings).PixelFormat, "nv12");
  EXPECT_EQ(SpeedFragment(settings), "-preset veryfast");
}

// A file planned for a card whose session does not open for it is made by
// the software encoder, and its outcome will say so.
TEST(HardwareEncoders, AFileTheCardCannotTakeIsMadeInSoftware) {
  LoadSystemLibraries();
  TFFDecoder decoder;
  TOutputSettings settings = CardSettings(ofMKV, vcH264, hcNvenc, esFast);
  settings.HardwareEncoder = "h264_nvenc";
  settings.OutputFolder = ScratchFolder() + "/";
  const TFilePlan plan = PlanFile(decoder, settings, FixturePath(FixtureMp4), {});
  ASSERT_TRUE(plan.Converts()) << plan.Problem;
  EXPECT_NE(plan.Records.Output.Options.find("-c:v libx264"), std::string::npos) << plan.Records.Output.Options;
  EXPECT_EQ(plan.Records.Output.Options.find("nvenc"), std::string::npos);
  ASSERT_EQ(plan.Records.Warnings.size(), 1u);
  EXPECT_EQ(plan.Records.Warnings.front().rfind("硬件编码器 h264_nvenc 不能用于这个文件（", 0), 0u)
      << plan.Records.Warnings.front();
  EXPECT_NE(plan.Records.Warnings.front().find("已改用软件编码。"), std::string::npos);
}
