#pragma once
// The tests' one way into the task's private side (the task's friend):
// records made by hand, for shapes the opening does not make on its own
// (shared segments, a joined layout without inputs), the check of the
// relations between the records, the option dictionary the parser fills,
// and the I/O deadline as a whole. The task's lists are written only by the
// opening side; this is the one other writer, and only tests have it.
#include <cstdint>
#include <memory>
#include <string>

#include "FFmpegOpt/CustomFFmpegOpt.h"

struct TEngineTestAccess {
  static TInputFile& AppendInputFile(TCustomFFmpegOpt& task) {
    return *task.FInputFiles.emplace_back(std::make_unique<TInputFile>());
  }
  static TOutputFile& AppendOutputFile(TCustomFFmpegOpt& task) {
    return *task.FOutputFiles.emplace_back(std::make_unique<TOutputFile>());
  }
  static TOutputStream& AppendOutputStream(TCustomFFmpegOpt& task) {
    return *task.FOutputStreams.emplace_back(std::make_unique<TOutputStream>());
  }
  static void SetJoin(TCustomFFmpegOpt& task, bool join, int32_t streamCount) {
    task.FJoin = join;
    task.FJoinStreamCount = streamCount;
  }
  static std::string CheckRecords(const TCustomFFmpegOpt& task) { return task.CheckRecords(); }
  static TFFOptions& Options(TCustomFFmpegOpt& task) { return task.FOptions; }
  static TIODeadline& Deadline(TCustomFFmpegOpt& task) { return task.FDeadline; }
};
