// Scrollback, alternate-screen and resize rules, and the bounds on host-supplied counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_support.h"

namespace korvanex::test {
namespace {

std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST(Scrollback, LinesLeaveTheTopOfTheWholeScreen) {
  Term t(20, 4, 100);
  t.feed(numbered_lines(0, 10));
  // Ten lines plus the empty cursor row make 11 rows; four stay on the screen, so 11 - 4 = 7 have
  // scrolled off.
  EXPECT_EQ(t.buf.scrollback_size(), 7);
  EXPECT_EQ(t.buf.total_lines(), 11);
  EXPECT_EQ(line_text(t.buf.get_line(0)), "line 0");
  EXPECT_EQ(line_text(t.buf.get_line(6)), "line 6");
  EXPECT_EQ(line_text(t.buf.get_line(7)), "line 7");  // first screen row
  EXPECT_EQ(line_text(t.buf.get_line(10)), "");       // cursor row
  EXPECT_EQ(t.buf.scrolled_lines(), 7u);
}

TEST(Scrollback, FullScrollbackDropsOldestLine) {
  Term t(20, 4, 50);
  t.feed(numbered_lines(0, 200));
  EXPECT_EQ(t.buf.scrollback_size(), 50);
  EXPECT_EQ(t.buf.total_lines(), 54);
  EXPECT_EQ(line_text(t.buf.get_line(0)), "line 147");
  EXPECT_EQ(line_text(t.buf.get_line(49)), "line 196");
  EXPECT_EQ(line_text(t.buf.get_line(50)), "line 197");
  t.feed("x\r\n");
  EXPECT_EQ(t.buf.total_lines(), 54);
  EXPECT_EQ(line_text(t.buf.get_line(0)), "line 148");
}

TEST(Scrollback, PartialRegionAndAlternateScreenKeepNothing) {
  Term t(20, 4, 50);
  // Setting the region homes the cursor, so the move to its bottom row has to come second. Lines
  // leaving a region that starts below the top row are discarded.
  t.feed(E "[2;4r" E "[4;1H" + numbered_lines(0, 10));
  EXPECT_EQ(t.buf.scrollback_size(), 0);
  // The region is reset first so that the alternate screen alone is what keeps lines out of the
  // scrollback here. With nothing stored, index 0 is the first screen row.
  t.feed(E "[r" E "[?1049h" + numbered_lines(0, 10));
  EXPECT_EQ(t.buf.scrollback_size(), 0);
  EXPECT_EQ(t.buf.total_lines(), 4);
  EXPECT_EQ(line_text(t.buf.get_line(0)), "line 7");
}

TEST(Scrollback, ZeroScrollbackStillScrolls) {
  Term t(20, 3, 0);
  t.feed(numbered_lines(0, 5));
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"line 3", "line 4"}));
  EXPECT_EQ(t.buf.total_lines(), 3);
}

TEST(Scrollback, Ed3ClearsItOnTheMainScreen) {
  Term t(20, 4, 50);
  t.feed(numbered_lines(0, 10) + "tail" E "[3J");
  EXPECT_EQ(t.buf.scrollback_size(), 0);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"line 7", "line 8", "line 9", "tail"}));
}

TEST(Scrollback, WrappedLinesKeepTheirFlag) {
  Term t(10, 2, 10);
  t.feed("0123456789abc\r\n\r\n\r\n");
  ASSERT_GE(t.buf.scrollback_size(), 2);
  // Thirteen characters on ten columns fill row 0 and put "abc" on row 1. The flag sits on the row
  // that continues, not on its continuation.
  EXPECT_TRUE(t.buf.get_line(0).wrapped());
  EXPECT_FALSE(t.buf.get_line(1).wrapped());
}

