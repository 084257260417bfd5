/*
 * Builds one encoder task from all rows of the list. Each file is probed again, the join is
 * checked, and the records are built. The first input and the rest are handed to AddFileTasks, and
 * every row then gets the same task and output name. RowShareOfTaskTime later splits that task's
 * progress among the rows by each row's piece length.
 */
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
#include "StreamCopy.h"

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

int64_t PieceLengthUs(const TFileRow& row, bool copied) {
  const TCutRange& cut = row.Options.Cut;
  const int64_t fileUs = row.File.Probe.Seek.DurationUS;
  // A copied piece is measured with CopiedLengthUs, since it starts at its key picture; an encoded
  // piece uses LengthUs.
  return copied ? cut.CopiedLengthUs(fileUs) : cut.LengthUs(fileUs);
}

}  // namespace

int AddJoinedTask(TFFEncoder& encoder, TFileRows& rows, const TOutputSettings& settings,
                  const std::function<void(TLogLevel level, const QString& line)>& log, std::string& note) {
  note.clear();
  const auto refuse = [&](const std::string& reason) {
    log(llError, "***Cannot do convert, error: " + FromUtf8(reason));
    // Every row gets the reason and 0 is returned, so any failure ends the whole list as not
    // converted.
    for (int row = 0; row < rows.Count(); ++row) rows.SetOutcome(row, roNotConverted, reason);
    return 0;
  };
  // Each file is probed again: it may have changed since it was added.
  std::vector<TJoinInput> inputs;
  for (int row = 0; row < rows.Count(); ++row) {
    QString reason;
    TFileOptions options = rows.Row(row).Options;
    // A copied piece begins at its key picture, read from the file as it is now.
    const std::optional<TProbedFile> file =
        ProbeFileAt(encoder.Decoder(), FromUtf8(rows.Row(row).File.Probe.FileName), reason,
                    [&](TFFDecoder& decoder) { ReadCopyStart(decoder, options.Cut); });
    // The first file that cannot be probed stops the join, with its path put before the reason.
    if (!file) return refuse(rows.Row(row).File.Probe.FileName + ": " + reason.toStdString());
    inputs.push_back({file->Probe, options});
  }
  if (const std::string problem = JoinProblem(settings, inputs); !problem.empty()) return refuse(problem);
  TJoinRecords records = BuildJoinRecords(settings, inputs);
  // The rows show the pieces as they are read now.
  for (int row = 0; row < rows.Count(); ++row) rows.SetOptions(row, inputs[static_cast<size_t>(row)].Options);
  if (!records.Note.empty()) log(llWarning, "***Join: " + FromUtf8(records.Note));
  std::string reason;
  // One pass: a join makes no statistics folder.
  std::unique_ptr<TPassLogFolder> noPassLogs;
  // The first record is the task's main input; the remaining records follow it as further inputs.
  TTaskRecords joined{records.Inputs.front(), records.Output, false,
                      {records.Inputs.begin() + 1, records.Inputs.end()}};
  const int task = AddFileTasks(encoder, std::move(joined), 0, noPassLogs, reason).Task;
  if (task < 0) return refuse(reason);
  const std::string name = ExtractFileName(records.Output.FileName);
  for (int row = 0; row < rows.Count(); ++row) rows.SetTask(row, task, name);
  log(llInfo, "***Join: " + QString::number(rows.Count()) + " files into " + FromUtf8(name) +
                  (records.Copied ? " (copy)" : ""));
  note = records.Note;
  return 1;
}

TRowShare RowShareOfTaskTime(const TFileRows& rows, int row, int64_t outputTimeUs, int64_t totalTimeUs,
                             bool copied) {
  const std::vector<int> joined = rows.RowsOfTask(rows.Row(row).Task);
  // When the row's task covers fewer than two rows, the task's own figures are returned unchanged.
  if (joined.size() < 2) return {outputTimeUs, totalTimeUs};
  int64_t offset = 0;
  for (const int before : joined) {
    if (before == row) break;
    offset += PieceLengthUs(rows.Row(before), copied);
  }
  const int64_t length = PieceLengthUs(rows.Row(row), copied);
  // With pieces of 10 s, 20 s and 30 s, the second row has an offset of 10 s and a length of 20 s.
  // At 25 s output it gets clamp(15 s, 0, 20 s) = 15 s; at 5 s it gets 0; at 40 s it gets 20 s.
  return {std::clamp<int64_t>(outputTimeUs - offset, 0, std::max<int64_t>(length, 0)), length};
}
