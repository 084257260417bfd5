#pragma once
// Numbers in option texts: plain decimal, a point as the decimal separator,
// whatever the process locale says.
#include <charconv>
#include <string>
#include <system_error>

// True when the whole text is one number that fits the type.
template <typename T>
bool TextToNumber(const std::string& text, T& value) {
  if (text.empty()) return false;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  return error == std::errc() && end == last;
}
