/*
 * Escapes values for a filter graph's text.
 */
#include "FilterText.h"

#include <cstring>

namespace {

std::string EscapeChars(const std::string& text, const char* special) {
  std::string escaped;
  for (const char c : text) {
    if (std::strchr(special, c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

// The inner pass serves the filter's option parser and the outer pass the graph parser, so a:b
// becomes a\:b, then a\\:b.
std::string GraphOptionValue(const std::string& value) { return EscapeChars(EscapeChars(value, "\\':"), "\\'[],;"); }
