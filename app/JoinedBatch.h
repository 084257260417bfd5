#pragma once
// The rows of the list joined into one output: one task whose inputs are
// the rows' files in list order, each with its own piece, named after the
// first row. Every row takes the task, so that each shows the output's one
// outcome, and each counts its own piece of the joined time.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "FFLog.h"

class TFFEncoder;
class TFileRows;
struct TOutputSettings;

// Makes the task: 1, or 0 when it could not be made, every row then ending
// not converted with the reason (also given to log). A copy that has to be
// re-encoded is said to log, and left in note for the rows' outcome.
int AddJoinedTask(TFFEncoder& encoder, TFileRows& rows, const TOutputSettings& settings,
                  const std::function<void(TLogLevel level, const QString& line)>& log, std::string& note);

// A row's part of its task's progress: for a joined task the time into the
// row's own piece (0 before it, its length after it) out of that length;
// for a task of its own, the task's figures as they are. A copied piece
// runs from its key picture.
struct TRowShare {
  int64_t TimeUs = 0;
  int64_t TotalUs = 0;
};
TRowShare RowShareOfTaskTime(const TFileRows& rows, int row, int64_t outputTimeUs, int64_t totalTimeUs,
                             bool copied = false);
