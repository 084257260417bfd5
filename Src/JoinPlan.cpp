#include "JoinPlan.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "FFLog.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"
#include "StreamCopy.h"
#include "TargetSize.h"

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

std::string RateText(AVRational rate) {
  return rate.den == 1 ? StrFormat("%d", rate.num) : StrFormat("%d/%d", rate.num, rate.den);
}

std::vector<TProbeResult> ProbesOf(const std::vector<TJoinInput>& inputs) {
  std::vector<TProbeResult> probes;
  for (const TJoinInput& input : inputs) probes.push_back(input.Probe);
  return probes;
}

// The packets of every input as they are, each piece from its key picture,
// one after the other: no picture form, no rate, nothing to encode.
TJoinRecords BuildCopyJoinRecords(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs,
                                  const TNameTaken& taken) {
  TJoinRecords records;
  for (const TJoinInput& input : inputs) {
    TInputOptions options = BuildInputOptions(input.Probe);
    ApplyCopiedPiece(input.Options.Cut, options);
    records.Inputs.push_back(std::move(options));
    records.LengthUs += input.Options.Cut.CopiedLengthUs(input.Probe.Seek.DurationUS);
  }
  TOutputOptions& output = records.Output;
  output.FileName = JoinedOutputFileName(settings, inputs.front().Probe.FileName, taken);
  output.Options = BuildCopyJoinOptionText(settings, ProbesOf(inputs));
  // A stream the container cannot hold is encoded in every file alike: the
  // first file's notes say which and why.
  for (const std::string& note : EncodedStreamNotes(settings.Format, inputs.front().Probe))
    GlobalLogger().Log(nullptr, llWarning, note);
  output.Join = true;
  output.NextName = NextJoinedName;
  records.Copied = true;
  return records;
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

// Once one input has its own sound track, every input names the streams
// its segment takes: its picture and its chosen (else its default) track.
std::string JoinedStreamMaps(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs) {
  bool chosen = false;
  for (const TJoinInput& input : inputs)
    chosen = chosen || (input.Options.SoundTrack > 0 && input.Probe.SoundTracks.size() > 1);
  if (!chosen) return std::string();
  std::string maps;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const TProbeResult& probe = inputs[k].Probe;
    if (FormatHasVideo(settings.Format) && probe.VideoStreamIndex >= 0)
      maps += StrFormat(" -map %zu:%d", k, probe.VideoStreamIndex);
    if (probe.SoundTracks.empty()) continue;
    const int choice = inputs[k].Options.SoundTrack;
    const int number = choice > 0 ? choice : DefaultSoundTrack(probe.SoundTracks);
    maps += StrFormat(" -map %zu:%d", k, probe.SoundTracks[static_cast<size_t>(number - 1)].StreamIndex);
  }
  return maps;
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
  return CopiesStreams(settings) && CanJoinByCopy(ProbesOf(inputs));
}

TJoinRecords BuildJoinRecords(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs,
                              const TNameTaken& taken) {
  if (JoinsByCopy(settings, inputs)) return BuildCopyJoinRecords(settings, inputs, taken);
  TJoinRecords records;
  // The choice is named first, so that the line reads as the program's own
  // words whatever file name the reason starts with.
  if (CopiesStreams(settings)) records.Note = "直接复制：" + CopyJoinProblem(ProbesOf(inputs));
  const TProbeResult& first = inputs.front().Probe;
  for (const TJoinInput& input : inputs) {
    TInputOptions& options = records.Inputs.emplace_back(BuildInputOptions(input.Probe));
    ApplyEncodedPiece(input.Options.Cut, options);
    // Drawn in the input's own time, so its cut and its place in the joined
    // output leave the subtitles on their pictures.
    options.PictureFilters = TextBurnFilter(input.Options.Subtitles, input.Probe);
    records.LengthUs += input.Options.Cut.LengthUs(input.Probe.Seek.DurationUS);
  }

  const TJoinForm form = JoinFormFor(settings, first);
  TOutputSettings settled = settings;
  settled.TVNorm = DiscNormFor(settings, first.VideoFrameRate);
  // The form says the size and rate; the panel's own fragments for them go.
  settled.FrameSize = 0;
  settled.FrameRate = 0;
  TOutputOptions& output = records.Output;
  output.FileName = JoinedOutputFileName(settled, first.FileName, taken);
  output.Options = BuildOptionText(settled, first.VideoStreamIndex, CleanPictureFor(settled, first), PictureFormFilters(form));
  if (form.Video) {
    // One picture per frame interval whatever the inputs' timestamps, so
    // that a seam neither leaves a gap nor doubles a moment.
    output.Options += " -vsync 1";
    if (form.FrameRate.num > 0) output.Options += " -r " + RateText(form.FrameRate);
    if (!form.DiscAspect.empty()) output.Options += " -aspect " + form.DiscAspect;
  }
  output.Options += JoinedStreamMaps(settings, inputs);
  output.Join = true;
  output.NextName = NextJoinedName;
  return records;
}
