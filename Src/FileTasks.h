#pragma once
// A file's tasks in the encoder: one, or for a target size two passes over
// the input, the second following the first, with their statistics in a
// private folder of the batch. The window and `vconv convert` add their
// files' tasks here.
#include <memory>
#include <string>

#include "FileOptions.h"
#include "TargetSize.h"

class TCustomEncoder;

struct TFileTasks {
  int FirstPass = -1;  // the first of two passes; -1 for a file of one pass
  int Task = -1;       // the task that writes the output; -1 when none could be added
  double TargetSizeMB = 0;  // the size asked for the output; 0 without one
};

// Adds the tasks of the batch's file number `file`. A first two-pass file
// makes the batch's statistics folder (logs), which the host keeps until the
// batch has ended. On failure nothing of the file stays in the list and
// reason says why.
TFileTasks AddFileTasks(TCustomEncoder& encoder, TTaskRecords records, int file,
                        std::unique_ptr<TPassLogFolder>& logs, std::string& reason);

// The pass a task makes of its file: 1 or 2 for a task of two passes, 0 for
// one of one pass.
int PassOfTask(const TFileTasks& tasks, int task);

// The warning of a completed output that missed its target size by more
// than TargetSizeTolerance (TargetSizeMissed); empty for any other end.
std::string TargetSizeWarning(const TFileTasks& tasks, const TTerminateInfo& info);
