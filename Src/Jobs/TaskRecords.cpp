#include "Jobs/TaskRecords.h"

#include <string>
#include <vector>

#include "FFLog.h"
#include "FFmpegOpt/OutputTarget.h"
#include "Jobs/JoinForm.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/PictureTurn.h"
#include "Jobs/StreamCopy.h"
#include "Jobs/SubtitleChoice.h"
#include "Jobs/TargetSize.h"
#include "Jobs/WaterMark.h"
#include "MyUtils.h"

namespace {

// "480x272" -> "scale=480:272". An item is cut at a blank that follows its
// text, so a described size ("640x480 (VGA)") still gives the numbers.
std::string ScaleFilter(const char* item) {
  std::string size = item;
  const size_t blank = size.find(' ');
  if (blank != std::string::npos && blank > 0) size.resize(blank);
  const size_t x = size.find('x');
  if (x != std::string::npos) size[x] = ':';
  return "scale=" + size;
}

// Two filter chains one after the other; either may be empty.
std::string JoinedFilters(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return first + second;
  return first + ',' + second;
}

std::string VideoFilterChain(const TOutputSettings& s, int videoStreamIndex, const std::string& first,
                             const std::string& pictureForm) {
  std::string chain = first;
  const auto add = [&chain](const std::string& filter) { chain = JoinedFilters(chain, filter); };
  if (s.Brightness != 0 || s.Contrast != 0 || s.Saturation != 0) {
    add(StrFormat("nativeeq=%d:%d", s.Brightness, 0));
    add(StrFormat("nativeeq=%d:%d", 0, s.Contrast));
    add(StrFormat("nativehue=%d:%d", 0, s.Saturation));
  }
  const int size = ItemIndex(FrameSizeItems, s.FrameSize);
  if (!pictureForm.empty() && videoStreamIndex >= 0)
    add(pictureForm);
  else if (size != 0 && videoStreamIndex >= 0 && !FormatIsDisc(s.Format))
    add(ScaleFilter(FrameSizeItems[size]));
  if (!s.SubtitleFilter.empty() && videoStreamIndex >= 0) add(s.SubtitleFilter);
  // Last, so that it is a fifth of the picture as written.
  if (!s.WaterMarkFile.empty() && videoStreamIndex >= 0) chain = WaterMarkGraph(chain, s.WaterMarkFile);
  return chain;
}

// The text as one double-quoted token of an option text: a quote inside it
// (from a file name) and the backslashes before it are escaped the way the
// option text's reader takes them away again.
std::string QuotedToken(const std::string& text) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

std::string RateText(AVRational rate) {
  return rate.den == 1 ? StrFormat("%d", rate.num) : StrFormat("%d/%d", rate.num, rate.den);
}

// The option text of the output of the inputs (one file, or a joined
// output's files in order): their packets copied where the settings copy,
// else encoded after the first file, a picture form in place of the size.
std::string OutputOptionText(const TOutputSettings& settled, const std::vector<TProbeResult>& inputs, bool joined,
                             const std::string& pictureForm = std::string()) {
  const TProbeResult& first = inputs.front();
  if (CopiesStreams(settled))
    return joined ? BuildCopyJoinOptionText(settled, inputs) : BuildCopyOptionText(settled, first);
  TCleanPicture clean = CleanPictureFor(settled, first);
  if (joined) return BuildOptionText(settled, first.VideoStreamIndex, clean, pictureForm);
  // Turned after the bars are cut and the fields woven, which both work on
  // the pictures as stored; before the size, which is the shown picture's.
  const TTurn whole = WholeTurn(settled.Turn, first);
  clean.Filters = JoinedFilters(clean.Filters, TurnFilters(whole));
  // A disc's pictures have the disc's shape: a picture that a quarter turn
  // stands on end is fitted into it with black beside it, not stretched.
  if (!FormatIsDisc(settled.Format) || ItemIndex(RotationItems, whole.Quarters) % 2 == 0)
    return BuildOptionText(settled, first.VideoStreamIndex, clean, pictureForm);
  const TJoinForm form = JoinFormFor(settled, TurnedProbe(first, whole));
  return BuildOptionText(settled, first.VideoStreamIndex, clean, PictureFormFilters(form)) + " -aspect " +
         form.DiscAspect;
}

// Once one stream is named, only named streams are converted: when a
// choice names its tracks, the picture and the sound the converter would
// have taken on its own are named too.
void ApplyStreamMaps(TOutputFormat format, const TFileOptions& options, const TProbeResult& probe,
                     TOutputOptions& output) {
  const std::string sound = SoundTrackMaps(options.SoundTrack, probe.SoundTracks);
  const std::string subtitles = SubtitleTrackMaps(options.Subtitles, format, probe);
  if (sound.empty() && subtitles.empty()) return;
  if (probe.VideoStreamIndex >= 0) output.Options += StrFormat(" -map 0:%d", probe.VideoStreamIndex);
  if (!sound.empty())
    output.Options += sound;
  else if (probe.AudioStreamIndex >= 0)
    output.Options += StrFormat(" -map 0:%d", probe.AudioStreamIndex);
  output.Options += subtitles;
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
  output.Options = OutputOptionText(settings, JoinedProbes(inputs), true);
  // A stream the container cannot hold is encoded in every file alike: the
  // first file's notes say which and why.
  for (const std::string& note : EncodedStreamNotes(settings.Format, inputs.front().Probe))
    GlobalLogger().Log(nullptr, llWarning, note);
  output.Join = true;
  output.NextName = NextJoinedName;
  records.Copied = true;
  return records;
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

// A text burn's copy goes with the records that read it, with what was
// cut from it; a file that cannot be drawn makes them of no use.
template <typename TRecords>
void KeepTextBurn(const TTextBurn& burn, TRecords& records) {
  if (burn.Copy) records.SubtitleCopies.push_back(burn.Copy);
  if (burn.Copy) records.Warnings.insert(records.Warnings.end(), burn.Copy->Warnings().begin(), burn.Copy->Warnings().end());
  if (!burn.Problem.empty() && records.Problem.empty()) records.Problem = burn.Problem;
}

}  // namespace

std::string BuildOptionText(const TOutputSettings& s, int videoStreamIndex, const TCleanPicture& clean,
                            const std::string& pictureForm) {
  const TFormatEncoders encoders = FormatEncoders(s);
  const bool video = FormatHasVideo(s.Format);
  std::string text;
  const auto add = [&text](const std::string& fragment) { text += ' ' + fragment; };
  add("-b:a " + s.AudioBitRate + "k");
  if (video) add(VideoRateFragment(s));
  if (const std::string disc = DiscTargetOf(s); !disc.empty()) add("-target " + disc);
  if (encoders.Fragments) add(encoders.Fragments);
  if (encoders.CodecFragments) add(encoders.CodecFragments);
  if (const std::string speed = video ? SpeedFragment(s) : std::string(); !speed.empty()) add(speed);
  if (video && !clean.EncoderOptions.empty()) add(clean.EncoderOptions);
  const int channels = FormatIsDisc(s.Format) ? 0 : ItemIndex(AudioChannelItems, s.AudioChannels);
  if (channels != 0) add(StrFormat("-ac %d", channels));
  const int rate = FormatIsDisc(s.Format) || !video ? 0 : ItemIndex(FrameRateItems, s.FrameRate);
  if (rate != 0) add(std::string("-r ") + FrameRateItems[rate]);
  if (encoders.Audio) add(std::string("-c:a ") + encoders.Audio);
  if (encoders.Video) add(std::string("-c:v ") + encoders.Video);
  if (encoders.PixelFormat) add(std::string("-pix_fmt ") + encoders.PixelFormat);
  const std::string chain = video ? VideoFilterChain(s, videoStreamIndex, clean.Filters, pictureForm) : std::string();
  // An overlay takes a second input, which only a complex graph has.
  if (video && !s.SubtitleOverlay.empty())
    add("-filter_complex " + QuotedToken(s.SubtitleOverlay + (chain.empty() ? "" : "," + chain)));
  else if (!chain.empty())
    add("-vf " + QuotedToken(chain));
  // Only this encoder is told to use the processors; the others decide.
  if (encoders.Video && std::string(encoders.Video) == "libx264" && s.ProcessorCount > 1)
    add(StrFormat("-threads %d", s.ProcessorCount));
  add("-sn");
  return text;
}

TInputOptions BuildInputOptions(const TProbeResult& probe) {
  TInputOptions input;
  input.FileName = probe.FileName;
  if (!probe.ForceFormat.empty()) input.Options = " -f " + probe.ForceFormat;
  return input;
}

std::string OutputFileNameFor(const TOutputSettings& settings, const TProbeResult& probe, const TNameTaken& taken) {
  TOutputSettings settled = settings;
  settled.TVNorm = DiscNormFor(settings, probe.VideoFrameRate);
  return BuildOutputFileName(settled, probe.FileName, taken);
}

TOutputOptions BuildOutputOptions(const TOutputSettings& settings, const TProbeResult& probe,
                                  const TNameTaken& taken) {
  TOutputSettings settled = settings;
  settled.TVNorm = DiscNormFor(settings, probe.VideoFrameRate);
  TOutputOptions output;
  output.FileName = OutputFileNameFor(settings, probe, taken);
  output.Options = OutputOptionText(settled, {probe}, false);
  output.NextName = [](const std::string& taken) { return NextNumberedName(taken, "new"); };
  output.IncompleteName = IncompleteOutputName;
  return output;
}

TTaskRecords BuildTaskRecords(const TOutputSettings& settings, const TFileOptions& options, const TProbeResult& probe,
                              const TNameTaken& taken) {
  const bool twoPass = FileFitsToSize(settings, probe);
  const TSizeBudget budget = FileSizeBudget(settings, options, probe);
  TOutputSettings fileSettings = twoPass ? SettingsForTargetSize(settings, budget) : settings;
  const TTextBurn burn = ApplySubtitleBurn(options.Subtitles, probe, fileSettings);
  fileSettings.Turn = options.Turn.value_or(settings.Turn);
  TTaskRecords records{BuildInputOptions(probe), BuildOutputOptions(fileSettings, probe, taken)};
  KeepTextBurn(burn, records);
  if (twoPass) records.Output.Options += TargetSizeRateOptions(fileSettings);
  // The cut is applied where the output is written: the subtitles drawn
  // into the picture before it keep the times of the file's own pictures.
  // A copy maps its own streams (every video and sound stream).
  if (CopiesStreams(settings)) {
    ApplyStreamCopy(settings.Format, probe, options.Cut, records.Input, records.Output);
  } else {
    ApplyCutRange(options.Cut, records.Output);
    ApplyStreamMaps(settings.Format, options, probe, records.Output);
  }
  records.TwoPass = twoPass;
  if (!twoPass) return records;
  records.TargetSizeMB = settings.TargetSizeMB;
  records.SizeBudget = budget;
  // A picture the encoder cannot press into the size ends the file after
  // its first pass, naming the size it needs, rather than leaving an output
  // that does not fit.
  records.Output.RateFloorCheck = [size = settings.TargetSizeMB, budget](int64_t neededBitRate, int64_t) {
    return TargetSizeFloorProblem(size, budget, static_cast<int>((neededBitRate + 999) / 1000));
  };
  return records;
}

TJoinRecords BuildJoinRecords(const TOutputSettings& settings, const std::vector<TJoinInput>& inputs,
                              const TNameTaken& taken) {
  if (JoinsByCopy(settings, inputs)) return BuildCopyJoinRecords(settings, inputs, taken);
  TJoinRecords records;
  // The choice is named first, so that the line reads as the program's own
  // words whatever file name the reason starts with.
  if (CopiesStreams(settings)) records.Note = "直接复制：" + CopyJoinProblem(JoinedProbes(inputs));
  const TProbeResult& first = inputs.front().Probe;
  for (const TJoinInput& input : inputs) {
    TInputOptions& options = records.Inputs.emplace_back(BuildInputOptions(input.Probe));
    ApplyEncodedPiece(input.Options.Cut, options);
    // Drawn in the input's own time, so its cut and its place in the joined
    // output leave the subtitles on their pictures.
    const TTextBurn burn = TextBurn(input.Options.Subtitles, input.Probe);
    // Turned first, so that the subtitles stand upright in the picture.
    options.PictureFilters =
        JoinedFilters(TurnFilters(WholeTurn(input.Options.Turn.value_or(settings.Turn), input.Probe)), burn.Filter);
    KeepTextBurn(burn, records);
    records.LengthUs += input.Options.Cut.LengthUs(input.Probe.Seek.DurationUS);
  }

  // The form follows the first file as it is shown.
  const TJoinForm form =
      JoinFormFor(settings, TurnedProbe(first, WholeTurn(inputs.front().Options.Turn.value_or(settings.Turn), first)));
  TOutputSettings settled = settings;
  settled.TVNorm = DiscNormFor(settings, first.VideoFrameRate);
  // The form says the size and rate; the panel's own fragments for them go.
  settled.FrameSize = 0;
  settled.FrameRate = 0;
  settled.CopyStreams = false;
  TOutputOptions& output = records.Output;
  output.FileName = JoinedOutputFileName(settled, first.FileName, taken);
  output.Options = OutputOptionText(settled, {first}, true, PictureFormFilters(form));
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
