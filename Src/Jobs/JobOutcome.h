#pragma once
// How one output of a batch ended, as the job tells it (FileJob.h) and both
// hosts show it: the window's rows in its words, `vconv convert` in its own.

// How an output ended.
enum TJobOutcome : int {
  joPending,                // not ended yet
  joCompleted,
  joCompletedWithWarnings,  // converted, but not quite as asked (Warnings say how)
  joFailed,
  joStopped,                // a stop came while it ran
  joNotStarted,             // a stop came before it started
  joRefused,                // it was not converted: its plan or its task could not be made
};
