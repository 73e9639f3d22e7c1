// Find in the scrollback over real buffer contents.
#include "terminal/search.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanex {
namespace {

TEST(Search, MatchesInRow) {
  TerminalBuffer t(30, 3, 10);
  t.feed(U"Error error ERROR\r\n\u4e2d\u6587err\u4e2d");
  auto all = find_in_line(t, 0, U"error", false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], (SearchMatch{0, 6, 10}));
  auto exact = find_in_line(t, 0, U"error", true);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].first_col, 6);
  // Columns count cells: after two wide characters "err" starts in cell 4; a match that ends on
  // a wide character covers both its halves.
  EXPECT_EQ(find_in_line(t, 1, U"err", true), (std::vector<SearchMatch>{{1, 4, 6}}));
  EXPECT_EQ(find_in_line(t, 1, U"r\u4e2d", true), (std::vector<SearchMatch>{{1, 6, 8}}));
  EXPECT_TRUE(find_in_line(t, 0, U"", false).empty());
  EXPECT_TRUE(find_in_line(t, 7, U"e", false).empty());
}

TEST(Search, CaseFolding) {
  EXPECT_EQ(fold_case(U'Q'), U'q');
  EXPECT_EQ(fold_case(U'\u00c9'), U'\u00e9');
  EXPECT_EQ(fold_case(U'\u00d7'), U'\u00d7');  // the multiplication sign has no case
  EXPECT_EQ(fold_case(U'\u0416'), U'\u0436');
  EXPECT_EQ(fold_case(U'\u0401'), U'\u0451');
  EXPECT_EQ(fold_case(U'\u03a3'), U'\u03c3');
}

TEST(Search, NextAndPreviousWrapAround) {
  TerminalBuffer t(20, 4, 8000);
  for (int i = 0; i < 8100; ++i) {
    std::u32string line = U"line " + std::u32string(1, U'0' + i % 10);
    if (i == 1000 || i == 5900) line += U" needle";
    t.feed(line + U"\r\n");
  }
  const int total = t.total_lines();
  ASSERT_EQ(t.scrollback_size(), 8000);
  // From the bottom upwards: the newest match first, then the older one, then around again.
  auto m = find_next(t, U"NEEDLE", false, std::nullopt, false);
  ASSERT_TRUE(m);
  const int newer = m->line;
  EXPECT_EQ(m->first_col, 7);
  m = find_next(t, U"NEEDLE", false, CellPos{m->line, m->first_col}, false);
  ASSERT_TRUE(m);
  const int older = m->line;
  EXPECT_LT(older, newer);
  EXPECT_EQ(newer - older, 4900);
  m = find_next(t, U"needle", false, CellPos{m->line, m->first_col}, false);
  EXPECT_EQ(m->line, newer);
  // Forwards from the top, and from the newer match around to the older one.
  EXPECT_EQ(find_next(t, U"needle", true, std::nullopt, true)->line, older);
  EXPECT_EQ(find_next(t, U"needle", true, CellPos{newer, 7}, true)->line, older);
  // With match case the text is not found; an empty text finds nothing.
  EXPECT_FALSE(find_next(t, U"NEEDLE", true, std::nullopt, true));
  EXPECT_FALSE(find_next(t, U"", false, std::nullopt, true));
  EXPECT_LT(newer, total);
}

TEST(Search, OnlyMatchComesBackToItself) {
  TerminalBuffer t(20, 3, 10);
  t.feed(U"a x b x\r\nzz");
  auto first = find_next(t, U"x", true, CellPos{0, 2}, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first_col, 6);
  auto again = find_next(t, U"x", true, CellPos{0, 6}, true);
  EXPECT_EQ(again->first_col, 2);
  auto only = find_next(t, U"zz", true, CellPos{1, 0}, true);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->line, 1);
  EXPECT_EQ(find_next(t, U"zz", true, CellPos{1, 0}, false)->line, 1);
}

}  // namespace
}  // namespace korvanex
