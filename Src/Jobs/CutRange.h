#pragma once
// The piece of a file the user wants converted instead of the whole file:
// its times as the user reads and types them, whether they make a piece,
// and the option fragments that convert only that piece.
#include <cstdint>
#include <optional>
#include <string>

#include "FFEncode/Records.h"
#include "LavApi.h"

struct TCutRange {
  // Microseconds from the file's start; an End of -1 is the file's end.
  int64_t StartUs = 0;
  int64_t EndUs = -1;

  // The whole file: nothing to cut.
  bool Whole() const { return StartUs == 0 && EndUs < 0; }
  // The piece's length in a file of that length (microseconds; the file's
  // length when it is unknown, 0 or less).
  int64_t LengthUs(int64_t fileDurationUs) const;

  // Where a copy of the piece really begins: the key picture at or before
  // StartUs, once read from the file (ReadCopyStart, StreamCopy.h); -1
  // while it is not.
  int64_t CopyStartUs = -1;
  // Where a copy begins: that key picture, or the start while it is not
  // read.
  int64_t CopyBeginUs() const;
  // The length a copy of the piece writes, from there to the end.
  int64_t CopiedLengthUs(int64_t fileDurationUs) const;

  bool operator==(const TCutRange&) const = default;
};

// "83.5", "1:23.5" or "00:01:23.500" as microseconds; nothing for text that
// is no time or a negative one.
std::optional<int64_t> ParseTimeText(const std::string& text);
// Microseconds as "hh:mm:ss.mmm".
std::string FormatTimeText(int64_t us);

// "截取片段：00:00:01.320 - 00:00:02.520", as the list shows a row's piece.
std::string CutRangeText(const TCutRange& range, int64_t fileDurationUs);

// Why the range makes no piece of a file of that length and frame rate, in
// the user's words; empty when it does. An unknown length (0 or less) or
// rate (0/x) is not checked against.
std::string CutRangeProblem(const TCutRange& range, int64_t fileDurationUs, AVRational frameRate);

// Adds the options that convert only the range. The decoder starts from the
// file's beginning and the output drops what comes before the start, so the
// first picture is the one at the start whatever the key pictures are.
void ApplyCutRange(const TCutRange& range, TOutputOptions& output);

// The same for a copy, which cannot start between key pictures: the input
// is seeked to the key picture at or before the start, and the piece runs
// from there to the end. Its times are moved to start at 0 in every
// container, so that the key picture is the piece's first picture.
void ApplyCopyCutRange(const TCutRange& range, TInputOptions& input, TOutputOptions& output);

// A joined copy's piece of one input: the input is read from the key
// picture the copy begins at (CopyStartUs) for the rest of the piece, so
// that the first packet of its segment sits at the seam.
void ApplyCopiedPiece(const TCutRange& range, TInputOptions& input);

// A joined re-encode's piece of one input: the input is sought to the start
// (the pictures before it are dropped after decoding) and read for the
// piece's length.
void ApplyEncodedPiece(const TCutRange& range, TInputOptions& input);
