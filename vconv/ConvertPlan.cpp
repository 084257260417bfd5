#include "ConvertPlan.h"

#include <filesystem>
#include <set>

#include "CleanPicture.h"
#include "FFDecode.h"
#include "JoinPlan.h"
#include "MediaProbe.h"
#include "MyUtils.h"
#include "StreamCopy.h"
#include "UnicodeProtocol.h"
#include "WaterMark.h"

double LoadedFileSeconds(TCustomDecoder& decoder) {
  TFileStreamInfo info;
  if (!decoder.GetFileStreamInfo(info) || info.Duration < 0) return -1;
  return static_cast<double>(info.Duration) / 1e6;
}

std::vector<TPlannedFile> PlanConversions(TCustomDecoder& decoder, const TOutputSettings& settings,
                                          const TFileOptions& options, const std::vector<std::string>& files) {
  std::vector<TPlannedFile> plan;
  std::set<std::string> handedOut;
  const auto taken = [&handedOut](const std::string& name) {
    return handedOut.count(name) != 0 || OutputNameExists(name);
  };
  const std::string waterMarkProblem =
      settings.WaterMarkFile.empty() ? std::string() : WaterMarkProblem(settings.WaterMarkFile);
  for (const std::string& path : files) {
    TPlannedFile planned;
    planned.Path = path;
    if (!waterMarkProblem.empty()) {
      planned.SkipReason = waterMarkProblem;
    } else if (decoder.LoadFile(UnambiguousFileName(path))) {
      planned.InputSeconds = LoadedFileSeconds(decoder);
      TProbeResult probe = ProbeFile(decoder);
      probe.KeptArea = KeptAreaWhenAsked(settings, decoder);
      // A copied piece runs from the key picture of this file.
      TFileOptions fileOptions = options;
      if (CopiesStreams(settings)) ReadCopyStart(decoder, fileOptions.Cut);
      planned.SkipReason = FileOptionsProblem(settings, fileOptions, probe);
      if (planned.SkipReason.empty()) planned.SkipReason = UnsuitableInputReason(settings, probe);
      if (planned.SkipReason.empty()) planned.SkipReason = FileSettingsProblem(settings, fileOptions, probe);
      if (planned.SkipReason.empty()) {
        TTaskRecords records = BuildTaskRecords(settings, fileOptions, probe, taken);
        planned.Input = std::move(records.Input);
        planned.Output = std::move(records.Output);
        planned.TwoPass = records.TwoPass;
        planned.TargetSizeMB = records.TargetSizeMB;
        handedOut.insert(planned.Output.FileName);
      }
    } else {
      planned.SkipReason = OneLine(decoder.LastErrMsg());
    }
    // Not kept open while the next one loads.
    decoder.CloseFile();
    plan.push_back(std::move(planned));
  }
  return plan;
}

TPlannedFile PlanJoin(TCustomDecoder& decoder, const TOutputSettings& settings, const TFileOptions& options,
                      const std::vector<std::string>& files) {
  TPlannedFile planned;
  planned.Path = files.empty() ? std::string() : files.front();
  planned.JoinedPaths.assign(files.begin() + (files.empty() ? 0 : 1), files.end());
  if (!settings.WaterMarkFile.empty()) planned.SkipReason = WaterMarkProblem(settings.WaterMarkFile);
  std::vector<TJoinInput> inputs;
  for (const std::string& path : files) {
    if (!planned.SkipReason.empty()) break;
    if (decoder.LoadFile(UnambiguousFileName(path))) {
      if (inputs.empty()) planned.InputSeconds = LoadedFileSeconds(decoder);
      else planned.JoinedSeconds.push_back(LoadedFileSeconds(decoder));
      TJoinInput& input = inputs.emplace_back(TJoinInput{ProbeFile(decoder), options});
      if (CopiesStreams(settings)) ReadCopyStart(decoder, input.Options.Cut);
      // The command line's one choice for every file: a file with nothing
      // of its own to burn is joined as it is.
      const TSubtitleChoice& subtitles = input.Options.Subtitles;
      if (subtitles.Mode == sbBurn && !SettleBurnSource(subtitles, input.Probe.FileName, input.Probe.SubtitleTracks).Found())
        input.Options.Subtitles.Mode = sbNone;
    } else {
      planned.SkipReason = path + ": " + OneLine(decoder.LastErrMsg());
    }
    decoder.CloseFile();
  }
  if (planned.SkipReason.empty()) planned.SkipReason = JoinProblem(settings, inputs);
  if (!planned.SkipReason.empty()) return planned;
  TJoinRecords records = BuildJoinRecords(settings, inputs);
  planned.Input = std::move(records.Inputs.front());
  planned.JoinedInputs.assign(records.Inputs.begin() + 1, records.Inputs.end());
  planned.Output = std::move(records.Output);
  planned.Note = std::move(records.Note);
  return planned;
}

std::string ResolveOutputFolder(const std::string& given) {
  if (given == SameAsInputFolder) return given;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  if (error) return IncludeTrailingPathDelimiter(given);
  return IncludeTrailingPathDelimiter(absolute.lexically_normal().string());
}
