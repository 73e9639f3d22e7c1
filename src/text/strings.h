// Small text helpers shared across layers: ASCII case changes and trimming of blanks.
// They work on bytes, so UTF-8 text passes through unchanged apart from ASCII letters.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace korvanex {

inline std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The text without blanks (space, tab, CR, LF, FF, VT) at either end.
inline std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace korvanex
