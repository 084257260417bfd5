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

// The files of the list that belong to the slice, in list order. Files whose
// names (without folder and extension) are the same go to one slice, since
// their output names are made from that name and only one planner can tell
// them apart; the groups, in the order of their first file, are dealt out in
// turn: the first to slice 1, the second to slice 2, ..., the N+1st to
// slice 1 again. Every worker given the same list takes a share no other
// takes, and together they take every file.
std::vector<std::string> FilesOfSlice(const std::vector<std::string>& files, TSlice slice);
