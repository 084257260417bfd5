#include "ConvertPlan.h"

#include <filesystem>
#include <set>

#include "Jobs/OutputNames.h"
#include "MyUtils.h"

std::vector<TFilePlan> PlanConversions(TCustomDecoder& decoder, const TOutputSettings& settings,
                                       const TFileOptions& options, const std::vector<TListedFile>& files) {
  std::vector<TFilePlan> plans;
  std::set<std::string> handedOut;
  const auto taken = [&handedOut](const std::string& name) {
    return handedOut.count(name) != 0 || OutputNameExists(name);
  };
  for (const auto& [path, own] : files) {
    if (!own) {
      handedOut.insert(BuildOutputFileName(settings, path, taken));
      continue;
    }
    TFilePlan plan = PlanFile(decoder, settings, path, options, taken);
    if (plan.Converts()) handedOut.insert(plan.Records.Output.FileName);
    plans.push_back(std::move(plan));
  }
  return plans;
}

TFilePlan PlanJoinedConversion(TCustomDecoder& decoder, const TOutputSettings& settings, const TFileOptions& options,
                               const std::vector<std::string>& files) {
  std::vector<TJoinedFile> joined;
  for (const std::string& path : files) joined.push_back({path, options});
  return PlanJoin(decoder, settings, joined, true);
}

std::string ResolveOutputFolder(const std::string& given) {
  if (given == SameAsInputFolder) return given;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  if (error) return IncludeTrailingPathDelimiter(given);
  return IncludeTrailingPathDelimiter(absolute.lexically_normal().string());
}
