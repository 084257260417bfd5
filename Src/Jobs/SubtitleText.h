#pragma once
// The text of a subtitle file as the renderer is given it. Nothing in a
// subtitle file says its encoding: Chinese subtitles come as UTF-8 or in
// the national GBK/GB18030 encoding, older Western ones in the Windows code
// page, some in UTF-16 with its mark. The text is decoded here to UTF-8,
// bounded where the renderer's work would grow without limit, and handed
// over as a private copy, so that the renderer reads neither the user's
// file (which may change meanwhile) nor more than was checked.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "OwnedTempFolder.h"

// The encoding of the bytes as the system's text converter names it:
// "UTF-8" for valid UTF-8 (plain ASCII is that too, a byte-order mark may
// lead), "UTF-16LE" or "UTF-16BE" by their mark, "GB18030" for bytes that
// are valid GB18030 and read as Chinese (mostly characters of the common
// range), else "WINDOWS-1252", which reads every byte.
std::string SubtitleEncodingOf(const std::string& bytes);

// Whether the system's text converter knows the encoding's name
// ("BIG5", "latin1", "UTF-16").
bool SubtitleEncodingKnown(const std::string& name);

// The bytes read in the encoding, as UTF-8 without a byte-order mark;
// false when they are no text in it.
bool DecodeSubtitleText(const std::string& bytes, const std::string& encoding, std::string& text);

// What the renderer is asked to draw is bounded: no line longer than this
// many bytes, no more styles than this, no font taller than this part of
// the script's picture height (which the renderer scales to the video's),
// no more cues than this shown at one moment.
inline constexpr size_t SubtitleLineLimit = 4096;
inline constexpr int SubtitleStyleLimit = 100;
inline constexpr int SubtitleFontShare = 2;
inline constexpr int SubtitleCueLimit = 200;

struct TBoundedSubtitle {
  std::string Text;
  // What was cut, one line for each kind of cut, in the user's words.
  std::vector<std::string> Cuts;
};
// The text (UTF-8; SubRip, WebVTT or ASS/SSA) within the bounds.
TBoundedSubtitle BoundSubtitleText(const std::string& text);

// A subtitle file made ready for the renderer: read through the side-file
// gate, decoded (in the encoding given, else the one SubtitleEncodingOf
// finds), bounded, written into a folder of its own and opened once with
// the libraries as the renderer will open it. The copy is removed with
// the object.
class TSubtitleCopy {
public:
  TSubtitleCopy(const std::string& fileName, const std::string& encoding);

  // Why the file cannot be drawn, naming it; empty when the copy is ready.
  const std::string& Problem() const { return FProblem; }
  // The copy's path, for the renderer.
  std::string Path() const { return FPath; }
  // What was cut from it, each naming the file.
  const std::vector<std::string>& Warnings() const { return FWarnings; }

private:
  std::unique_ptr<TOwnedTempFolder> FFolder;
  std::string FPath;
  std::string FProblem;
  std::vector<std::string> FWarnings;
};

// The copy of the file in the encoding: the one made before while it is
// still held and the file has not changed since, else a new one. A batch
// that draws one subtitle file into every file keeps one copy of it, not
// one per file.
std::shared_ptr<const TSubtitleCopy> SharedSubtitleCopy(const std::string& fileName, const std::string& encoding);

// Why the subtitle file cannot be read at all (not a regular file, too
// large, unreadable), in the user's words naming it; empty when it can.
// Only the gate's checks: the text is looked at by TSubtitleCopy.
std::string SubtitleFileProblem(const std::string& fileName);
