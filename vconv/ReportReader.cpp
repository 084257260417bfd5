/*
 * Parses report JSON back into TFileReport values with a hand-written recursive reader.
 * TJsonReader walks a borrowed text, keeping one position, FAt. ReadFiles drives ReadFile, which
 * hands each member to ReadMember; members without a field go to SkipValue, which still checks
 * that they are JSON. Every reading step returns false on error. Fail keeps only the first reason,
 * with its byte offset, and ParseReportJson prefixes it.
 */
#include "ReportReader.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "MyUtils.h"

namespace {

// A recursive reader of the JSON the reports are made of; it keeps only what
// a TFileReport holds and checks the rest for being JSON.
class TJsonReader {
public:
  // Only a reference is kept, so the text must outlive the reader.
  explicit TJsonReader(const std::string& text) : FText(text) {}

  bool ReadFiles(std::vector<TFileReport>& files) {
    if (!Expect('[')) return false;
    // An empty array such as "[ ]" is a report of no files.
    if (!Take(']')) {
      do {
        TFileReport file;
        if (!ReadFile(file)) return false;
        files.push_back(std::move(file));
      } while (Take(','));
      if (!Expect(']')) return false;
    }
    SkipSpace();
    // Whitespace may follow the closing bracket; anything else fails.
    return FAt == FText.size() || Fail("text after the array");
  }

  const std::string& Reason() const { return FReason; }

private:
  bool ReadFile(TFileReport& file) {
    if (!Expect('{')) return false;
    if (Take('}')) return true;
    do {
      std::string key;
      if (!ReadString(key) || !Expect(':') || !ReadMember(key, file)) return false;
    } while (Take(','));
    return Expect('}');
  }

  bool ReadMember(const std::string& key, TFileReport& file) {
    // null is accepted for any key and leaves the field at its default: "size": null keeps -1, and
    // "output": null keeps an empty name.
    if (TakeWord("null")) return true;
    if (key == "input") return ReadString(file.Input);
    if (key == "output") return ReadString(file.Output);
    if (key == "outcome") return ReadString(file.Outcome);
    if (key == "reason") return ReadString(file.Reason);
    if (key == "reason_code") return ReadString(file.ReasonCode);
    // A second "warnings" member adds to the texts of the first, since ReadStrings appends, while
    // a repeated text member replaces the earlier value.
    if (key == "warnings") return ReadStrings(file.Warnings);
    if (key == "input_duration") return ReadNumber(file.InputDuration);
    if (key == "output_duration") return ReadNumber(file.OutputDuration);
    if (key == "size") return ReadNumber(file.Size);
    if (key == "mtime_ns") return ReadNumber(file.MTimeNs);
    if (key == "seconds") return ReadNumber(file.Seconds);
    return SkipValue();
  }

  bool ReadStrings(std::vector<std::string>& texts) {
    if (!Expect('[')) return false;
    if (Take(']')) return true;
    do {
      if (!ReadString(texts.emplace_back())) return false;
    } while (Take(','));
    return Expect(']');
  }

  template <typename TNumber>
  bool ReadNumber(TNumber& number) {
    SkipSpace();
    const char* begin = FText.data() + FAt;
    const char* end = FText.data() + FText.size();
    // from_chars skips no space and takes no leading '+'. For the int64_t fields it stops at a
    // '.', so "1.5" leaves ".5" for the next step to refuse. A value out of range fails here.
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop == begin) return Fail("a number expected");
    FAt += static_cast<size_t>(stop - begin);
    return true;
  }