// Host counts cost no more than the screen and scrollback sizes.
TEST(Bounds, HugeScrollFillsScrollbackWithScreenThenBlankLines) {
  Term t(20, 4, 8000);
  t.feed("a\r\nb\r\nc\r\nd");
  const auto start = std::chrono::steady_clock::now();
  t.feed(E "[1000000S");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(t.buf.scrollback_size(), 8000);
  EXPECT_TRUE(t.rows().empty());
  // The four written rows go in first and are then pushed out by blank ones, since the count far
  // exceeds the 8000 lines kept.
  for (int i = 0; i < 8000; ++i) ASSERT_EQ(line_text(t.buf.get_line(i)), "") << i;

  Term small(20, 4, 6);
  small.feed("a\r\nb\r\nc\r\nd" E "[6S");
  // Six steps push a, b, c, d and two blank lines.
  EXPECT_EQ(line_text(small.buf.get_line(0)), "a");
  EXPECT_EQ(line_text(small.buf.get_line(3)), "d");
  EXPECT_EQ(line_text(small.buf.get_line(4)), "");
  EXPECT_EQ(small.buf.scrollback_size(), 6);
}

TEST(Bounds, HugeCountsFinishAtOnce) {
  Term t(120, 32, 8000);
  const auto start = std::chrono::steady_clock::now();
  // The longest count does not fit in 64 bits, so this also covers overflow while the parameter is
  // being read, not just large loops.
  for (const char* seq : {E "[9999999T", E "[9999999L", E "[9999999M", E "[9999999@", E "[9999999P",
                          E "[9999999X", E "[9999999I", E "[9999999Z", E "[9999999b", E "x" E "[99999999999999999999b",
                          E "[9999999;9999999H", E "[9999999S"})
    t.feed(seq);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 5000);
  // Wherever these sequences leave the cursor, it must still be a valid column and row of the
  // grid.
  EXPECT_LT(t.buf.cx(), 120);
  EXPECT_LT(t.buf.cy(), 32);
}

TEST(Bounds, ManyParametersAndLongStrings) {
  Term t;
  std::string many = E "[";
  for (int i = 0; i < 10000; ++i) many += "1;";
  many += "31mX";
  t.feed(many);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"X"}));
  // A 1 MiB device control string must print nothing, and its terminator must return the parser to
  // normal text, so Y lands right after X.
  t.feed(E "P" + std::string(1 << 20, 'z') + E "\\" + "Y");
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"XY"}));
}

// Every line's table of 24-bit colour styles stays within its bound.
void expect_style_tables_bounded(const TerminalBuffer& buf) {
  for (int i = 0; i < buf.total_lines(); ++i) {
    const Line& l = buf.get_line(i);
    // An 80-column row may hold at most 2 * 80 + 32 = 192 entries. ASSERT_LE returns from this
    // helper alone, so the calling test carries on after a failure.
    ASSERT_LE(l.style_table_size(), 2u * static_cast<std::size_t>(l.size()) + 32) << "line " << i;
  }
}

// The colour rgb(i) selects, as style_text() writes it.
std::string hex_colour(int i) {
  // Eight bytes hold '#', six hex digits and the terminating zero. The low byte of i is red: 1000
  // is 0x3e8, which gives "#e80300".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", i & 255, (i >> 8) & 255, (i >> 16) & 255);
  return buf;
}

// Must split i into bytes the same way as hex_colour(). Values below 2^24 give distinct colours,
// so a counter produces a new style at every step.
std::string rgb(int i) {
  return E "[38;2;" + std::to_string(i & 255) + ";" + std::to_string((i >> 8) & 255) + ";" +
         std::to_string((i >> 16) & 255) + "m";
}

TEST(Bounds, StylesSurviveColourChurnElsewhere) {
  // Row 0 keeps its styles while a scroll region below it churns through many thousands of
  // colours.
  Term t(40, 10, 0);
  // K and L share the foreground and L adds a background, giving row 0 two styles. The region then
  // starts at row 2, and the cursor moves to its bottom last because setting the region homes it.
  t.feed(E "[38;2;171;205;239mK" E "[48;5;42mL" E "[m" E "[2;10r" E "[10;1H");
  std::string s;
  for (int i = 0; i < 60000; ++i) {
    s += rgb(i) + "#";
    if (i % 40 == 39) s += "\r\n";
  }
  t.feed(s);
  EXPECT_EQ(t.style_at(0, 0), "fg=#abcdef");
  EXPECT_EQ(t.style_at(1, 0), "fg=#abcdef bg=42");
  expect_style_tables_bounded(t.buf);
}

