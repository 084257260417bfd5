#pragma once
// Finds the filters in filter-graph text the way the library's graph parser
// reads it, so that the colour filters can be replaced without disturbing
// anything else: labels, quoting, escapes and the scaler-flags prefix are
// walked exactly as the parser walks them, and every byte outside a
// replaced filter stays where it was.
#include <string>
#include <vector>

struct TGraphFilterSpan {
  size_t Begin = 0;   // first byte of the filter's name
  size_t End = 0;     // just past its arguments (or name), before labels
  std::string Name;   // unescaped, as the parser hands it on ("name@id")
  std::string Args;   // unescaped arguments; empty when none were given
};

// Lists every filter the parser would create from the text, in order. Stops
// quietly at the first syntax error, where the parser itself will fail.
// Returns 0, or AVERROR(ENOMEM).
int ScanGraphFilters(const std::string& text, std::vector<TGraphFilterSpan>& spans);
