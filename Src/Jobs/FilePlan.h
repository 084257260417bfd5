#pragma once
// The planner: what a host needs to convert one output, worked out from the
// files as they are now (they may have changed since they were added):
// each file's probe and own choices as they apply now, the reason the output
// cannot be made, and the records of its task. The window and `vconv
// convert` plan every output here, so that both convert a file the same way;
// the job (FileJob.h) then runs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Jobs/TaskRecords.h"

class TCustomDecoder;

// One file of an output as one load of it told.
struct TPlannedInput {
  std::string Path;  // as the host named it
  // Its probe, with the picture left without black bars when they are to
  // be cut (CleanPicture.h).
  TProbeResult Probe;
  // Its own choices, with the key picture a copied piece begins at read
  // from the file as it is now.
  TFileOptions Options;
  int64_t FileSize = -1;
  double Seconds = -1;  // its length as the decoder tells it; negative when unknown
  bool Loaded = false;  // the file was loaded: the fields above tell it

  // The length the output takes of it, in microseconds: its piece, from
  // the key picture when its packets are copied.
  int64_t PieceUs(bool copied) const;
};

// What kind of check refused an output, for the hosts' logs.
enum TPlanProblem : int {
  ppNone,
  ppLoad,         // a file did not load
  ppFileOptions,  // the file's own choices do not fit the file now
  ppSettings,     // the settings cannot be carried out on the file(s)
};

struct TFilePlan {
  // The files of the output, one or a join's in order, each as the host
  // named it; only its Path is known of a file that was not loaded (it did
  // not load, or the output was refused before).
  std::vector<TPlannedInput> Inputs;
  // Why the output cannot be made, in the user's words; empty when it can.
  std::string Problem;
  TPlanProblem ProblemKind = ppNone;
  // Said beside a join: why a copy asked for is re-encoded after all.
  std::string Note;
  // The packets are copied, not encoded: pieces count from key pictures.
  bool Copies = false;
  // The task's records, when there is no problem.
  TTaskRecords Records;

  bool Converts() const { return Problem.empty(); }
};

// Loads the file at path into the decoder, probes it, lets alsoRead take
// what else it needs of the loaded file, and closes it again. Nothing, with
// the decoder's reason, when the file does not load.
std::optional<TPlannedInput> LoadInput(TCustomDecoder& decoder, const std::string& path, std::string& reason,
                                       const std::function<void(TCustomDecoder&)>& alsoRead = {});

// The length in seconds of the file the decoder holds; negative when it
// tells none.
double LoadedFileSeconds(TCustomDecoder& decoder);

// One file into its own output. Names that taken says are spoken for are
// passed over, so that a host can keep two files of a batch from sharing an
// output before either exists.
TFilePlan PlanFile(TCustomDecoder& decoder, const TOutputSettings& settings, const std::string& path,
                   const TFileOptions& options, const TNameTaken& taken = OutputNameExists);

// The files, in order, into one joined output named after the first.
struct TJoinedFile {
  std::string Path;
  TFileOptions Options;
};
// With sharedChoices the files carry one choice made for them all (the
// command line's): a file with nothing of its own to burn is joined as it
// is rather than refused.
TFilePlan PlanJoin(TCustomDecoder& decoder, const TOutputSettings& settings, const std::vector<TJoinedFile>& files,
                   bool sharedChoices = false, const TNameTaken& taken = OutputNameExists);
