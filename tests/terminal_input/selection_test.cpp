// Selection membership, word and line bounds, and copy text over real buffer contents.
#include "terminal/selection.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

std::u32string text(const TerminalBuffer& t, CellPos a, CellPos b) {
  return selection_text(t, a, b);
}

TEST(Selection, MembershipAndOrder) {
  Selection s;
  EXPECT_FALSE(s.bounds());
  EXPECT_FALSE(s.contains(0, 0));
  // A click marks one cell without making a selection to copy.
  s.start({3, 4});
  EXPECT_TRUE(s.contains(3, 4));
  EXPECT_FALSE(s.has_selection());
  // Dragging upwards: the bounds come out ordered.
  s.focus = CellPos{1, 7};
  EXPECT_TRUE(s.has_selection());
  ASSERT_TRUE(s.bounds());
  EXPECT_EQ(s.bounds()->first, (CellPos{1, 7}));
  EXPECT_EQ(s.bounds()->second, (CellPos{3, 4}));
  const struct {
    int line, col;
    bool in;
  } cases[] = {{0, 50, false}, {1, 6, false}, {1, 7, true},  {1, 99, true}, {2, 0, true},
               {3, 0, true},   {3, 4, true},  {3, 5, false}, {4, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(s.contains(c.line, c.col), c.in) << c.line << "," << c.col;
  EXPECT_TRUE(s.clear());
  EXPECT_FALSE(s.clear());
  EXPECT_FALSE(s.selecting);
}

TEST(Selection, WordBounds) {
  TerminalBuffer t(40, 4, 10);
  t.feed(U"drwxr-x 2 root /var/log end\r\n\u4e2d\u6587 x");
  auto w = word_bounds(t, 0, 18);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->first, (CellPos{0, 15}));
  EXPECT_EQ(w->second, (CellPos{0, 22}));
  EXPECT_EQ(word_bounds(t, 0, 15), w);
  EXPECT_EQ(word_bounds(t, 0, 22), w);
  EXPECT_FALSE(word_bounds(t, 0, 14));   // a blank
  EXPECT_FALSE(word_bounds(t, 0, 39));   // empty cells past the text
  EXPECT_FALSE(word_bounds(t, 9, 0));    // no such line
  // Punctuation belongs to the word.
  EXPECT_EQ(word_bounds(t, 0, 3)->first, (CellPos{0, 0}));
  EXPECT_EQ(word_bounds(t, 0, 3)->second, (CellPos{0, 6}));
  // Each two-cell character is a word of its own, both halves included.
  EXPECT_EQ(word_bounds(t, 1, 0)->second, (CellPos{1, 1}));
  EXPECT_EQ(word_bounds(t, 1, 2)->first, (CellPos{1, 2}));
  EXPECT_EQ(word_bounds(t, 1, 2)->second, (CellPos{1, 3}));
  // A column past the row is clamped to its last cell.
  EXPECT_FALSE(word_bounds(t, 0, 500));
}

TEST(Selection, LineBoundsFollowAutoWrap) {
  TerminalBuffer t(10, 6, 10);
  t.feed(U"first\r\n0123456789abcdefghijKLM\r\nlast");
  // Rows: 0 "first", 1-3 one wrapped line, 4 "last".
  EXPECT_EQ(line_bounds(t, 0), (CellRange{{0, 0}, {0, 9}}));
  for (int row : {1, 2, 3}) EXPECT_EQ(line_bounds(t, row), (CellRange{{1, 0}, {3, 9}})) << row;
  EXPECT_EQ(line_bounds(t, 4), (CellRange{{4, 0}, {4, 9}}));
}

TEST(Selection, CopyText) {
  TerminalBuffer t(12, 6, 10);
  t.feed(U"alpha  one  \r\nbeta two\r\ngamma\r\n\r\n\u4e2dx e\u0301!");
  struct Case {
    CellPos a, b;
    std::u32string out;
  };
  const Case cases[] = {
      // From column 5 of the first row to column 2 of the third: each row without trailing
      // blanks, joined by LF.
      {{0, 5}, {2, 2}, U"  one\nbeta two\ngam"},
      {{1, 0}, {1, 3}, U"beta"},
      // Blank rows alone copy nothing; trailing blank rows leave no LF behind.
      {{3, 0}, {3, 11}, U""},
      {{2, 0}, {3, 11}, U"gamma"},
      // A wide character once (both halves selected or only its right half); combining marks
      // after their base character.
      {{4, 0}, {4, 11}, U"\u4e2dx e\u0301!"},
      {{4, 1}, {4, 2}, U"x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(t, c.a, c.b), c.out) << c.a.line << "," << c.a.col << "-" << c.b.line << ","
                                       << c.b.col;
  }
}

TEST(Selection, CopyJoinsRowsContinuedByAutoWrap) {
  TerminalBuffer t(10, 6, 10);
  // A command longer than a row, with a blank exactly at a wrap point, then a short line.
  t.feed(U"$ echo aa bb cc dd ee\r\nok");
  ASSERT_TRUE(t.get_line(0).wrapped());
  EXPECT_EQ(text(t, {0, 0}, {3, 9}), U"$ echo aa bb cc dd ee\nok");
  // Rows ended by a line feed stay separate lines even when they fill the row.
  TerminalBuffer u(5, 4, 10);
  u.feed(U"abcde\r\nfgh");
  EXPECT_EQ(text(u, {0, 0}, {1, 4}), U"abcde\nfgh");
}

}  // namespace
}  // namespace korvanex
