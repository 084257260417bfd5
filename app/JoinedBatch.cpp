#include "JoinedBatch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FFEncode.h"
#include "FileRows.h"
#include "FileTasks.h"
#include "JoinPlan.h"
#include "MyUtils.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

int64_t PieceLengthUs(const TFileRow& row) { return row.Options.Cut.LengthUs(row.File.Probe.Seek.DurationUS); }

}  // namespace

int AddJoinedTask(TFFEncoder& encoder, TFileRows& rows, const TOutputSettings& settings,
                  const std::function<void(TLogLevel level, const QString& line)>& log) {
  const auto refuse = [&](const std::string& reason) {
    log(llError, "***Cannot do convert, error: " + FromUtf8(reason));
    for (int row = 0; row < rows.Count(); ++row) rows.SetOutcome(row, roNotConverted, reason);
    return 0;
  };
  // Each file is probed again: it may have changed since it was added.
  std::vector<TJoinInput> inputs;
  for (int row = 0; row < rows.Count(); ++row) {
    QString reason;
    const std::optional<TProbedFile> file =
        ProbeFileAt(encoder.Decoder(), FromUtf8(rows.Row(row).File.Probe.FileName), reason);
    if (!file) return refuse(rows.Row(row).File.Probe.FileName + ": " + reason.toStdString());
    inputs.push_back({file->Probe, rows.Row(row).Options});
  }
  if (const std::string problem = JoinProblem(settings, inputs); !problem.empty()) return refuse(problem);
  TJoinRecords records = BuildJoinRecords(settings, inputs);
  std::string reason;
  // One pass: a join makes no statistics folder.
  std::unique_ptr<TPassLogFolder> noPassLogs;
  TTaskRecords joined{records.Inputs.front(), records.Output, false,
                      {records.Inputs.begin() + 1, records.Inputs.end()}};
  const int task = AddFileTasks(encoder, std::move(joined), 0, noPassLogs, reason).Task;
  if (task < 0) return refuse(reason);
  const std::string name = ExtractFileName(records.Output.FileName);
  for (int row = 0; row < rows.Count(); ++row) rows.SetTask(row, task, name);
  log(llInfo, "***Join: " + QString::number(rows.Count()) + " files into " + FromUtf8(name));
  return 1;
}

TRowShare RowShareOfTaskTime(const TFileRows& rows, int row, int64_t outputTimeUs, int64_t totalTimeUs) {
  const std::vector<int> joined = rows.RowsOfTask(rows.Row(row).Task);
  if (joined.size() < 2) return {outputTimeUs, totalTimeUs};
  int64_t offset = 0;
  for (const int before : joined) {
    if (before == row) break;
    offset += PieceLengthUs(rows.Row(before));
  }
  const int64_t length = PieceLengthUs(rows.Row(row));
  return {std::clamp<int64_t>(outputTimeUs - offset, 0, std::max<int64_t>(length, 0)), length};
}
