#pragma once
// What "vconv convert" does with its files before anything is converted:
// each file planned into its own output, or all of them into one joined
// output, the way the application plans its rows.
#include <string>
#include <vector>

#include "Jobs/FilePlan.h"

class TCustomDecoder;

// Plans every file in order with the decoder. Output names handed to an
// earlier file of the batch count as taken, so two inputs never share an
// output although neither output exists yet.
std::vector<TFilePlan> PlanConversions(TCustomDecoder& decoder, const TOutputSettings& settings,
                                       const TFileOptions& options, const std::vector<std::string>& files);

// All the files into one joined output named after the first file, each
// with the command line's one choice for every file.
TFilePlan PlanJoinedConversion(TCustomDecoder& decoder, const TOutputSettings& settings, const TFileOptions& options,
                               const std::vector<std::string>& files);

// The folder the outputs go to: an absolute path with its separator, or
// SameAsInputFolder; a relative one is taken from the working directory.
std::string ResolveOutputFolder(const std::string& given);
