#include "Jobs/FilePlan.h"

#include <utility>

#include "FFDecode.h"
#include "HardwareEncoders.h"
#include "Jobs/StreamCopy.h"
#include "Jobs/WaterMark.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// The settings for the file: the graphics card's encoder only when a
// session of it opens for the file's pictures (a card refuses sizes beyond
// its limits, and a second program may hold all its sessions); else the
// software encoder, with the note that says so.
TOutputSettings WithWorkingCard(const TOutputSettings& settings, const TProbeResult& probe, std::string& note) {
  const THardwareEncoder* card = FindHardwareEncoder(settings.HardwareEncoder);
  std::string reason;
  if (!card || probe.VideoStreamIndex < 0 ||
      HardwareSessionOpens(*card, ShownWidth(probe), ShownHeight(probe), reason))
    return settings;
  TOutputSettings software = settings;
  software.HardwareEncoder.clear();
  note = StrFormat("硬件编码器 %s 不能用于这个文件（%s），已改用软件编码。", card->Encoder, reason.c_str());
  return software;
}

// Without its picture no output would come out as the user asked.
std::string WaterMarkProblemOf(const TOutputSettings& settings) {
  return settings.WaterMarkFile.empty() ? std::string() : WaterMarkProblem(settings.WaterMarkFile);
}

TPlannedInput NamedOnly(const std::string& path, const TFileOptions& options) {
  TPlannedInput input;
  input.Path = path;
  input.Options = options;
  return input;
}

TFilePlan Refused(TFilePlan plan, TPlanProblem kind, std::string problem) {
  plan.ProblemKind = kind;
  plan.Problem = std::move(problem);
  // Nothing of a task is kept for an output that is not made.
  plan.Records = TTaskRecords();
  return plan;
}

// The first of the checks that refuses the file as it is now, in the order
// the user meets them: its own choices, then the settings on it.
TFilePlan CheckedFile(TFilePlan plan, const TOutputSettings& settings) {
  const TPlannedInput& input = plan.Inputs.front();
  if (std::string problem = FileOptionsProblem(settings, input.Options, input.Probe); !problem.empty())
    return Refused(std::move(plan), ppFileOptions, std::move(problem));
  std::string problem = UnsuitableInputReason(settings, input.Probe);
  if (problem.empty()) problem = FileSettingsProblem(settings, input.Options, input.Probe);
  if (!problem.empty()) return Refused(std::move(plan), ppSettings, std::move(problem));
  return plan;
}

}  // namespace

int64_t TPlannedInput::PieceUs(bool copied) const {
  const int64_t fileUs = Probe.Seek.DurationUS;
  return copied ? Options.Cut.CopiedLengthUs(fileUs) : Options.Cut.LengthUs(fileUs);
}

std::optional<TPlannedInput> LoadInput(TCustomDecoder& decoder, const std::string& path, std::string& reason,
                                       const std::function<void(TCustomDecoder&)>& alsoRead) {
  if (!decoder.LoadFile(UnambiguousFileName(path))) {
    reason = decoder.LastErrMsg();
    decoder.CloseFile();
    return std::nullopt;
  }
  TPlannedInput input;
  input.Path = path;
  input.Loaded = true;
  input.Probe = ProbeFile(decoder);
  input.FileSize = decoder.FileSize();
  input.Seconds = LoadedFileSeconds(decoder);
  if (alsoRead) alsoRead(decoder);
  // Not kept open while the next one loads.
  decoder.CloseFile();
  return input;
}

double LoadedFileSeconds(TCustomDecoder& decoder) {
  TFileStreamInfo info;
  if (!decoder.GetFileStreamInfo(info) || info.Duration < 0) return -1;
  return static_cast<double>(info.Duration) / 1e6;
}

