/*
 * Turns the bytes of a subtitle file into a bounded UTF-8 copy for the renderer.
 * SubtitleEncodingOf guesses an encoding from a byte-order mark, UTF-8 validity or the GB18030
 * byte shape, and DecodeSubtitleText converts with its own loops for UTF-16 and the Windows code
 * page and with iconv for any other name. BoundSubtitleText splits the text into lines and makes
 * two passes: the first reads the ASS sections and the SubRip/WebVTT cues, the second drops
 * crowded cues and surplus styles, clamps font sizes and cuts long lines. TSubtitleCopy runs these
 * steps in order, writes the result into a temporary folder and test-opens it with the libraries.
 * SharedSubtitleCopy hands out one copy per unchanged file and encoding through a locked map of
 * weak pointers.
 */
#include "Jobs/SubtitleText.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>

#include "AVPtr.h"
#include "FFUtils/ErrorText.h"
#include "MyUtils.h"
#include "SideFile.h"

namespace {

const char* const Utf8Mark = "\xEF\xBB\xBF";

// rfind with a start of 0 can only match at position 0, so this is a prefix test that never scans
// the rest of the text.
bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

bool StartsWithNoCase(const std::string& text, const char* head) {
  // Runs out of text before the head ends means no match, so a line shorter than the head is
  // rejected rather than read past its end.
  for (size_t k = 0; head[k]; ++k)
    if (k >= text.size() || std::tolower(static_cast<unsigned char>(text[k])) != std::tolower(static_cast<unsigned char>(head[k])))
      return false;
  return true;
}

// Encodes one code point as one to four UTF-8 bytes by its range; for example 0x20AC is below
// 0x10000 and becomes the three bytes E2 82 AC.
void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 after its mark; a lone surrogate becomes the replacement
// character rather than failing the whole file.
std::string Utf16Text(const std::string& bytes, bool bigEndian) {
  std::string text;
  const auto unit = [&](size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  // Starts at 2 to skip the two-byte mark the caller has already checked; an odd last byte has no
  // partner and is ignored.
  for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
    uint32_t code = unit(at);
    // A high surrogate followed by a low one forms one character; for example D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the second unit is skipped.
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(text, code);
  }
  return text;
}

// The code page's characters at 0x80..0x9F; the five it leaves out keep
// their Latin-1 code, as browsers read them.
const uint16_t Windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Windows1252Text(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x80 and from 0xA0 up are the same code points as in Latin-1; only 0x80..0x9F go
    // through the table.
    AppendUtf8(text, byte >= 0x80 && byte < 0xA0 ? Windows1252High[byte - 0x80] : byte);
  }
  return text;
}

// GB18030's shape: ASCII, two bytes (lead 0x81..0xFE, then 0x40..0xFE
// but 0x7F), or four (lead, digit, 0x81..0xFE, digit). How many of the
// multi-byte characters are hanzi of the common range (GB2312's, leads
// 0xB0..0xF7) or its full-width punctuation (leads 0xA1..0xA3), which
// Chinese text is made of and Western text in a code page almost never
// forms; nothing when the bytes are no GB18030.
struct TGbCount {
  size_t Multi = 0;
  size_t Common = 0;
};
std::optional<TGbCount> GbCount(const std::string& bytes) {
  TGbCount count;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (size_t k = 0; k < bytes.size();) {
    const unsigned char lead = at(k);
    if (lead < 0x80) {
      ++k;
      continue;
    }
    // 0x80 and 0xFF never lead a GB18030 character, and a lead byte at the very end has no second
    // byte, so the whole guess fails.
    if (lead == 0x80 || lead == 0xFF || k + 1 >= bytes.size()) return std::nullopt;
    const unsigned char second = at(k + 1);
    ++count.Multi;
    // A digit as the second byte marks the four-byte form, which must be complete and well shaped;
    // it counts toward Multi but never toward Common.
    if (second >= 0x30 && second <= 0x39) {
      if (k + 3 >= bytes.size() || at(k + 2) < 0x81 || at(k + 2) > 0xFE || at(k + 3) < 0x30 || at(k + 3) > 0x39)
        return std::nullopt;
      k += 4;
      continue;
    }
    if (second < 0x40 || second == 0x7F || second == 0xFF) return std::nullopt;
    // Only a trail byte of 0xA1 or more counts as common, matching the GB2312 rows named above.
    if (second >= 0xA1 && ((lead >= 0xB0 && lead <= 0xF7) || (lead >= 0xA1 && lead <= 0xA3))) ++count.Common;
    k += 2;
  }
  return count;
}

