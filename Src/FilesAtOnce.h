#pragma once
// How many files a batch converts at once when the user leaves it to the
// program: the window's "自动" and "vconv convert --jobs auto" share it.

// The stored choice within 1 .. processors, or for "自动" (0) two on a
// machine with two or more processors that are not already busy (the
// 1-minute load average below their count; negative when unknown), else one.
// Each file's encoder already uses every processor; a second file fills the
// time it leaves idle, but on busy processors it only adds work and memory,
// and a third or fourth never paid (see the batch figures in doc/guide.md).
int FilesAtOnce(int stored, int processors, double loadAverage);

// The 1-minute load average of the machine; -1 when it cannot be read.
double OneMinuteLoadAverage();
