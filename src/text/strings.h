// Small text helpers shared by every layer: ASCII case changes and trimming. Look here before
// writing another.
//
// `upper`, `lower` and `trim` work on bytes, so UTF-8 text passes through unchanged apart from
// ASCII letters and blanks. They never consult the C locale: std::toupper in a single-byte locale
// would change bytes inside UTF-8 sequences, and the result must be the same on every machine
// (settings keys, kind names and encoding names are compared with them).
//
// Blank, for byte strings, is what C's isspace() means in the "C" locale: space, tab, CR, LF, FF
// and VT. `trim_white_space` is for text that is already decoded (a remote command's output) and
// also drops the other Unicode white space (no-break space, ideographic space, line separator...).
#pragma once

#include <string>
#include <string_view>

namespace korvanex {

[[nodiscard]] constexpr bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

[[nodiscard]] constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

[[nodiscard]] inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The text without blanks at either end, as a view into `s` (mind its lifetime).
[[nodiscard]] constexpr std::string_view trim_view(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The text without blanks at either end.
[[nodiscard]] inline std::string trim(std::string_view s) { return std::string(trim_view(s)); }

// Unicode White_Space plus the information separators U+001C..U+001F (which Python's str.strip
// drops too, and which boards' tools never print on purpose).
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decoded text without white space at either end.
[[nodiscard]] inline std::u32string trim_white_space(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return std::u32string(s);
}

}  // namespace korvanex
