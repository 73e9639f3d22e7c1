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
  // A click marks nothing.
  s.start({3, 5});
  EXPECT_FALSE(s.contains(3, 4));
  EXPECT_FALSE(s.contains(3, 5));
  EXPECT_FALSE(s.has_selection());
  // Dragging upwards: the bounds come out ordered.
  EXPECT_TRUE(s.drag_to({1, 7}, 80));
  EXPECT_FALSE(s.drag_to({1, 7}, 80)) << "the same boundary changes nothing";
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

namespace korvanex {
namespace {

TEST(Selection, DragsCoverTheCellsBetweenBoundaries) {
  const int cols = 10;
  const struct {
    const char* name;
    CellPos from, to;
    std::optional<CellRange> cells;
  } cases[] = {
      {"a click", {2, 4}, {2, 4}, std::nullopt},
      {"across one half cell", {2, 4}, {2, 5}, CellRange{{2, 4}, {2, 4}}},
      {"leftwards", {2, 7}, {2, 3}, CellRange{{2, 3}, {2, 6}}},
      {"down to the next row", {2, 8}, {3, 2}, CellRange{{2, 8}, {3, 1}}},
      {"up from the start of a row", {3, 0}, {1, 9}, CellRange{{1, 9}, {2, 9}}},
      {"to the right edge", {2, 0}, {2, 10}, CellRange{{2, 0}, {2, 9}}},
      {"right edge to the next row's left edge", {2, 10}, {3, 0}, std::nullopt},
      {"right edge to the start of a later row", {2, 10}, {4, 0}, CellRange{{3, 0}, {3, 9}}},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_cells(c.from, c.to, cols), c.cells) << c.name;
}

TEST(Selection, SnapshotSeesChangedTextUnderTheSelection) {
  TerminalBuffer t(20, 4, 3);
  t.feed(U"one\r\ntwo\r\nthree");
  SelectionSnapshot snap;
  snap.take(t, {{1, 0}, {1, 2}});  // "two"
  EXPECT_FALSE(snap.changed(t));
  t.feed(U" more");  // the row below
  EXPECT_FALSE(snap.changed(t)) << "output on another row";
  // Lines entering a scrollback with room keep their view lines.
  t.feed(U"\r\nfour\r\nfive");
  EXPECT_FALSE(snap.changed(t)) << "scrolled into the scrollback";
  t.feed(U"\x1b[1;1H");  // the cursor moves, nothing is written
  EXPECT_FALSE(snap.changed(t));

  const struct {
    const char* name;
    std::u32string output;
  } changes[] = {
      {"text written over it", U"\x1b[1;1HTWO"},
      {"a screen switch", U"\x1b[?1049h"},
      {"the scrollback full: lines drop off the top", U"\r\n\r\n"},
      {"the scrollback cleared", U"\x1b[3J"},
  };
  for (const auto& c : changes) {
    // Two lines in a scrollback of three; "two" is the top screen row, view line 2.
    TerminalBuffer u(20, 4, 3);
    u.feed(U"zero\r\none\r\ntwo\r\nthree\r\nfour\r\n");
    ASSERT_EQ(u.scrollback_size(), 2);
    SelectionSnapshot s;
    s.take(u, {{2, 0}, {2, 2}});
    u.feed(c.output);
    EXPECT_TRUE(s.changed(u)) << c.name;
  }
  // Resizing keeps the text unless it cuts some off.
  TerminalBuffer r(20, 4, 3);
  r.feed(U"one\r\ntwo      x");
  snap.take(r, {{1, 0}, {1, 2}});
  r.resize(30, 6);
  EXPECT_FALSE(snap.changed(r)) << "wider and taller";
  r.resize(12, 6);
  EXPECT_FALSE(snap.changed(r)) << "narrower, only blanks cut";
  r.resize(8, 6);
  EXPECT_TRUE(snap.changed(r)) << "narrower, text cut off";
}

}  // namespace
}  // namespace korvanex