// Owns one iconv descriptor and closes it once; copying is deleted so two objects never close the
// same handle, and iconv_open's failure value of -1 is what Opened checks.
class TIconv {
public:
  TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
  ~TIconv() {
    if (Opened()) iconv_close(FHandle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Opened() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle() const { return FHandle; }

private:
  iconv_t FHandle;
};

bool ConvertedToUtf8(const std::string& bytes, const std::string& encoding, std::string& text) {
  TIconv converter("UTF-8", encoding.c_str());
  if (!converter.Opened()) return false;
  // iconv takes a non-const input pointer and advances it, so the conversion works on its own copy
  // of the bytes.
  std::string input = bytes;
  char* in = input.data();
  size_t inLeft = input.size();
  text.clear();
  char buffer[16 * 1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    // On E2BIG the buffer is full: what was written is appended and the loop runs again with the
    // rest of the input.
    const size_t done = iconv(converter.Handle(), &in, &inLeft, &out, &outLeft);
    text.append(buffer, sizeof buffer - outLeft);
    // A byte that is no character, or a character cut short at the end.
    if (done == static_cast<size_t>(-1) && errno != E2BIG) return false;
  }
  // What a converter with a state still holds.
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  // Calling iconv with no input flushes any shift state still pending, as the iconv interface
  // defines.
  if (iconv(converter.Handle(), nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) return false;
  text.append(buffer, sizeof buffer - outLeft);
  // A mark produced by the conversion is dropped so that every path of DecodeSubtitleText returns
  // text without one.
  if (StartsWith(text, Utf8Mark)) text.erase(0, 3);
  return IsValidUtf8(text);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The comma-separated fields of a line after its "Name:" head.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  // With no colon, find gives npos and npos + 1 wraps to 0, so the whole line is split. For
  // "Format: Name, Fontname, Fontsize" the fields are "Name", "Fontname" and "Fontsize".
  size_t begin = line.find(':') + 1;
  for (;;) {
    const size_t comma = line.find(',', begin);
    fields.push_back(Trimmed(line.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin)));
    if (comma == std::string::npos) return fields;
    begin = comma + 1;
  }
}

// Compares the lowered field name against name, which therefore has to be given in lowercase;
// fallback is returned when no field matches.
int FieldIndex(const std::vector<std::string>& names, const char* name, int fallback) {
  for (size_t k = 0; k < names.size(); ++k)
    if (Lowered(names[k]) == name) return static_cast<int>(k);
  return fallback;
}

// "1:02:03.45" (ASS), "01:02:03,450" (SubRip), "02:03.450" (WebVTT), in
// milliseconds.
std::optional<int64_t> CueTime(const std::string& text) {
  int64_t ms = 0;
  int parts = 0;
  size_t at = 0;
  const std::string time = Trimmed(text);
  while (at < time.size() && parts < 3) {
    char* end = nullptr;
    const long value = std::strtol(time.c_str() + at, &end, 10);
    if (end == time.c_str() + at || value < 0) return std::nullopt;
    // Each part multiplies what came before by 60, so hours, minutes and seconds, or just minutes
    // and seconds, all end as seconds.
    ms = ms * 60 + value;
    ++parts;
    at = static_cast<size_t>(end - time.c_str());
    if (at < time.size() && time[at] == ':') {
      ++at;
      continue;
    }
    ms *= 1000;
    if (at < time.size() && (time[at] == '.' || time[at] == ',')) {
      // The fraction is padded or cut to three digits: "1:02:03.45" reads ".45" as 450 and gives
      // ((1*60+2)*60+3)*1000 + 450 = 3723450 ms.
      const std::string fraction = (time.substr(at + 1, 3) + "000").substr(0, 3);
      ms += std::strtol(fraction.c_str(), nullptr, 10);
    }
    // A lone number such as "5" has one part and is rejected; a fourth part ends the loop and is
    // rejected by the return below it.
    return parts >= 2 ? std::optional<int64_t>(ms) : std::nullopt;
  }
  return std::nullopt;
}

// The end of the UTF-8 text's first `limit` bytes, not within a character.
size_t CharacterEnd(const std::string& text, size_t limit) {
  size_t end = std::min(limit, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

struct TCue {
  int64_t Start = 0;
  int64_t End = 0;
  size_t First = 0;  // its lines [First, Last]
  size_t Last = 0;
};

// The cues dropped so that no more than SubtitleCueLimit show at once: the
// ones that begin while that many are on screen.
std::vector<bool> CrowdedCues(const std::vector<TCue>& cues) {
  std::vector<size_t> order(cues.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Stable sort keeps file order among cues that start together, so the earlier ones in the file
  // are the ones kept.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cues[a].Start < cues[b].Start; });
  // A min-heap of the end times of the cues kept so far, so the top is the first cue to leave the
  // screen.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> shownUntil;
  std::vector<bool> dropped(cues.size(), false);
  for (const size_t k : order) {
    while (!shownUntil.empty() && shownUntil.top() <= cues[k].Start) shownUntil.pop();
    if (static_cast<int>(shownUntil.size()) >= SubtitleCueLimit) {
      dropped[k] = true;
      continue;
    }
    // Only kept cues are pushed, so a dropped cue never counts against later ones.
    shownUntil.push(cues[k].End);
  }
  return dropped;
}

// Font sizes in a line of text above the limit brought down to it: the
// override "\fsN" (not "\fsc", "\fsp") and SubRip's <font size=N>. Returns
// how many were.
int ClampFontSizes(std::string& line, long limit) {
  int clamped = 0;
  const auto clampNumberAt = [&](size_t at) {
    char* end = nullptr;
    const long size = std::strtol(line.c_str() + at, &end, 10);
    const size_t length = static_cast<size_t>(end - (line.c_str() + at));
    if (length == 0 || size <= limit) return;
    line.replace(at, length, std::to_string(limit));
    ++clamped;
  };
  // Requiring a digit right after "\fs" is what skips "\fsc" and "\fsp".
  for (size_t at = line.find("\\fs"); at != std::string::npos; at = line.find("\\fs", at + 3))
    if (at + 3 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 3]))) clampNumberAt(at + 3);
  const std::string lowered = Lowered(line);
  for (size_t tag = lowered.find("<font"); tag != std::string::npos; tag = lowered.find("<font", tag + 5)) {
    const size_t close = lowered.find('>', tag);
    const size_t size = lowered.find("size=", tag);
    if (size == std::string::npos || (close != std::string::npos && size > close)) continue;
    size_t at = size + 5;
    // An opening quote around the size is skipped; the closing one stays after the replaced
    // number.
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) ++at;
    clampNumberAt(at);
  }
  return clamped;
}

enum TSection : int { scNone, scInfo, scStyles, scEvents, scOther };

}  // namespace

