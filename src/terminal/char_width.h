// Cell width of a Unicode code point, shared by the screen buffer and the painter.
//
//   0  U+0000, and the marks and format characters (General Category Mn, Me, Cf) that
//      attach to the character before them instead of taking a cell;
//   2  East Asian Width W or F;
//   1  everything else (ambiguous width, DEL and the C1 controls included).
//
// The table behind it is generated from ICU's Unicode data when the project is built, so the
// library itself needs nothing but the standard library at run time.
#pragma once

#include <cstdint>

namespace korvanex {

namespace width_detail {
extern const std::uint8_t stage1[0x1100];
extern const std::uint8_t stage2[];
extern const std::uint8_t bmp[0x10000];  // U+0000-U+FFFF, a byte a point; controls read 3
}  // namespace width_detail

// Width of one code point: 0, 1 or 2. Values beyond U+10FFFF count as 1.
inline int char_width(char32_t ch) {
  if (ch < 0xA0) return ch != 0;  // ASCII and the controls (which read 3 in bmp)
  // Text is almost always in the first plane: one load instead of two that depend on each other.
  if (ch < 0x10000) return width_detail::bmp[ch];
  if (ch > 0x10FFFF) return 1;
  return width_detail::stage2[(width_detail::stage1[ch >> 8] << 8) | (ch & 0xFF)];
}

// The design's name for the same function.
inline int _char_width(char32_t ch) { return char_width(ch); }

}  // namespace korvanex
