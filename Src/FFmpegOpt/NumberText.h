#pragma once
// Numbers in option texts: plain decimal, a point as the decimal separator,
// whatever the process locale says.
#include <charconv>
#include <climits>
#include <cstdlib>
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

// A number in C notation (decimal, 0x hexadecimal, leading-zero octal) at
// the start of the text, as strtol reads it, limited to the int range; end
// (when given) points behind it. Text without a number reads as 0.
inline int LeadingNumber(const char* text, const char** end = nullptr) {
  char* stop = nullptr;
  const long value = std::strtol(text, &stop, 0);
  if (end) *end = stop;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads up to count decimal integers with one of the separators between
// each two (separators[i] before value i + 1), the way scanf reads a format
// of "%d" fields and those characters: the result is how many integers were
// read before the text stopped matching. Values beyond the int range are
// limited to it, so that range checks refuse them.
inline int ScanIntegers(const std::string& text, const char* separators, int* values, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*p != separators[i - 1]) return i;
      ++p;
    }
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p) return i;
    values[i] = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    p = end;
  }
  return count;
}