std::string SubtitleEncodingOf(const std::string& bytes) {
  if (StartsWith(bytes, "\xFF\xFE")) return "UTF-16LE";
  if (StartsWith(bytes, "\xFE\xFF")) return "UTF-16BE";
  if (IsValidUtf8(bytes)) return "UTF-8";
  const std::optional<TGbCount> gb = GbCount(bytes);
  if (gb && gb->Multi > 0 && gb->Common * 4 >= gb->Multi * 3) return "GB18030";
  return "WINDOWS-1252";
}

bool SubtitleEncodingKnown(const std::string& name) { return !name.empty() && TIconv("UTF-8", name.c_str()).Opened(); }

bool DecodeSubtitleText(const std::string& bytes, const std::string& encoding, std::string& text) {
  const std::string name = Lowered(encoding);
  if (name == "utf-8" || name == "utf8") {
    text = StartsWith(bytes, Utf8Mark) ? bytes.substr(3) : bytes;
    return IsValidUtf8(text);
  }
  if (name == "utf-16le" && StartsWith(bytes, "\xFF\xFE")) text = Utf16Text(bytes, false);
  else if (name == "utf-16be" && StartsWith(bytes, "\xFE\xFF")) text = Utf16Text(bytes, true);
  else if (name == "windows-1252" || name == "cp1252") text = Windows1252Text(bytes);
  else return ConvertedToUtf8(bytes, encoding, text);
  return true;
}

