#pragma once
// The machine-readable account of a "vconv convert" batch (--report): a JSON
// array with one object per file, in the order of the batch, for the
// programs that run batches and should not have to parse messages.
#include <cstdint>
#include <string>
#include <vector>

struct TFileReport {
  std::string Input;
  std::string Output;   // empty when no output name was made
  std::string Outcome;  // completed, failed, stopped, not converted, skipped
  std::string Reason;   // why it did not complete; empty otherwise
  std::string ReasonCode;  // a stable word for the reason (ReasonCodes.h); empty without one
  std::vector<std::string> Warnings;
  double InputDuration = -1;   // seconds; negative when unknown
  double OutputDuration = -1;  // seconds; negative when there is no output
  int64_t Size = -1;           // bytes of the output; negative when there is none
  // The output's modification time in nanoseconds since 1970, so that a
  // later run can tell it is still the file this one wrote; negative when
  // there is none.
  int64_t MTimeNs = -1;
  double Seconds = 0;          // time the conversion took
};

// A text as a JSON string, escaped as ReportJson escapes names.
std::string JsonString(const std::string& text);

// The array, with a line per file. Every text is escaped as JSON asks; a
// byte that is not part of a UTF-8 character (names are bytes on Linux)
// becomes \udcXX with XX its value, so that the name can be recovered.
std::string ReportJson(const std::vector<TFileReport>& files);

// What --print-options plans for a file, in the same shape (--report with
// --print-options).
struct TPlannedFileReport {
  std::string Input;
  std::string Output;   // empty for a skipped file
  std::string Outcome;  // planned, skipped
  std::string Reason;   // why it is skipped
  std::string Note;
  std::string InputOptions;
  std::string Options;
  std::string PictureFilters;
};
std::string PlanJson(const std::vector<TPlannedFileReport>& files);

// Writes the text to the file ("-" for standard output) through a temporary
// file of its own beside it, created exclusively and renamed over the name,
// so that a reader never sees half a report and nothing else is written
// through. False with the reason.
bool WriteReport(const std::string& path, const std::string& text, std::string& reason);

// Why the report cannot go to the path, checked before a batch starts so
// that hours of work do not end without their account, nor write it over
// something: it must be a regular file or a new name, and none of
// `batchFiles` (what the batch reads or writes: inputs, side files, planned
// outputs). Empty when it can, for "-" and for no report.
std::string ReportTargetProblem(const std::string& path, const std::vector<std::string>& batchFiles);
// Why the report's folder cannot take it; checked once the outputs' folder,
// where it may lie, has been made.
std::string ReportFolderProblem(const std::string& path);