TEST(Bounds, StyleTablesStayBoundedWhateverIsWritten) {
  // Every character in a new truecolor colour: lines scrolling into the scrollback, and one
  // row written over and over again (a progress line, an animation).
  struct Case {
    const char* name;
    const char* line_end;
  };
  for (const Case& c : {Case{"scrolling", "\r\n"}, Case{"one row rewritten", "\r"}}) {
    SCOPED_TRACE(c.name);
    Term t(80, 24, 100);
    std::string s;
    // 199990 is 2499 full rows of 80 and 70 characters more. A full last row would end with the
    // cursor at column 0, and the checks at cx - 1 and cx - 2 below would have no cells to read.
    for (int i = 0; i < 199990; ++i) {  // the last row ends part-way
      s += rgb(i) + "x";
      if (i % 80 == 79) s += c.line_end;
      // Text is fed in pieces to keep the string small. The test runs after a whole colour,
      // character and line end, so no escape sequence is split.
      if (s.size() > 60000) {
        t.feed(s);
        s.clear();
      }
    }
    t.feed(s);
    expect_style_tables_bounded(t.buf);
    // The styles still resolve to what was written last.
    t.feed(E "[38;2;1;2;3mQ");
    EXPECT_EQ(t.style_at(t.buf.cx() - 1, t.buf.cy()), "fg=#010203");
    EXPECT_EQ(t.style_at(t.buf.cx() - 2, t.buf.cy()), "fg=" + hex_colour(199989));
  }
}

TEST(Bounds, CompactingARowKeepsEveryLiveStyle) {
  // Colours written right to left, so cells and table entries are in opposite orders, then
  // one cell rewritten until the row's table is compacted several times.
  Term t(20, 4, 0);
  std::string s;
  // Column 0 is left for the rewriting loop. These colours start at 1000 and that loop's stop at
  // 500, so no two live cells can share a style by accident.
  for (int x = 19; x >= 1; --x) s += E "[1;" + std::to_string(x + 1) + "H" + rgb(x * 1000) + "o";
  // 500 new styles against a bound of 72 entries force the table to drop dead ones while the 19
  // other cells still refer to theirs.
  for (int i = 0; i < 500; ++i) s += E "[1;1H" + rgb(i + 1) + "*";
  t.feed(s);
  EXPECT_EQ(t.style_at(0, 0), "fg=" + hex_colour(500));
  for (int x = 1; x < 20; ++x) EXPECT_EQ(t.style_at(x, 0), "fg=" + hex_colour(x * 1000)) << "column " << x;
  EXPECT_LE(t.buf.screen_line(0).style_table_size(), 2u * 20 + 32);
}

TEST(AlternateScreen, MainScreenAndScrollbackUntouched) {
  Term t(20, 4, 50);
  t.feed(numbered_lines(0, 6) + "prompt" E "[?1049h" E "[2J" "full screen" E "[?1049l");
  // Six lines and the prompt are seven rows, so three had scrolled off before the switch. Leaving
  // the alternate screen also brings the cursor back to just after "prompt".
  EXPECT_EQ(t.buf.scrollback_size(), 3);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"line 3", "line 4", "line 5", "prompt"}));
  EXPECT_EQ(t.buf.cx(), 6);
  EXPECT_EQ(t.buf.cy(), 3);
}

TEST(AlternateScreen, EnterTwiceDoesNotClearAgain) {
  Term t;
  // A second enter that cleared the screen would lose "keep". The second leave below must likewise
  // stay on the main screen.
  t.feed(E "[?1049hkeep" E "[?1049h");
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"keep"}));
  t.feed(E "[?1049l" E "[?1049l");
  EXPECT_FALSE(t.buf.is_alternate());
}

TEST(AlternateScreen, Mode1049RestoresAttributes) {
  Term t;
  // Entering saves the pen along with the cursor, so X comes out bold green (2) and not in the
  // magenta (5) chosen on the alternate screen.
  t.feed(E "[1;32m" E "[?1049h" E "[0;35m" E "[?1049lX");
  EXPECT_EQ(t.style_at(0, 0), "fg=2 bold");
}

