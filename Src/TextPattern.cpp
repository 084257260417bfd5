/*
 * Wraps PCRE2's 8-bit API: the constructor compiles once with a line feed as the only line end,
 * and every search makes its own match data, so matching writes nothing in the object. FirstMatch
 * is a single search from the start; LastMatch searches again after each match and keeps the last
 * one found.
 */
#include "TextPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "MyUtils.h"

namespace {

struct TCompileContextFree {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct TMatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

// Defined here because the header only forward-declares the code type, which keeps pcre2.h out of
// it.
void TTextPattern::TCodeFree::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

TTextPattern::TTextPattern(const char* pattern) {
  std::unique_ptr<pcre2_compile_context, TCompileContextFree> context(pcre2_compile_context_create(nullptr));
  Require(context != nullptr, "Cannot create a regular expression context", "TextPattern");
  Require(pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF) == 0, "Cannot set the line end of a regular expression",
          "TextPattern");
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &errorOffset,
                            context.get()));
  // A failed compile raises here, so an object never exists without compiled code.
  Require(FCode != nullptr, StrFormat("Regular expression %s does not compile", pattern).c_str(), "TextPattern");
}

TTextPattern::~TTextPattern() = default;

std::optional<std::pair<size_t, size_t>> TTextPattern::MatchFrom(std::string_view text, size_t offset) const {
  // Sized from the pattern so the vector holds every group; its first pair is the whole match.
  std::unique_ptr<pcre2_match_data, TMatchDataFree> data(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
  if (!data) return std::nullopt;
  const int found = pcre2_match(FCode.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0,
                                data.get(), nullptr);
  // No match and a failed match (a resource limit) both leave the value
  // unknown, which the readers show as an empty text.
  if (found < 0) return std::nullopt;
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
  if (vector[1] < vector[0]) return std::nullopt;  // \K tricks; none of ours
  return std::make_pair(static_cast<size_t>(vector[0]), static_cast<size_t>(vector[1]));
}

std::optional<std::string> TTextPattern::FirstMatch(std::string_view text) const {
  const auto match = MatchFrom(text, 0);
  if (!match) return std::nullopt;
  return std::string(text.substr(match->first, match->second - match->first));
}

std::optional<std::string> TTextPattern::LastMatch(std::string_view text) const {
  std::optional<std::pair<size_t, size_t>> last;
  size_t offset = 0;
  // Offsets run up to the size itself, so an empty match at the end still counts: with x* over
  // "ab", empty matches at 0, 1 and 2 are stepped past one byte at a time, the loop ends at offset
  // 3 and the result is the empty text.
  while (offset <= text.size()) {
    // With \d+ over "a1b22" the searches find 1..2 and then 3..5, fail from 5, and the result is
    // "22".
    const auto match = MatchFrom(text, offset);
    if (!match) break;
    last = match;
    // An empty match would be found again at the same place.
    offset = match->second > match->first ? match->second : match->second + 1;
  }
  if (!last) return std::nullopt;
  return std::string(text.substr(last->first, last->second - last->first));
}
