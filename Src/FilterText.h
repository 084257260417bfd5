#pragma once
// Values written into a filter graph's text.
#include <string>

// A value (a file name, a style) as one option of a filter inside a graph's
// text: the option parser and then the graph parser each take away one
// level of backslashes, so a value with a colon, a comma, a quote or a
// bracket stays whole.
std::string GraphOptionValue(const std::string& value);