TEST(Resize, ShrinkingDropsBottomRowsAndClampsCursor) {
  Term t(120, 32, 100);
  // Positions in sequences are 1-based: "row20" is on row 20 counted from 0, the first row cut
  // when 20 rows remain.
  t.feed(E "[1;1Htop" E "[21;1Hrow20" E "[32;1Hlast");
  t.buf.resize(120, 20);
  EXPECT_EQ(t.buf.rows(), 20);
  EXPECT_EQ(t.buf.cy(), 19);
  EXPECT_EQ(line_text(t.buf.screen_line(0)), "top");
  EXPECT_EQ(line_text(t.buf.screen_line(19)), "");
  EXPECT_EQ(t.buf.scrollback_size(), 0) << "rows are never pushed into the scrollback";
  t.buf.resize(120, 32);
  EXPECT_EQ(line_text(t.buf.screen_line(31)), "");
  EXPECT_EQ(t.buf.scroll_bottom(), 31);
}

TEST(Resize, NarrowingCutsEveryLine) {
  Term t(120, 4, 100);
  std::string wide(119, 'a');
  // 119 letters and one more fill the 120 columns exactly. The line ends that follow push both
  // long rows into the scrollback, so the cut is tested on stored lines.
  t.feed(wide + "b\r\n" + wide + "c\r\n\r\n\r\n\r\n");
  ASSERT_GE(t.buf.scrollback_size(), 1);
  t.buf.resize(80, 4);
  for (int i = 0; i < t.buf.total_lines(); ++i) ASSERT_EQ(t.buf.get_line(i).size(), 80);
  EXPECT_EQ(line_text(t.buf.get_line(0)), std::string(80, 'a'));
  t.buf.resize(120, 4);
  for (int i = 0; i < t.buf.total_lines(); ++i) ASSERT_EQ(t.buf.get_line(i).size(), 120);
  EXPECT_EQ(line_text(t.buf.get_line(0)), std::string(80, 'a')) << "cut text does not come back";
}

TEST(Resize, SavedCursorIsClampedOnRestore) {
  Term t(120, 32, 100);
  // The saved position is column 100, row 30 counted from 0. It lies outside the 80x24 screen by
  // the time it is restored, so it is clamped to 79, 23.
  t.feed(E "[31;101H" E "7");
  t.buf.resize(80, 24);
  t.feed(E "8");
  EXPECT_EQ(t.buf.cx(), 79);
  EXPECT_EQ(t.buf.cy(), 23);
}

TEST(Resize, CutWideCharacterBecomesBlankAndPendingWrapClears) {
  Term t(10, 3, 10);
  // Eight digits and a two-cell character fill the ten columns, which leaves a wrap pending. Nine
  // columns then keep just the left half, at index 8.
  t.feed("12345678中");
  EXPECT_TRUE(t.buf.wrap_pending());
  t.buf.resize(9, 3);
  EXPECT_FALSE(t.buf.wrap_pending());
  EXPECT_EQ(line_text(t.buf.screen_line(0)), "12345678");
  EXPECT_FALSE(t.buf.screen_line(0)[8].is_wide());
}

TEST(Resize, TabStopsExtendWithTheWidth) {
  Term t(10, 3, 10);
  t.buf.resize(30, 3);
  // The tabs stop at 8, 16 and 24, the last two beyond the original width of 10. X is written at
  // 24 and the cursor ends at 25.
  t.feed("\t\t\tX");
  EXPECT_EQ(t.buf.cx(), 25);
}

TEST(Resize, MinimumSizeAndSameSize) {
  TerminalBuffer t(0, -5, -1);
  EXPECT_EQ(t.cols(), 2);
  EXPECT_EQ(t.rows(), 2);
  EXPECT_EQ(t.max_scrollback(), 0);
  t.feed(U"\x1b[2;2r");  // a region on a 2-row screen
  t.resize(1, 1);
  EXPECT_EQ(t.cols(), 2);
  EXPECT_EQ(t.scroll_bottom(), 1);
}

TEST(Resize, AfterRingHasTurned) {
  // Screens are rings: a resize after many scrolls keeps the rows in order.
  Term t(10, 4, 5);
  t.feed(numbered_lines(0, 13) + "end");
  t.buf.resize(12, 5);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"line 10", "line 11", "line 12", "end"}));
  EXPECT_EQ(line_text(t.buf.get_line(0)), "line 5");
}

}  // namespace
}  // namespace korvanex::test
