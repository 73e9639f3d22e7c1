// Cell widths.
#include <gtest/gtest.h>

#include "terminal/char_width.h"

namespace korvanex {
namespace {

TEST(CharWidth, UnicodeRules) {
  const std::pair<char32_t, int> cases[] = {
      {0x0000, 0}, {U'a', 1}, {0x007F, 1}, {0x0085, 1}, {0x009B, 1},
      {0x0301, 0},  // combining acute: Mn
      {0x20DD, 0},  // enclosing circle: Me
      {0x200B, 0}, {0x200D, 0}, {0x00AD, 0},  // format characters
      {0x4E2D, 2}, {0xFF21, 2}, {0x3000, 2}, {0xAC00, 2},  // CJK, fullwidth, Hangul
      {0x1F600, 2},  // emoji with East Asian Width W
      {0x00E9, 1}, {0x2500, 1}, {0x00A1, 1},  // ambiguous counts as 1
      {0x1FAE8, 2},  // Unicode 15 addition (shaking face)
      {0x110000, 1},
  };
  for (auto [ch, w] : cases) EXPECT_EQ(_char_width(ch), w) << std::hex << static_cast<unsigned>(ch);
}

TEST(CharWidth, FirstPlaneTableAgreesWithTheFullTable) {
  // The first plane is looked up in a table of its own; both come from one source.
  // That table marks the controls with 3 (where the text writer stops).
  using namespace width_detail;
  for (char32_t ch = 0; ch < 0x10000; ++ch) {
    const int full = stage2[(stage1[ch >> 8] << 8) | (ch & 0xFF)];
    const int first_plane = bmp[ch];
    const bool control = ch < 0x20 || (ch >= 0x7F && ch < 0xA0);
    ASSERT_EQ(first_plane, control ? 3 : full) << std::hex << static_cast<unsigned>(ch);
    ASSERT_EQ(char_width(ch), full) << std::hex << static_cast<unsigned>(ch);
  }
}

}  // namespace
}  // namespace korvanex
