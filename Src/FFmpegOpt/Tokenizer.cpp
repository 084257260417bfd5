#include "FFmpegOpt/Tokenizer.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitOptionText(const std::string& text) {
  std::vector<std::string> tokens;
  const size_t length = text.size();
  size_t i = 0;
  for (;;) {
    while (i < length && IsBlank(text[i])) ++i;
    if (i >= length) break;

    std::string token;
    bool quoting = false;
    while (i < length && (quoting || !IsBlank(text[i]))) {
      const char c = text[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < length && text[i] == '\\') ++run, ++i;
        if (i < length && text[i] == '"') {
          token.append(run / 2, '\\');
          if (run % 2 == 1) {
            token += '"';
            ++i;
            continue;
          }
          // An even run: the quote toggles quoting, handled below.
        } else {
          token.append(run, '\\');
          continue;
        }
      }
      if (text[i] == '"') {
        ++i;
        if (quoting && i + 1 == length && text[i] == '"') {
          // A closing quote with one more quote as the last character of the
          // text: that last one is kept.
          token += '"';
          ++i;
          quoting = false;
          break;
        }
        quoting = !quoting;
        continue;
      }
      token += text[i];
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}
