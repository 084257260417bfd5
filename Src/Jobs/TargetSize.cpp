#include "Jobs/TargetSize.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Jobs/OutputFormats.h"
#include "MyUtils.h"

namespace {

constexpr double BytesPerMB = 1024.0 * 1024.0;

// What each container adds to the streams: a share of their bytes (headers
// of each block, chunk or packet) and a rate of its own (indexes, clusters,
// ASF's padded packets); estimates that the size benchmark's outputs bear
// out within a percent or two.
struct TContainerCost {
  TOutputFormat Format;
  double Share;
  double Kbit;
};
const TContainerCost ContainerCosts[] = {
    {ofMKV, 0.005, 3}, {ofMP4, 0.003, 2}, {ofWEBM, 0.005, 3}, {ofAVI, 0.01, 10}, {ofWMV, 0.02, 8},
};

const TContainerCost& CostOf(TOutputFormat format) {
  for (const TContainerCost& cost : ContainerCosts)
    if (cost.Format == format) return cost;
  return ContainerCosts[0];
}

double Seconds(const TSizeBudget& budget) { return static_cast<double>(budget.LengthUs) / 1e6; }

// What the user can change when the picture does not fit the size. H.264
// landed within 5 % of every size the size benchmark asks, where the other
// codecs did not: the advice leads there from the tab in use, and names it.
std::string SmallerSizeAdvice(const TSizeBudget& budget) {
  const char* tab = OutputFormatNames[budget.Format];
  const bool offersH264 = budget.Format == ofMKV || budget.Format == ofMP4;
  if (!offersH264)
    return StrFormat("请把目标大小改大、把画面尺寸改小，或把 %s 改用 MKV 或 MP4（H.264）", tab);
  if (budget.Codec && *budget.Codec != vcH264)
    return StrFormat("请把目标大小改大、把画面尺寸改小，或把 %s 的视频编码由 %s 改为 H.264", tab,
                     VideoCodecItems[*budget.Codec]);
  return StrFormat("%s 的 H.264 已是最能压准大小的选择：请把目标大小改大，或把画面尺寸改小", tab);
}

}  // namespace

bool TargetSizeOffered(TOutputFormat format) {
  return format == ofMKV || format == ofMP4 || format == ofWEBM || format == ofAVI || format == ofWMV;
}

bool TargetSizeChosen(const TOutputSettings& settings) {
  return settings.VideoRateMode == vrmTargetSize && TargetSizeOffered(settings.Format);
}

std::optional<double> TargetSizeMBOf(const std::string& text) {
  // Digits with at most one point: no sign, exponent, blank or unit.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (number < MinTargetSizeMB || number > MaxTargetSizeMB) return std::nullopt;
  return number;
}

int TargetVideoKbit(double sizeMB, const TSizeBudget& budget) {
  const double seconds = Seconds(budget);
  if (!(seconds > 0)) return -1;
  const TContainerCost& cost = CostOf(budget.Format);
  const double totalKbit = sizeMB * BytesPerMB * 8 / 1000 / seconds;
  const double streamsKbit = (totalKbit - cost.Kbit) * (1 - cost.Share);
  // No encoder is given more than the bit-rate boxes allow: a size that big
  // for a short file is not filled anyway.
  return static_cast<int>(std::floor(std::min(streamsKbit - budget.AudioKbit, double{MaxBitRateKbit})));
}

namespace {

// The size of an output whose picture takes videoKbit, in MB.
double SizeMBFor(const TSizeBudget& budget, int videoKbit) {
  const TContainerCost& cost = CostOf(budget.Format);
  const double totalKbit = (videoKbit + budget.AudioKbit) / (1 - cost.Share) + cost.Kbit;
  return totalKbit * 1000 / 8 * Seconds(budget) / BytesPerMB;
}

}  // namespace

double SmallestTargetSizeMB(const TSizeBudget& budget, int videoKbit) {
  // A tenth more than the bare figure, so that the size named always works.
  return std::max(MinTargetSizeMB, std::ceil(SizeMBFor(budget, videoKbit) * 10 + 1e-9) / 10);
}

std::string TargetSizeProblem(double sizeMB, const TSizeBudget& budget) {
  if (!(Seconds(budget) > 0)) return "无法得知这个文件的长度，不能按目标大小转换，请改用码率";
  if (TargetVideoKbit(sizeMB, budget) >= MinTargetVideoKbit) return std::string();
  return StrFormat("目标大小 %.1f MB 太小，画面码率会低于 %d kbit/s；这个文件至少需要 %.1f MB", sizeMB,
                   MinTargetVideoKbit, SmallestTargetSizeMB(budget));
}

std::string TargetSizeFloorProblem(double sizeMB, const TSizeBudget& budget, int neededVideoKbit) {
  if (SizeMBFor(budget, neededVideoKbit) <= sizeMB * (1 + TargetSizeTolerance)) return std::string();
  return StrFormat("目标大小 %.1f MB 太小：第一遍分析表明，这个画面即使压缩到最粗，画面码率也至少需要 %d kbit/s；"
                   "这个文件至少需要 %.1f MB。%s",
                   sizeMB, neededVideoKbit, SmallestTargetSizeMB(budget, neededVideoKbit),
                   SmallerSizeAdvice(budget).c_str());
}