TBoundedSubtitle BoundSubtitleText(const std::string& text) {
  std::vector<std::string> lines;
  // A final newline starts no empty last line; a '\r' before each '\n' is removed, so the output
  // ends every line with '\n' alone.
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    begin = end + 1;
  }

  // What the script says of itself, and where its cues are.
  TSection section = scNone;
  bool script = false;
  long playResX = 0, playResY = 0;
  // Field indexes default to the usual ASS order, and a Format line that lacks the field sets them
  // to -1, which turns the related step off.
  int styleSize = 2;  // "Name, Fontname, Fontsize, ..." unless a Format says otherwise
  int eventStart = 1, eventEnd = 2;
  std::vector<TCue> cues;
  std::vector<bool> textLine(lines.size(), false);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string line = Trimmed(lines[k]);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = Lowered(line);
      section = name == "[script info]"                            ? scInfo
                : name == "[v4+ styles]" || name == "[v4 styles]" ? scStyles
                : name == "[events]"                               ? scEvents
                                                                   : scOther;
      // Once any known ASS section is seen, the text is treated as a script and "-->" lines are no
      // longer read as SubRip or WebVTT cues.
      script = script || section != scOther;
      continue;
    }
    if (section == scInfo && StartsWithNoCase(line, "PlayResX:")) playResX = std::atol(line.c_str() + 9);
    if (section == scInfo && StartsWithNoCase(line, "PlayResY:")) playResY = std::atol(line.c_str() + 9);
    if (section == scStyles && StartsWithNoCase(line, "Format:")) styleSize = FieldIndex(Fields(line), "fontsize", -1);
    if (section == scEvents && StartsWithNoCase(line, "Format:")) {
      const std::vector<std::string> names = Fields(line);
      eventStart = FieldIndex(names, "start", -1);
      eventEnd = FieldIndex(names, "end", -1);
    }
    if (section == scEvents && StartsWithNoCase(line, "Dialogue:")) {
      textLine[k] = true;
      const std::vector<std::string> fields = Fields(line);
      const int last = std::max(eventStart, eventEnd);
      // Dialogue lines stay text lines for font clamping even when their times cannot be read;
      // they just never count as cues.
      if (eventStart < 0 || eventEnd < 0 || last >= static_cast<int>(fields.size())) continue;
      const auto start = CueTime(fields[eventStart]), end = CueTime(fields[eventEnd]);
      if (start && end) cues.push_back({*start, *end, k, k});
    }
    // A SubRip or WebVTT cue: its timing, its text up to a blank line, and
    // the number before it, which would otherwise be read as the text of
    // the cue before.
    const size_t arrow = line.find("-->");
    if (script || arrow == std::string::npos) continue;
    const auto start = CueTime(line.substr(0, arrow));
    const std::string after = Trimmed(line.substr(arrow + 3));
    const auto end = CueTime(after.substr(0, after.find(' ')));
    if (!start || !end) continue;
    TCue cue{*start, *end, k, k};
    // A line of digits just above the timing is the cue's number and goes with this cue, so
    // dropping the cue drops its number too.
    if (k > 0 && !lines[k - 1].empty() &&
        Trimmed(lines[k - 1]).find_first_not_of("0123456789") == std::string::npos)
      cue.First = k - 1;
    while (cue.Last + 1 < lines.size() && !Trimmed(lines[cue.Last + 1]).empty()) textLine[++cue.Last] = true;
    cues.push_back(cue);
    k = cue.Last;
  }

  // The renderer's own picture height when the script names none.
  const long height = playResY > 0 ? playResY : playResX > 0 ? playResX * 3 / 4 : 288;
  const long fontLimit = std::max(1L, height / SubtitleFontShare);
  std::vector<bool> dropped = CrowdedCues(cues);
  std::vector<bool> droppedLine(lines.size(), false);
  int droppedCues = 0;
  for (size_t k = 0; k < cues.size(); ++k) {
    if (!dropped[k]) continue;
    ++droppedCues;
    // Every line of a dropped cue, its number and timing included, is left out of the output.
    for (size_t line = cues[k].First; line <= cues[k].Last; ++line) droppedLine[line] = true;
  }
  int styles = 0, droppedStyles = 0, cutLines = 0, smallerFonts = 0;
  section = scNone;
  TBoundedSubtitle bounded;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string& line = lines[k];
    const std::string trimmed = Trimmed(line);
    // The second pass only needs to know whether it is inside a styles section, so every other
    // section is scOther.
    if (trimmed.size() > 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      const std::string name = Lowered(trimmed);
      section = name == "[v4+ styles]" || name == "[v4 styles]" ? scStyles : scOther;
    }
    if (droppedLine[k]) continue;
    if (section == scStyles && StartsWithNoCase(trimmed, "Style:")) {
      // Styles are counted only among kept lines; the first SubtitleStyleLimit stay and each later
      // one is dropped and counted.
      if (++styles > SubtitleStyleLimit) {
        ++droppedStyles;
        continue;
      }
      std::vector<std::string> fields = Fields(trimmed);
      // The style is rebuilt only when its size is too big, as "Style: " then the fields joined by
      // commas without spaces; other style lines keep their own text.
      if (styleSize >= 0 && styleSize < static_cast<int>(fields.size()) &&
          std::atof(fields[styleSize].c_str()) > static_cast<double>(fontLimit)) {
        fields[styleSize] = std::to_string(fontLimit);
        line = "Style: " + fields.front();
        for (size_t f = 1; f < fields.size(); ++f) line += "," + fields[f];
        ++smallerFonts;
      }
    }
    // Overrides and font tags are clamped only in cue text, never in headers or styles.
    if (textLine[k]) smallerFonts += ClampFontSizes(line, fontLimit);
    if (line.size() > SubtitleLineLimit) {
      // Cutting on a character boundary can leave the line a few bytes short of the limit.
      line.resize(CharacterEnd(line, SubtitleLineLimit));
      ++cutLines;
    }
    bounded.Text += line;
    bounded.Text += '\n';
  }
  // Each kind of cut adds at most one message, carrying its count, in the order lines, styles,
  // fonts, cues.
  if (cutLines)
    bounded.Cuts.push_back(StrFormat("%d 行超过 %zu 字节，已截断。", cutLines, SubtitleLineLimit));
  if (droppedStyles)
    bounded.Cuts.push_back(StrFormat("样式超过 %d 个，其余 %d 个已忽略。", SubtitleStyleLimit, droppedStyles));
  if (smallerFonts)
    bounded.Cuts.push_back(StrFormat("%d 处字号超过画面高度的一半，已缩小。", smallerFonts));
  if (droppedCues)
    bounded.Cuts.push_back(
        StrFormat("同时显示的字幕超过 %d 条，其余 %d 条已略去。", SubtitleCueLimit, droppedCues));
  return bounded;
}