TFilePlan PlanFile(TCustomDecoder& decoder, const TOutputSettings& settings, const std::string& path,
                   const TFileOptions& options, const TNameTaken& taken) {
  TFilePlan plan;
  plan.Inputs.push_back(NamedOnly(path, options));
  plan.Copies = CopiesStreams(settings);
  if (std::string problem = WaterMarkProblemOf(settings); !problem.empty())
    return Refused(std::move(plan), ppSettings, std::move(problem));
  std::string reason;
  TPictureArea keptArea;
  TFileOptions fileOptions = options;
  std::optional<TPlannedInput> input = LoadInput(decoder, path, reason, [&](TCustomDecoder& loaded) {
    keptArea = KeptAreaWhenAsked(settings, loaded);
    // A copied piece runs from the key picture of the file as it is now.
    if (plan.Copies) ReadCopyStart(loaded, fileOptions.Cut);
  });
  if (!input) return Refused(std::move(plan), ppLoad, std::move(reason));
  input->Probe.KeptArea = keptArea;
  input->Options = std::move(fileOptions);
  plan.Inputs.front() = std::move(*input);
  plan = CheckedFile(std::move(plan), settings);
  if (!plan.Converts()) return plan;
  const TPlannedInput& planned = plan.Inputs.front();
  std::string cardNote;
  const TOutputSettings fileSettings = WithWorkingCard(settings, planned.Probe, cardNote);
  plan.Records = BuildTaskRecords(fileSettings, planned.Options, planned.Probe, taken);
  if (std::string problem = plan.Records.Problem; !problem.empty())
    return Refused(std::move(plan), ppFileOptions, std::move(problem));
  if (!cardNote.empty()) plan.Records.Warnings.push_back(std::move(cardNote));
  return plan;
}

TFilePlan PlanJoin(TCustomDecoder& decoder, const TOutputSettings& settings, const std::vector<TJoinedFile>& files,
                   bool sharedChoices, const TNameTaken& taken) {
  TFilePlan plan;
  for (const TJoinedFile& file : files) plan.Inputs.push_back(NamedOnly(file.Path, file.Options));
  if (std::string problem = WaterMarkProblemOf(settings); !problem.empty())
    return Refused(std::move(plan), ppSettings, std::move(problem));
  const bool copies = CopiesStreams(settings);
  std::vector<TJoinInput> inputs;
  for (size_t k = 0; k < files.size(); ++k) {
    const TJoinedFile& file = files[k];
    std::string reason;
    TFileOptions options = file.Options;
    std::optional<TPlannedInput> input = LoadInput(decoder, file.Path, reason, [&](TCustomDecoder& loaded) {
      if (copies) ReadCopyStart(loaded, options.Cut);
    });
    if (!input) return Refused(std::move(plan), ppLoad, file.Path + ": " + reason);
    // One choice for every file: a file with nothing of its own to burn is
    // joined as it is.
    const TSubtitleChoice& subtitles = options.Subtitles;
    if (sharedChoices && subtitles.Mode == sbBurn &&
        !SettleBurnSource(subtitles, input->Probe.FileName, input->Probe.SubtitleTracks).Found())
      options.Subtitles.Mode = sbNone;
    input->Options = options;
    inputs.push_back({input->Probe, options});
    plan.Inputs[k] = std::move(*input);
  }
  if (std::string problem = JoinProblem(settings, inputs); !problem.empty())
    return Refused(std::move(plan), ppSettings, std::move(problem));
  std::string cardNote;
  const TOutputSettings joinSettings = WithWorkingCard(settings, inputs.front().Probe, cardNote);
  TJoinRecords records = BuildJoinRecords(joinSettings, inputs, taken);
  if (!cardNote.empty()) records.Warnings.push_back(std::move(cardNote));
  if (!records.Problem.empty()) return Refused(std::move(plan), ppFileOptions, std::move(records.Problem));
  plan.Copies = records.Copied;
  plan.Note = std::move(records.Note);
  plan.Records.Input = std::move(records.Inputs.front());
  plan.Records.FurtherInputs.assign(std::make_move_iterator(records.Inputs.begin() + 1),
                                    std::make_move_iterator(records.Inputs.end()));
  plan.Records.Output = std::move(records.Output);
  plan.Records.SubtitleCopies = std::move(records.SubtitleCopies);
  plan.Records.Warnings = std::move(records.Warnings);
  return plan;
}
