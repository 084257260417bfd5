#pragma once
// What each format tab makes: its encoders, its file ending, whether it is a
// disc whose standard fixes the picture, its quality scale and its speed
// settings, and the rules of the rate boxes. Facts of the formats only; the
// option text is put together in TaskRecords.h.
#include <optional>
#include <string>
#include <vector>

#include "Jobs/OutputSettings.h"
#include "LavApi.h"

// The range of the quality number of a format whose video encoder takes
// one; std::nullopt for the others, which ignore the quality mode.
struct TQualityRange {
  int Min;
  int Max;
  int Default;
};
std::optional<TQualityRange> VideoQualityRange(const TOutputSettings& settings);
// The scale of the codec's encoder.
TQualityRange CodecQualityRange(TVideoCodec codec);
// The number of a bit-rate text, or std::nullopt for a text the builder
// cannot use ("1.5M", "", "0", "-5", "800k").
std::optional<int> BitRateKbitOf(const std::string& text);
// A bit rate as a user types it into a box: kbit/s ("1500"), or with a
// unit, k or M in either case ("1500k", "1.5M"), in whole kbit/s (a
// fraction rounded); otherwise the reason, in Chinese, and no number.
struct TTypedBitRate {
  std::optional<int> Kbit;
  std::string Problem;
};
TTypedBitRate TypedBitRateOf(const std::string& text);
// What a bit-rate box accepts, said to the user beside it.
std::string BitRateRuleText();
// What the quality box of the format takes and which way is better
// ("0–51，数值越小，画质越好"); empty for a format without a quality number.
std::string QualityRuleText(const TOutputSettings& settings);

// The codecs the tab offers under "视频编码", its own first; empty for a tab
// whose codec is fixed.
std::vector<TVideoCodec> VideoCodecsOf(TOutputFormat format);
// Whether the tab offers the codec.
bool FormatOffersCodec(TOutputFormat format, TVideoCodec codec);
// The codec the settings' video is made in: the chosen one where the tab
// offers it, else the tab's first; std::nullopt for a tab without a choice.
std::optional<TVideoCodec> VideoCodecOf(const TOutputSettings& settings);

// The tab's own encoders, nullptr where the container's default one is
// used, the pixel format its video is made in (nullptr: the input's) and
// the container's own options (nullptr: none).
struct TFormatEncoders {
  const char* Audio;
  const char* Video;
  const char* PixelFormat;
  const char* Fragments;
  // The container's options for the chosen codec (nullptr: none).
  const char* CodecFragments;
};
// The tab's own encoders with its first codec, as a copy falls back on.
TFormatEncoders FormatEncoders(TOutputFormat format);
// The encoders of the settings, with their chosen codec.
TFormatEncoders FormatEncoders(const TOutputSettings& settings);

// False for a sound-only format: the picture settings do not apply.
bool FormatHasVideo(TOutputFormat format);

// The processors this process may use (its CPU set and CPU quota), at least 1.
int MachineProcessorCount();

// The disc norm the file is made for, as a TVNorm position: the chosen one,
// or with "自动" the norm of the input's picture rate (as the disc target
// decides it), so that the name and the option text say the norm really
// used. Stays 0 when the rate decides nothing (no video); for a format that
// is no disc the setting is returned unchanged.
int DiscNormFor(const TOutputSettings& settings, AVRational inputFrameRate);

// A disc standard fixes the picture size, the frame rate and the channels;
// the panel that holds those settings is not on the disc tabs, so values
// left there from another format must not reach a disc.
bool FormatIsDisc(TOutputFormat format);
// The disc target of a disc format with the settings' norm ("pal-dvd");
// empty for a format that is no disc.
std::string DiscTargetOf(const TOutputSettings& settings);

// The ending of the settings' output files: ".mkv", or for a disc its norm
// and name ("_pal_dvd.mpg").
std::string OutputExtension(const TOutputSettings& settings);

// The video encoder's own options for the settings' speed; empty where the
// encoder's defaults are meant.
std::string SpeedFragment(const TOutputSettings& settings);
// How the settings' picture rate is asked of the encoder: "-b:v 800k", or
// the quality number where the encoder takes one and the user chose it.
std::string VideoRateFragment(const TOutputSettings& settings);
