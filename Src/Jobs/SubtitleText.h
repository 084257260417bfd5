#pragma once
// The character encoding of a subtitle file. Chinese subtitles come as
// UTF-8 or in the national GBK/GB18030 encoding, and nothing in the file
// says which: a text that is valid UTF-8 is taken for UTF-8 (plain ASCII
// is both), any other for GB18030, which holds GBK and GB2312.
#include <string>

// The encoding's name as the libraries' text converter knows it: "UTF-8"
// or "GB18030".
std::string SubtitleEncodingOf(const std::string& bytes);

// The encoding of the file's text; empty when it cannot be read, or is no
// regular file within SubtitleFileLimit (SubtitleFileProblem says why).
std::string SubtitleFileEncoding(const std::string& fileName);

// Why the subtitle file cannot be drawn (not a regular file, too large,
// unreadable), in the user's words naming it; empty when it can.
std::string SubtitleFileProblem(const std::string& fileName);