namespace {

// Why the libraries cannot read the text as the renderer will: its format
// not recognised, or no text subtitles in it; empty when they can.
std::string LibraryReadProblem(const std::string& path) {
  AVFormatContext* opened = nullptr;
  int ret = lav::avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (ret < 0) return ErrorText(ret);
  // From here the opened input is held by AVFormatInputPtr, so the early returns below no longer
  // need to close it by hand.
  const AVFormatInputPtr input(opened);
  ret = lav::avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0) return ErrorText(ret);
  // On success the return value is the index of the chosen subtitle stream, used just below.
  ret = lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (ret < 0) return ErrorText(ret);
  const AVCodecID codec = input->streams[ret]->codecpar->codec_id;
  const AVCodecDescriptor* descriptor = lav::avcodec_descriptor_get(codec);
  // The stream must have a decoder and be marked as a text subtitle, which is what the renderer
  // reads.
  if (!lav::avcodec_find_decoder(codec) || !descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB))
    return "Decoder not found";
  return std::string();
}

// The copy's name: the original's extension when it is a subtitle kind the
// libraries may go by, after a name that needs no quoting. Other extensions
// (".txt") would lead them to formats that are no subtitles.
std::string CopyName(const std::string& fileName) {
  // "Movie.SRT" gives "subtitles.srt"; "notes.txt" or a name with no dot gives plain "subtitles".
  std::string extension = Lowered(ExtractFileName(fileName));
  const size_t dot = extension.rfind('.');
  extension = dot == std::string::npos ? std::string() : extension.substr(dot);
  for (const char* known : {".srt", ".ass", ".ssa", ".vtt"})
    if (extension == known) return "subtitles" + extension;
  return "subtitles";
}

}  // namespace

