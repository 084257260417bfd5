#pragma once
// A compiled regular expression over UTF-8 text, for picking values out of
// the descriptions the components write. Byte-oriented on purpose: file
// names and tags in a description need not be valid UTF-8, and the patterns
// only name ASCII. Lines end at a line feed alone, whatever the build of
// the regex library defaults to, so "." still takes a carriage return.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

class TTextPattern {
public:
  // Raises EAssertionFailed when the pattern does not compile: patterns are
  // constants of the program.
  explicit TTextPattern(const char* pattern);
  ~TTextPattern();
  TTextPattern(const TTextPattern&) = delete;
  TTextPattern& operator=(const TTextPattern&) = delete;

  // The whole text of the first or the last match; nothing when the
  // pattern does not match (or matching fails).
  std::optional<std::string> FirstMatch(std::string_view text) const;
  std::optional<std::string> LastMatch(std::string_view text) const;

private:
  struct TCodeFree {
    void operator()(pcre2_real_code_8* code) const;
  };
  // The whole match starting the search at the offset: its start and end.
  std::optional<std::pair<size_t, size_t>> MatchFrom(std::string_view text, size_t offset) const;

  std::unique_ptr<pcre2_real_code_8, TCodeFree> FCode;
};