  bool ReadString(std::string& text) {
    if (!Expect('"')) return false;
    text.clear();
    while (FAt < FText.size() && FText[FAt] != '"') {
      const char c = FText[FAt++];
      // JSON allows no raw control characters in a string; bytes of 0x80 and above are kept as
      // they are.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        text += c;
        continue;
      }
      // A backslash at the very end leaves the loop, and the closing quote expected below then
      // fails.
      if (FAt == FText.size()) break;
      const char escaped = FText[FAt++];
      // Pairs of an escape letter and the character it stands for; the loop below looks only at
      // the letters, every other byte.
      const char* const simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
      bool found = false;
      for (const char* p = simple; *p; p += 2)
        if (*p == escaped) {
          text += p[1];
          found = true;
        }
      if (found) continue;
      if (escaped != 'u' || !ReadEscapedCharacter(text)) return Fail("a bad escape in a string");
    }
    return Expect('"');
  }

  // After "\u": a character, a surrogate pair, or the lone low surrogate
  // that stands for a byte that was no part of UTF-8.
  bool ReadEscapedCharacter(std::string& text) {
    std::optional<uint32_t> unit = HexUnit();
    if (!unit) return false;
    uint32_t value = *unit;
    if (value >= 0xDC80 && value <= 0xDCFF) {
      text += static_cast<char>(value - 0xDC00);
      return true;
    }
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (FText.compare(FAt, 2, "\\u") != 0) return false;
      FAt += 2;
      const std::optional<uint32_t> low = HexUnit();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
    } else if (value >= 0xDC00 && value <= 0xDFFF) {
      // A low surrogate outside the byte range, with no high one before it, is refused.
      return false;
    }
    AppendUtf8(text, value);
    return true;
  }

  std::optional<uint32_t> HexUnit() {
    // Exactly four hex digits, in either case; "12g4" stops early and fails.
    if (FAt + 4 > FText.size()) return std::nullopt;
    uint32_t value = 0;
    const auto [stop, error] = std::from_chars(FText.data() + FAt, FText.data() + FAt + 4, value, 16);
    if (error != std::errc() || stop != FText.data() + FAt + 4) return std::nullopt;
    FAt += 4;
    return value;
  }

  // Standard UTF-8 encoding. The value is at most 0x10FFFF, so four bytes is the longest case;
  // 0xE9 becomes C3 A9.
  static void AppendUtf8(std::string& text, uint32_t value) {
    if (value < 0x80) {
      text += static_cast<char>(value);
    } else if (value < 0x800) {
      text += static_cast<char>(0xC0 | (value >> 6));
      text += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      text += static_cast<char>(0xE0 | (value >> 12));
      text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (value >> 18));
      text += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (value & 0x3F));
    }
  }

  // A member this reader does not keep, of any kind.
  bool SkipValue() {
    SkipSpace();
    if (FAt == FText.size()) return Fail("a value expected");
    const char c = FText[FAt];
    if (c == '"') {
      std::string ignored;
      return ReadString(ignored);
    }
    if (c == '[' || c == '{') {
      // Arrays and objects are skipped by recursion, and for objects each key and colon are read
      // as well.
      const char close = c == '[' ? ']' : '}';
      ++FAt;
      if (Take(close)) return true;
      do {
        if (c == '{') {
          std::string ignored;
          if (!ReadString(ignored) || !Expect(':')) return false;
        }
        if (!SkipValue()) return false;
      } while (Take(','));
      return Expect(close);
    }
    // Any other value must be one of the three words or a number, which is read as a double.
    if (TakeWord("true") || TakeWord("false") || TakeWord("null")) return true;
    double ignored = 0;
    return ReadNumber(ignored);
  }

  void SkipSpace() {
    // These are the four characters JSON counts as whitespace.
    while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\n' || FText[FAt] == '\r' || FText[FAt] == '\t'))
      ++FAt;
  }

  bool Take(char c) {
    SkipSpace();
    if (FAt == FText.size() || FText[FAt] != c) return false;
    ++FAt;
    return true;
  }

  bool TakeWord(const char* word) {
    SkipSpace();
    const std::string_view wanted(word);
    // Near the end, compare takes fewer characters, which cannot equal the word, so no read goes
    // past the text.
    if (FText.compare(FAt, wanted.size(), wanted) != 0) return false;
    FAt += wanted.size();
    return true;
  }

  bool Expect(char c) { return Take(c) || Fail(StrFormat("'%c' expected", c)); }

  bool Fail(const std::string& what) {
    // The first failure is kept; the outer calls that return false after it leave it alone, giving
    // for example "'}' expected at byte 57".
    if (FReason.empty()) FReason = StrFormat("%s at byte %zu", what.c_str(), FAt);
    return false;
  }

  const std::string& FText;
  size_t FAt = 0;
  std::string FReason;
};

}  // namespace

bool ParseReportJson(const std::string& text, std::vector<TFileReport>& files, std::string& reason) {
  TJsonReader reader(text);
  // Files read before a failure stay in `files`, and new ones are appended to whatever it already
  // held.
  if (reader.ReadFiles(files)) return true;
  reason = "it is no report: " + reader.Reason();
  return false;
}
