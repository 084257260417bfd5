#include "Jobs/JoinForm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "FFmpegOpt/OutputTarget.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/OutputNames.h"
#include "Jobs/StreamCopy.h"
#include "MyUtils.h"

namespace {

constexpr const char* JoinedTag = "_合并";

struct TDiscSize {
  TOutputFormat Format;
  int PalHeight;
  int NtscHeight;
};
// The discs' picture heights per norm; their widths follow from the shape.
constexpr TDiscSize DiscSizes[] = {{ofVCD, 288, 240}, {ofSVCD, 576, 480}, {ofDVD, 576, 480}};

const TDiscSize* DiscSizeOf(TOutputFormat format) {
  for (const TDiscSize& disc : DiscSizes)
    if (disc.Format == format) return &disc;
  return nullptr;
}

// The nearer of the two shapes a disc player shows, as the disc target
// chooses it.
bool WideShape(const TProbeResult& probe) {
  if (probe.VideoWidth <= 0 || probe.VideoHeight <= 0) return false;
  const double aspect = static_cast<double>(probe.VideoWidth) / probe.VideoHeight;
  return aspect >= std::sqrt(4.0 / 3.0 * 16.0 / 9.0);
}

int Even(double value) { return static_cast<int>(std::lround(value / 2)) * 2; }

// "480x272" (a size item of the panel) as its two numbers.
bool PanelSize(const TOutputSettings& settings, int& width, int& height) {
  const int count = static_cast<int>(std::size(FrameSizeItems));
  if (settings.FrameSize <= 0 || settings.FrameSize >= count) return false;
  return std::sscanf(FrameSizeItems[settings.FrameSize], "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

AVRational PanelRate(const TOutputSettings& settings) {
  const int count = static_cast<int>(std::size(FrameRateItems));
  if (settings.FrameRate <= 0 || settings.FrameRate >= count) return AVRational{0, 1};
  return AVRational{std::atoi(FrameRateItems[settings.FrameRate]), 1};
}


// A joined output has one set of streams, the same for every input, and
// each input's pictures pass through a chain of their own: subtitles drawn
// into them fit, tracks of their own or several sound tracks do not.
std::string JoinedInputProblem(const TJoinInput& input) {
  if (input.Options.Subtitles.Mode == sbKeep)
    return "合并时不能保留字幕轨，请把这个文件的字幕改为“无字幕”或“烧录到画面”。";
  if (BurnsPictureTrack(input.Options.Subtitles, input.Probe))
    return "合并时只能烧录文字字幕：请为这个文件选文字字幕轨或字幕文件，或改为“无字幕”。";
  if (input.Options.SoundTrack == SoundTrackAll && input.Probe.SoundTracks.size() > 1)
    return "合并时每个文件只能保留一个音轨，请为这个文件选一个音轨。";
  return std::string();
}

}  // namespace

TJoinForm JoinFormFor(const TOutputSettings& settings, const TProbeResult& first) {
  TJoinForm form;
  form.Video = FormatHasVideo(settings.Format) && first.VideoStreamIndex >= 0;
  if (!form.Video) return form;
  if (const TDiscSize* disc = DiscSizeOf(settings.Format)) {
    const bool ntsc = DiscNormFor(settings, first.VideoFrameRate) == 2;
    const bool wide = WideShape(first);
    form.Height = ntsc ? disc->NtscHeight : disc->PalHeight;
    form.Width = Even(form.Height * (wide ? 16.0 / 9.0 : 4.0 / 3.0));
    form.DiscAspect = wide ? "16:9" : "4:3";
    return form;
  }
  if (!PanelSize(settings, form.Width, form.Height)) {
    form.Width = first.VideoWidth;
    form.Height = first.VideoHeight;
  }
  form.FrameRate = PanelRate(settings);
  if (form.FrameRate.num <= 0) form.FrameRate = first.VideoFrameRate;
  if (form.FrameRate.num <= 0 || form.FrameRate.den <= 0) form.FrameRate = AVRational{25, 1};
  return form;
}

std::string PictureFormFilters(const TJoinForm& form) {
  if (!form.Video || form.Width <= 0 || form.Height <= 0) return std::string();
  return StrFormat(
      "scale=w=%d:h=%d:force_original_aspect_ratio=decrease:force_divisible_by=2,"
      "pad=w=%d:h=%d:x=(ow-iw)/2:y=(oh-ih)/2,setsar=1",
      form.Width, form.Height, form.Width, form.Height);
}

std::string JoinedOutputFileName(const TOutputSettings& settings, const std::string& firstInputFileName,
                                 const TNameTaken& taken) {
  std::string name = OutputFileNameWith(settings, firstInputFileName, JoinedTag);
  for (int n = 1; taken(name); ++n)
    name = OutputFileNameWith(settings, firstInputFileName, StrFormat("%s_%d", JoinedTag, n));
  return name;
}

std::string NextJoinedName(const std::string& taken) {
  const size_t slash = taken.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string tag = JoinedTag;
  const size_t at = taken.rfind(tag);
  if (at == std::string::npos || at < nameStart) return NextNumberedName(taken, "合并");
  // "_合并" or "_合并_N", then the format's ending.
  size_t end = at + tag.size();
  int number = 0;
  if (end < taken.size() && taken[end] == '_' && end + 1 < taken.size() && std::isdigit(static_cast<unsigned char>(taken[end + 1]))) {
    char* after = nullptr;
    number = static_cast<int>(std::strtol(taken.c_str() + end + 1, &after, 10));
    end = static_cast<size_t>(after - taken.c_str());
  }
  const std::string ending = StrFormat("%s_%d", JoinedTag, number + 1) + taken.substr(end);
  return FittingBase(taken.substr(0, at), ending) + ending;
}

std::string JoinProblem(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs) {
  if (inputs.empty()) return "没有要合并的文件";
  // A joined output is encoded in one pass, which cannot keep to a size:
  // the user hears so rather than getting a file of any size.
  if (TargetSizeChosen(settings) && !CopiesStreams(settings))
    return "合并成一个文件时不能按“大小”转换：请改用“码率”或“质量”，或者不合并、逐个文件按大小转换。";
  for (const TJoinInput& input : inputs) {
    if (std::string problem = JoinedInputProblem(input); !problem.empty())
      return ExtractFileName(input.Probe.FileName) + ": " + problem;
    if (std::string problem = FileOptionsProblem(settings, input.Options, input.Probe); !problem.empty())
      return ExtractFileName(input.Probe.FileName) + ": " + problem;
    if (std::string problem = UnsuitableInputReason(settings, input.Probe); !problem.empty()) return problem;
  }
  // A joined output has one set of streams: a file without pictures cannot
  // follow one with them, nor the other way round.
  const bool video = inputs.front().Probe.VideoStreamIndex >= 0;
  for (const TJoinInput& input : inputs)
    if ((input.Probe.VideoStreamIndex >= 0) != video && FormatHasVideo(settings.Format))
      return StrFormat("无法合并：%s 有画面而 %s 没有", ExtractFileName((video ? inputs.front() : input).Probe.FileName).c_str(),
                       ExtractFileName((video ? input : inputs.front()).Probe.FileName).c_str());
  return std::string();
}

bool JoinsByCopy(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs) {
  return CopiesStreams(settings) && CanJoinByCopy(JoinedProbes(inputs));
}

std::vector<TProbeResult> JoinedProbes(const std::vector<TJoinInput>& inputs) {
  std::vector<TProbeResult> probes;
  for (const TJoinInput& input : inputs) probes.push_back(input.Probe);
  return probes;
}
