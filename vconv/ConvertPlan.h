#pragma once
// What "vconv convert" does with its files before anything is converted:
// each file planned into its own output, or all of them into one joined
// output, the way the application plans its rows.
#include <string>
#include <vector>

#include "Jobs/FilePlan.h"

class TCustomDecoder;

// A file of the batch's list: this worker's to convert, or another worker's
// (--slice), which this one does not examine.
struct TListedFile {
  std::string Path;
  bool Own = true;
};

// Plans the own files in order with the decoder. Output names handed to an
// earlier file of the list count as taken, so two inputs never share an
// output although neither output exists yet. Another worker's file is
// handed the name it would get from one planner of the whole list, so that
// workers sharing an output folder pick distinct names for files of the
// same name.
std::vector<TFilePlan> PlanConversions(TCustomDecoder& decoder, const TOutputSettings& settings,
                                       const TFileOptions& options, const std::vector<TListedFile>& files);

// All the files into one joined output named after the first file, each
// with the command line's one choice for every file.
TFilePlan PlanJoinedConversion(TCustomDecoder& decoder, const TOutputSettings& settings, const TFileOptions& options,
                               const std::vector<std::string>& files);

// The folder the outputs go to: an absolute path with its separator, or
// SameAsInputFolder; a relative one is taken from the working directory.
std::string ResolveOutputFolder(const std::string& given);
