#pragma once
// The files of "vconv convert" given as a list (--from-list) rather than as
// arguments, and the share of a list one of several workers takes (--slice),
// so that a batch spreads over machines that are all given the same list.
#include <optional>
#include <string>
#include <vector>

// Reads the names of a list from a file, "-" meaning standard input: one
// per line (a CR before the line feed is dropped), or separated by NUL
// bytes. Empty entries are skipped. False with the reason when the list
// cannot be read, is no regular file (standard input may be a pipe) or is
// larger than FileListLimit.
bool ReadFileList(const std::string& path, bool nulSeparated, std::vector<std::string>& files, std::string& reason);

// Worker Index of Count, both counted from 1.
struct TSlice {
  int Index = 1;
  int Count = 1;
};

// "I/N" with 1 <= I <= N; none for anything else.
std::optional<TSlice> ParseSlice(const std::string& text);

// Whether the file at that position of the list (from 0) is the slice's:
// the first file goes to slice 1, the second to slice 2, ..., the N+1st to
// slice 1 again, so that the shares differ by one file at most. Two files
// of the same name in different folders may fall to different workers:
// their planners keep their output names apart (ConvertPlan), and the
// exclusive creation of each output backs that up. Every worker given the
// same list takes a share no other takes, and together they take every
// file.
bool InSlice(size_t position, TSlice slice);

