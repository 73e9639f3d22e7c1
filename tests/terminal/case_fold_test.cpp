// Simple case folding beyond the scripts a hand-written rule would cover.
#include <gtest/gtest.h>

#include "terminal/case_fold.h"
#include "terminal/search.h"

namespace korvanex {
namespace {

TEST(CaseFold, SimpleFoldingOfEveryScript) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'}, {U'z', U'z'}, {U'@', U'@'}, {U'[', U'['},
      {0x00C9, 0x00E9}, {0x00D7, 0x00D7}, {0x00DF, 0x00DF},  // É; × has no case; ß stays (no simple folding)
      {0x00B5, 0x03BC},                                      // micro sign to Greek mu
      {0x0100, 0x0101}, {0x0101, 0x0101}, {0x0102, 0x0103},  // Latin Extended-A alternates
      {0x0178, 0x00FF},                                      // Ÿ, far from its small letter
      {0x0531, 0x0561}, {0x0556, 0x0586},                    // Armenian, first and last capital
      {0xFF21, 0xFF41}, {0xFF3A, 0xFF5A}, {0xFF3B, 0xFF3B},  // fullwidth A, Z and the bracket after
      {0x03A3, 0x03C3}, {0x03C2, 0x03C3},                    // Σ and final ς fold to σ
      {0x0416, 0x0436}, {0x0401, 0x0451},                    // Cyrillic
      {0x10A0, 0x2D00},                                      // Georgian
      {0x1E9E, 0x00DF},                                      // capital sharp s
      {0x212A, U'k'},                                        // Kelvin sign
      {0x24B6, 0x24D0},                                      // circled A
      {0x10400, 0x10428},                                    // Deseret, beyond the first plane
      {0x1E900, 0x1E922},                                    // Adlam
      {0x4E2D, 0x4E2D}, {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(static_cast<std::uint32_t>(simple_case_fold(in)), static_cast<std::uint32_t>(out))
        << std::hex << "U+" << static_cast<std::uint32_t>(in);
}

TEST(CaseFold, FindIgnoresCaseInEveryScript) {
  TerminalBuffer t(40, 2, 0);
  t.feed(U"x \u0100 \u0531 \uFF21 \U00010400");
  const auto found = find_in_line(t, 0, U"\u0101 \u0561 \uFF41 \U00010428", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first_col, 2);
  EXPECT_TRUE(find_in_line(t, 0, U"\u0101", true).empty()) << "with match case, Ā is not ā";
}

}  // namespace
}  // namespace korvanex
