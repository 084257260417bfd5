#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FFmpegOpt/Tokenizer.h"

namespace {

using TTokens = std::vector<std::string>;

struct TTokenCase {
  const char* Text;
  TTokens Tokens;
};

}  // namespace

TEST(OptionTokenizer, SplitsByTheQuotingRules) {
  const TTokenCase cases[] = {
      {"", {}},
      {" \t ", {}},
      {" -c:v mpeg4\t-b:v  800k ", {"-c:v", "mpeg4", "-b:v", "800k"}},
      // Line breaks are ordinary characters, only blanks separate.
      {"-a\nb c\r\nd", {"-a\nb", "c\r\nd"}},
      // A quoted run keeps its blanks and joins the text around it.
      {" -vf \"scale=160:120,setdar=4/3\"", {"-vf", "scale=160:120,setdar=4/3"}},
      {"-metadata title=\"a b\"c", {"-metadata", "title=a bc"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unterminated text", {"unterminated text"}},
      // Odd runs of backslashes before a quote: half of them, then a literal quote.
      {"-metadata title=\"a \\\"b\\\" c\"", {"-metadata", "title=a \"b\" c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      // Even runs: half of them, and the quote toggles quoting.
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\\\"b c\" d", {"a\\\\b c", "d"}},
      // Backslashes not before a quote are copied unchanged.
      {"C:\\dir\\\\file x\\", {"C:\\dir\\\\file", "x\\"}},
      {"\"C:\\my dir\\\\\"", {"C:\\my dir\\"}},
      // A closing quote followed by exactly one more quote at the end keeps it.
      {"-x \"abc\"\"", {"-x", "abc\""}},
      {"-x \"a b\"\"", {"-x", "a b\""}},
      // ...but not elsewhere: "" inside a token only toggles twice.
      {"-x \"abc\"\" d", {"-x", "abc d"}},
      {"-x \"abc\"\"\"", {"-x", "abc"}},
      // Multi-byte UTF-8 text passes through unchanged.
      {"-metadata title=\"\xE4\xBD\xA0\xE5\xA5\xBD \xC3\xA9\"", {"-metadata", "title=\xE4\xBD\xA0\xE5\xA5\xBD \xC3\xA9"}},
  };
  for (const TTokenCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SplitOptionText(c.Text), c.Tokens);
  }
}
