#pragma once
// The names of the outputs and the folders they go to: "clip_(new).mkv"
// beside the input or in the chosen folder, the next free name of a series,
// the name a stopped output is left under, and whether a folder can take
// the files.
#include <functional>
#include <string>

#include "Jobs/OutputSettings.h"

// Whether a candidate output name is already taken.
using TNameTaken = std::function<bool(const std::string& fileName)>;

// True when anything of that name is in the file system, a dangling link
// included: writing there would not make a new file.
bool OutputNameExists(const std::string& fileName);

// clip.avi -> <folder>/clip_(new).mkv, or clip_(new_1).mkv, ... when taken.
std::string BuildOutputFileName(const TOutputSettings& settings, const std::string& inputFileName,
                                const TNameTaken& taken = OutputNameExists);

// <folder>/<input name><suffix><the format's ending>, the base cut so that
// the name fits.
std::string OutputFileNameWith(const TOutputSettings& settings, const std::string& inputFileName,
                               const std::string& suffix);

// The name a stopped conversion's output goes under, so that it is not taken
// for a whole file once the window is closed: "_(未完成)" before the
// extension ("clip_(new)_(未完成).mkv"), the base cut to fit as for any
// output name.
std::string IncompleteOutputName(const std::string& outputName);

// Output folders: only an absolute path names a folder, since a stored one
// may come from another system ("D:\out\") and must not turn into a folder
// under the working directory; SameAsInputFolder is never a folder.
bool OutputFolderExists(const std::string& folder);
// Whether outputs can be written into the folder, found by writing a
// nameless file there that is gone again at once: 0, or the negated errno
// of the failure (a read-only file system or folder, a folder that is
// missing or not one). SameAsInputFolder is not checked (0): each input's
// folder is met when its row converts.
int OutputFolderWritable(const std::string& folder);
// Creates the folder and its parents when missing; true when it exists
// afterwards.
bool CreateOutputFolder(const std::string& folder);
