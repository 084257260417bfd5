#pragma once
// The job: one output of a batch in the encoder. It adds the output's task
// or tasks (one input or a join, one pass or two), maps the encoder's
// notices back to the output, merges the passes' progress into one, lets
// a completed first pass leave the output to its second, gathers what the
// user should hear beside a completed output, and ends in one outcome. The
// window and `vconv convert` run every output of a batch as such a job and
// only word its outcome in their own way.
#include <memory>
#include <string>
#include <vector>

#include "FFEncode/Records.h"
#include "Jobs/FilePlan.h"
#include "Jobs/JobOutcome.h"
#include "Jobs/TargetSize.h"

class TCustomEncoder;

// A job's end.
struct TJobEnd {
  TJobOutcome Outcome = joPending;
  // The message of a failure, the reason of a refusal; empty otherwise.
  std::string Reason;
  // What a completed output should be said with, one a line: the note of a
  // join that had to be re-encoded, the engine's warnings (an output much
  // shorter than its input, a stream left empty, the maximum rate
  // exceeded), the target size missed.
  std::vector<std::string> Warnings;
  // The target size missed, also among Warnings; empty when it landed.
  std::string SizeMissed;
  // The file the output was left under: a completed one's, or the name a
  // stopped one took; empty when none was left.
  std::string Output;
  bool Started = false;  // the conversion ran

  bool Ended() const { return Outcome != joPending; }
};

class TFileJob {
public:
  // A job of the plan; refused at once when the plan has a problem.
  explicit TFileJob(TFilePlan plan);

  // Adds the task or tasks to the encoder: a target size's first pass,
  // with the batch's statistics folder (made by the first job that needs
  // it, kept by the host until the batch has ended), then the task that
  // writes the output. A task that cannot be added refuses the job with
  // the reason, leaving nothing of it in the encoder. The job's number
  // tells its statistics from the other jobs'.
  void AddTo(TCustomEncoder& encoder, int number, std::unique_ptr<TPassLogFolder>& passLogs);

  const TFilePlan& Plan() const { return FPlan; }
  // The task that writes the output; -1 while none was added.
  int Task() const { return FTask; }
  bool TwoPasses() const { return FFirstPass >= 0; }
  // The name the output is to have, as planned; empty for a refused job.
  const std::string& OutputName() const { return FPlan.Records.Output.FileName; }
  // The time converted of each input's piece, in microseconds: the piece,
  // twice for two passes.
  int64_t WorkUs(size_t input) const;

  // One of the job's tasks.
  bool HasTask(int task) const { return task >= 0 && (task == FTask || task == FFirstPass); }
  // The progress of one of its tasks as the output's: two passes make one
  // progress, the first filling the first half.
  TProgressInfo Progress(const TProgressInfo& reported) const;
  // An input's part of the output's progress: for a join the time into that
  // input's piece (0 before it, its length after it) out of its length;
  // the output's own figures for a job of one input.
  struct TInputShare {
    int64_t TimeUs = 0;
    int64_t TotalUs = 0;
  };
  TInputShare InputShare(size_t input, const TProgressInfo& progress) const;

  // The end of one of its tasks. True when the output has ended with it
  // (End() then says how); a completed first pass leaves the output to its
  // second, and the second pass of a first that did not complete (whose end
  // may even come first) adds nothing to what the first one tells.
  bool TaskEnded(const TTerminateInfo& info);
  const TJobEnd& End() const { return FEnd; }

private:
  int PassOf(int task) const;
  void Refuse(std::string reason);
  void EndWith(const TTerminateInfo& info);

  TFilePlan FPlan;
  int FFirstPass = -1;  // the first of two passes; -1 for one pass
  int FTask = -1;
  bool FFirstPassCompleted = false;
  TJobEnd FEnd;
};
