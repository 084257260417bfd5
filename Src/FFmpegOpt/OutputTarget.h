#pragma once
// Where an output's bytes go on the local disk: the guard that keeps a task
// from writing over one of its own inputs, and the temporary name a plain
// file is written under until the task has made it whole.
#include <string>
#include <vector>

// The index in `inputNames` of the input that `outputName` is the same file
// as (same device and inode; the resolved path when the output does not
// exist yet), or -1. URLs on either side never match.
int SameFileAsInput(const std::string& outputName, const std::vector<std::string>& inputNames);

// The file a plain local output becomes, and the hidden name in the same
// folder it is written under meanwhile (".name.part"). Both are empty for
// what is not a regular local file: URLs, pipes, devices.
struct TTempTarget {
  std::string FinalPath;
  std::string TempPath;
};
TTempTarget TempTargetFor(const std::string& outputName);
// The hidden name beside a local path that the file is written under.
std::string TempPathBeside(const std::string& path);

// Gives the temporary file its final name, replacing a file of that name.
// Returns 0 or a negative error code.
int CommitTempFile(const TTempTarget& target);
// Removes a temporary file that did not become its output.
void DiscardTempFile(const std::string& partPath);
