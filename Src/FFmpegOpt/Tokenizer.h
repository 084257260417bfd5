#pragma once
// Splits an option text written in command-line style into its tokens.
#include <string>
#include <vector>

// Tokens are separated by runs of spaces and tabs (line breaks are ordinary
// characters). Double quotes group text with blanks into one token and are
// not copied. Before a double quote, a run of n backslashes gives n div 2
// backslashes, and an odd n makes the quote a literal character; backslashes
// elsewhere are copied as they are. A closing quote followed only by one more
// quote at the very end of the text keeps that last quote as a character.
// "" alone yields an empty token. The text is UTF-8, whose multi-byte
// sequences never contain a quote, a backslash or a blank byte.
std::vector<std::string> SplitOptionText(const std::string& text);