TSubtitleCopy::TSubtitleCopy(const std::string& fileName, const std::string& encoding) {
  const std::string name = "字幕文件 " + fileName;
  const TSideFile file = ReadSideFile("字幕文件", fileName, SubtitleFileLimit);
  if (!file.Read()) {
    FProblem = file.Problem;
    return;
  }
  // An empty encoding means the guess from the bytes; a given one is used as it stands, even when
  // it is wrong.
  const std::string used = encoding.empty() ? SubtitleEncodingOf(file.Bytes) : encoding;
  std::string text;
  if (!DecodeSubtitleText(file.Bytes, used, text)) {
    FProblem = StrFormat("%s 不是 %s 编码的文字。", name.c_str(), used.c_str());
    return;
  }
  // Text holding nothing but line breaks once outer spaces and tabs are trimmed counts as empty.
  if (Trimmed(text).find_first_not_of("\r\n") == std::string::npos) {
    FProblem = name + " 是空的。";
    return;
  }
  TBoundedSubtitle bounded = BoundSubtitleText(text);
  // The folder lives as long as this object, and the copy lives inside it.
  FFolder = std::make_unique<TOwnedTempFolder>("vconv-subtitles");
  if (FFolder->Path().empty()) {
    FProblem = StrFormat("%s 无法读取：%s。", name.c_str(), FFolder->Error().c_str());
    return;
  }
  FPath = (FFolder->Path() / CopyName(fileName)).string();
  std::ofstream copy(FPath, std::ios::binary);
  copy << bounded.Text;
  copy.close();
  // The stream is checked after close so that a failure while flushing is caught as well as a
  // failure while opening.
  if (!copy) {
    FProblem = StrFormat("%s 无法读取：无法写入临时文件 %s。", name.c_str(), FPath.c_str());
    return;
  }
  // The copy is opened the way the renderer will open it, so a format the libraries cannot read
  // fails here instead of during a job.
  if (const std::string problem = LibraryReadProblem(FPath); !problem.empty()) {
    FProblem = StrFormat("%s 无法读取：%s。", name.c_str(), problem.c_str());
    return;
  }
  // Warnings are only filled once every step has passed, each prefixed with the file's name.
  for (const std::string& cut : bounded.Cuts) FWarnings.push_back(name + "：" + cut);
}

std::shared_ptr<const TSubtitleCopy> SharedSubtitleCopy(const std::string& fileName, const std::string& encoding) {
  struct stat facts {};
  // A file that stat cannot see gets an unshared copy, whose constructor then reports why it
  // cannot be read.
  if (stat(fileName.c_str(), &facts) != 0) return std::make_shared<const TSubtitleCopy>(fileName, encoding);
  // The file as it is now: a copy of another version of it is not this one.
  const std::string key =
      StrFormat("%ju:%ju:%jd:%jd.%09ld:", static_cast<uintmax_t>(facts.st_dev), static_cast<uintmax_t>(facts.st_ino),
                static_cast<intmax_t>(facts.st_size), static_cast<intmax_t>(facts.st_mtim.tv_sec),
                facts.st_mtim.tv_nsec) +
      encoding;
  // One map for the process, guarded by the mutex; copies are built under the lock, so two callers
  // asking for the same key wait for a single copy.
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<const TSubtitleCopy>> copies;
  const std::lock_guard<std::mutex> guard(lock);
  // Entries whose copy has been released are pruned on each call, so the map only holds copies
  // still in use.
  std::erase_if(copies, [](const auto& entry) { return entry.second.expired(); });
  // operator[] adds an empty entry for a new key, and lock() on it gives null, which leads to
  // building a new copy.
  if (auto held = copies[key].lock()) return held;
  auto copy = std::make_shared<const TSubtitleCopy>(fileName, encoding);
  // A failed copy is not kept, so a later call with the same key tries again.
  if (copy->Problem().empty()) copies[key] = copy;
  return copy;
}

std::string SubtitleFileProblem(const std::string& fileName) {
  // Only the head: the bound and the kind of file are settled before the
  // first byte, and the reading errors a device or folder gives show there.
  return ReadSideFile("字幕文件", fileName, SubtitleFileLimit, 1).Problem;
}
