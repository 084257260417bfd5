#include "NativeFilters/GraphText.h"

#include <cstring>

#include "AVPtr.h"

namespace {

// The parser's notion of white space between tokens.
constexpr const char* GraphWhitespace = " \n\t\r";

void SkipWhitespace(const char*& p) { p += std::strspn(p, GraphWhitespace); }

// One token through the library's own tokenizer, so quotes and escapes are
// resolved as the parser resolves them. False only when out of memory.
bool NextToken(const char*& p, const char* terminators, std::string& token) {
  AVMemoryPtr<char> value(lav::av_get_token(&p, terminators));
  if (!value) return false;
  token = value.get();
  return true;
}

// Walks "[label]..." as the parser does; false on a malformed label (the
// parser fails there) or when out of memory (outOfMemory set).
bool SkipLabels(const char*& p, bool& outOfMemory) {
  while (*p == '[') {
    ++p;
    std::string label;
    if (!NextToken(p, "]", label)) {
      outOfMemory = true;
      return false;
    }
    if (label.empty() || *p != ']') return false;
    ++p;
    SkipWhitespace(p);
  }
  return true;
}

}  // namespace

int ScanGraphFilters(const std::string& text, std::vector<TGraphFilterSpan>& spans) {
  spans.clear();
  const char* base = text.c_str();
  const char* p = base;
  SkipWhitespace(p);
  // "sws_flags=...;" ahead of the first filter configures the graph's
  // scalers; it is no filter, and its text may hold anything but ';'.
  if (std::strncmp(p, "sws_flags=", 10) == 0) {
    const char* end = std::strchr(p, ';');
    if (!end) return 0;
    p = end + 1;
  }
  bool outOfMemory = false;
  for (;;) {
    SkipWhitespace(p);
    if (!SkipLabels(p, outOfMemory)) break;
    TGraphFilterSpan span;
    span.Begin = static_cast<size_t>(p - base);
    if (!NextToken(p, "=,;[", span.Name)) {
      outOfMemory = true;
      break;
    }
    if (*p == '=') {
      ++p;
      if (!NextToken(p, "[],;", span.Args)) {
        outOfMemory = true;
        break;
      }
    }
    span.End = static_cast<size_t>(p - base);
    spans.push_back(std::move(span));
    if (!SkipLabels(p, outOfMemory)) break;
    SkipWhitespace(p);
    if (*p != ',' && *p != ';') break;
    ++p;
  }
  return outOfMemory ? AVERROR(ENOMEM) : 0;
}