std::string TargetSizeMissed(double askedMB, int64_t gotBytes, const TSizeBudget& budget) {
  const double gotMB = static_cast<double>(gotBytes) / BytesPerMB;
  const double off = gotMB / askedMB - 1;
  if (!(askedMB > 0) || std::fabs(off) <= TargetSizeTolerance) return std::string();
  // Too big: the encoder is at its coarsest, or its rate control ran over
  // (VP9 on noise at a low rate); too small: a simple picture cannot use
  // the rate.
  if (off > 0)
    return StrFormat("输出为 %.2f MB，比目标大小 %.1f MB 大 %.0f%%：这个画面内容太复杂，编码器压不到这么小；%s",
                     gotMB, askedMB, off * 100, SmallerSizeAdvice(budget).c_str());
  return StrFormat("输出为 %.2f MB，比目标大小 %.1f MB 小 %.0f%%：这个画面内容简单，用不了这么多码率", gotMB,
                   askedMB, -off * 100);
}

TOutputSettings SettingsForTargetSize(const TOutputSettings& settings, const TSizeBudget& budget) {
  TOutputSettings settled = settings;
  // Stays vrmTargetSize: the builder takes the rate below as a bit rate, and
  // knows that two passes spread it.
  settled.VideoBitRate = StrFormat("%d", std::max(TargetVideoKbit(settings.TargetSizeMB, budget), MinTargetVideoKbit));
  if (VideoCodecOf(settled) == vcVP9 && settled.Speed == esFast) settled.Speed = esNormal;
  return settled;
}

std::string TargetSizeRateOptions(const TOutputSettings& settled) {
  const TFormatEncoders encoders = FormatEncoders(settled);
  const std::string video = encoders.Video ? encoders.Video : "";
  const std::string audio = encoders.Audio ? encoders.Audio : "";
  const int kbit = BitRateKbitOf(settled.VideoBitRate).value_or(0);
  std::string options;
  // MPEG-4's and WMV's second pass only leans toward the rate by how far it
  // is off against its tolerance, 4 Mbit by default: more than a short file
  // holds, so an easy picture ran a tenth over. A quarter of a second of the
  // rate brings it within a few percent.
  // VP9 is left to its own two passes: over 10 s a simple picture falls
  // short of the rate by up to a twelfth, but its undershoot limits,
  // tightened, threw small sizes a quarter over.
  if ((video == "mpeg4" || video == "wmv2") && kbit > 0) options += StrFormat(" -bt %dk", std::max(kbit / 4, 1));
  // Opus's variable rate gives a busy sound what it takes, 80 kbit/s of the
  // 64 asked on the size benchmark's sound, which at a small size is the
  // picture's share: 60-s files at 1 MB came out 13 % over with the picture
  // on its rate. Constrained, the sound keeps to what the size counted for
  // it.
  if (audio == "libopus") options += " -vbr constrained";
  return options;
}

namespace {

// The video encoder the output's own container picks when the text names
// none; the null format would pick one that makes no statistics.
std::string ContainerVideoEncoder(const TOutputOptions& output) {
  if (output.Options.find(" -c:v ") != std::string::npos) return std::string();
  const AVOutputFormat* format = lav::av_guess_format(nullptr, output.FileName.c_str(), nullptr);
  const AVCodec* encoder = format ? lav::avcodec_find_encoder(format->video_codec) : nullptr;
  return encoder ? StrFormat(" -c:v %s", encoder->name) : std::string();
}

}  // namespace

TOutputOptions FirstPassOutput(const TOutputOptions& output, const std::string& logPrefix) {
  TOutputOptions first = output;
  // Only the picture's statistics matter, and the null format writes nothing.
  first.FileName = logPrefix + "-first-pass";
  first.Options += ContainerVideoEncoder(output) +
                   StrFormat(" -an -pass 1 -passlogfile \"%s\" -f null", logPrefix.c_str());
  first.NextName = nullptr;
  first.RateFloorCheck = nullptr;
  return first;
}

void AddSecondPass(TOutputOptions& output, const std::string& logPrefix) {
  output.Options += StrFormat(" -pass 2 -passlogfile \"%s\"", logPrefix.c_str());
}

TProgressInfo BothPassesProgress(const TProgressInfo& info, int pass) {
  TProgressInfo both = info;
  if (info.TotalTime <= 0) return both;
  both.TotalTime = info.TotalTime * 2;
  if (pass == 2) both.OutputTime = info.TotalTime + info.OutputTime;
  return both;
}

// A run killed in its passes leaves the folder; the next one removes it.
TPassLogFolder::TPassLogFolder() : FFolder("vconv-passes") {
  if (!FFolder.Error().empty())
    FError = "Cannot make a folder for the pass statistics: " + FFolder.Error();
}

std::string TPassLogFolder::PrefixFor(int file) const {
  return (FFolder.Path() / StrFormat("file%d", file)).string();
}
