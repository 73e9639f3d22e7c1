// The compact scrollback: a line reads back exactly as it was on the screen, whatever it holds,
// and memory follows the text kept rather than the width of the rows.
#include <gtest/gtest.h>

#include <random>

#include "terminal/scrollback_store.h"
#include "test_support.h"

namespace korvanex::test {
namespace {

// Empty when the two lines hold the same cells, styles, marks and wrap flag; else where not.
std::string difference(const Line& got, const Line& want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  if (got.wrapped() != want.wrapped()) return "wrap flag";
  if (!got.marks_consistent()) return "marks inconsistent";
  for (int x = 0; x < want.size(); ++x) {
    if (got[x].bits() != want[x].bits()) return "cell " + std::to_string(x);
    if (!(got.cell_style(x) == want.cell_style(x))) return "style of cell " + std::to_string(x);
    if (got.combining(x) != want.combining(x)) return "marks of cell " + std::to_string(x);
  }
  return "";
}

TEST(ScrollbackStore, EveryKindOfRowReadsBackAsItWas) {
  const struct {
    const char* name;
    std::string output;  // written on the first row of a 12-column screen
  } cases[] = {
      {"an empty row", ""},
      {"ASCII", "ls -l /tmp"},
      {"ASCII up to the last column", "abcdefghijkl"},
      {"a row continued by a wrap", "abcdefghijklmn"},
      {"blanks inside the text", "a    b"},
      {"colour runs as ls prints them", "-rw " E "[01;34mdir" E "[0m x " E "[32mf" E "[0m"},
      {"one colour for the whole row", E "[31mall red text"},
      {"blanks in a background colour", E "[44m" E "[K" "ab"},
      {"24-bit colours", E "[38;2;255;128;0mor" E "[48;2;1;2;3mbg" E "[0m!"},
      {"24-bit colours rewritten many times",
       E "[38;2;1;1;1ma" E "[1G" E "[38;2;2;2;2ma" E "[1G" E "[38;2;3;3;3mab" E "[0m"},
      {"two-cell characters",
       "\xe4\xb8\xad\xe6\x96\x87 a \xef\xbc\xa1\xe3\x81\x82"},
      {"a two-cell character that did not fit in the last column", "abcdefghijk\xe4\xb8\xad"},
      {"combining marks", "e\xcc\x81 a\xcc\x88\xcc\x82 \xe4\xb8\xad\xcc\x81"},
      {"more marks than a cell keeps",
       "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87\xcc\x88\xcc\x89\xcc\x8a"},
      {"characters beyond the first plane", "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf0\xa0\x80\x80"},
      {"DEC line drawing", E "(0lqqk" E "(B"},
      {"bold, inverse and underline", E "[1;7;4mstyled" E "[0m"},
      {"a two-cell character overwritten by half", "\xe4\xb8\xad\xe6\x96\x87" E "[2Gx"},
      {"accented letters of one cell", "\xc3\xa9t\xc3\xa9 \xc3\x80"},
      {"two-cell characters and marks in colours",
       E "[31m\xe4\xb8\xad" E "[1;42me\xcc\x81\xcc\x82" E "[0m\xea\xb0\x80" E "[7m\xef\xbc\xa1"},
      {"two-cell characters in 24-bit colours",
       E "[38;2;9;8;7m\xe4\xb8\xad\xe6\x96\x87" E "[48;2;1;2;3m\xe3\x81\x82" E "[0mz"},
      {"a two-cell character with marks", "\xe4\xb8\xad\xcc\x81\xcc\x82\xe2\x80\x8d x"},
      {"a two-cell character split by an insertion", "\xe4\xb8\xad\xe6\x96\x87" E "[2G" E "[@"},
      {"24-bit foregrounds held in the id beside table entries",
       E "[38;2;1;2;3ma" E "[1;3;7;38;2;250;0;9mb" E "[9mc" E "[48;2;1;1;1md" E "[0;38;5;9me"},
      {"two-cell characters in 24-bit foregrounds held in the id",
       E "[38;2;255;255;255m\xe4\xb8\xad" E "[4m\xe6\x96\x87\xcc\x81" E "[9mz"},
  };
  for (const auto& c : cases) {
    Term t(12, 3, 0);
    t.feed(c.output);
    for (int y = 0; y < 2; ++y) {
      const Line& row = t.buf.screen_line(y);
      ScrollbackStore store(4);
      const int used = store.push(row);
      for (int x = used; x < row.size(); ++x)
        ASSERT_EQ(row[x], Cell()) << c.name << ": cell " << x << " past the used ones";
      Line back;
      store.expand(0, row.size(), back);
      EXPECT_EQ(difference(back, row), "") << c.name << ", row " << y;
    }
  }
}

// Lines of text, colours, wide characters and marks that only ever move down the screen, so a
// screen tall enough to keep them all shows what the scrollback of a short one must hold.
std::string streamed_lines(std::mt19937& rng, int lines) {
  static const char* const pieces[] = {
      "word ", "x", "\xc3\xa9", "\xe4\xb8\xad", "\xea\xb0\x80", "\xe3\x82\xab", "\xef\xbc\xa1",
      "\xf0\x9f\x98\x80", "\xcc\x81", "\xe2\x80\x8d", E "[1;34m", E "[0m", E "[38;5;200m",
      E "[38;2;10;200;30m", E "[7m", "\t", "   ",
  };
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int k = 0; k < n; ++k)
      s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    s += E "[0m\r\n";
  }
  return s;
}

TEST(ScrollbackStore, ScrolledLinesMatchAScreenThatKeptThem) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    const int cols = std::uniform_int_distribution<int>(4, 40)(rng);
    const std::string text = streamed_lines(rng, 60);
    Term tall(cols, 3200, 0);
    Term short_one(cols, 5, 4000, 16);  // compact lines, then 16 full ones
    tall.feed(text);
    short_one.feed(text);
    ASSERT_GT(short_one.buf.scrollback_size(), 0);
    for (int i = 0; i < short_one.buf.total_lines(); ++i) {
      ASSERT_EQ(difference(short_one.buf.get_line(i), tall.buf.get_line(i)), "")
          << "round " << round << ", " << cols << " columns, line " << i;
    }
  }
  // A scrollback longer than the buffer keeps in rows splits itself: its newest lines rows,
  // the others compact.
  const std::string text = streamed_lines(rng, TerminalBuffer::kRowsBeforeStore + 200);
  Term tall(120, 2 * (TerminalBuffer::kRowsBeforeStore + 200) + 5, 0);  // lines of 2 rows at most
  Term long_one(120, 5, TerminalBuffer::kFullScrollbackLines + 1);
  tall.feed(text);
  long_one.feed(text);
  ASSERT_GT(long_one.buf.scrollback_size(), TerminalBuffer::kRowsBeforeStore);
  for (int i = 0; i < long_one.buf.total_lines(); ++i)
    ASSERT_EQ(difference(long_one.buf.get_line(i), tall.buf.get_line(i)), "") << "line " << i;
}

// East Asian text across the whole width, mostly in one style: the lines are stored sixteen cells
// a step where the processor can, cell by cell where a step holds anything else (a style change,
// a right half without its left, a left half cut off by the margin or overwritten, a cell with
// marks, the last cells of a line). Every line must read back as the tall screen kept it.
TEST(ScrollbackStore, WideLinesOfEastAsianTextMatchAScreenThatKeptThem) {
  static const char* const pieces[] = {
      "\xe4\xb8\xad", "\xe6\x96\x87", "\xea\xb0\x80", "\xe3\x82\xab", "\xef\xbc\xa1",
      "\xf0\xa0\x80\x80",  // a two-cell character beyond the first plane
      "a", "x", " ", "e\xcc\x81", "\xe4\xb8\xad\xcc\x82", "\xc3\xa9",
      E "[31m", E "[0m",
      E "[3D", E "[2C",  // moves that make later text overwrite half of a two-cell character
  };
  std::mt19937 rng(20261216);
  for (int round = 0; round < 30; ++round) {
    const int cols = std::uniform_int_distribution<int>(100, 140)(rng);
    std::string text;
    for (int line = 0; line < 80; ++line) {
      const int n = std::uniform_int_distribution<int>(0, 200)(rng);
      for (int k = 0; k < n; ++k) {
        // Mostly ideographs, so that many steps of sixteen cells are all alike.
        const std::size_t which = std::uniform_int_distribution<int>(0, 9)(rng) < 7
                                      ? std::uniform_int_distribution<std::size_t>(0, 4)(rng)
                                      : std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng);
        text += pieces[which];
      }
      text += E "[0m\r\n";
    }
    Term tall(cols, 3200, 0);
    Term short_one(cols, 5, 4000, 16);  // compact lines, then 16 full ones
    tall.feed(text);
    short_one.feed(text);
    for (int i = 0; i < short_one.buf.total_lines(); ++i) {
      ASSERT_EQ(difference(short_one.buf.get_line(i), tall.buf.get_line(i)), "")
          << "round " << round << ", " << cols << " columns, line " << i;
    }
  }
}

// Lines of every form at the end of a block of the store, where a record whose text was read
// in place may have to move to a new block once its runs are known, and rows wider than the
// two-byte length of a text or runs record: all read back as the tall screen kept them.
TEST(ScrollbackStore, LinesAtBlockEndsAndVeryWideRowsReadBack) {
  std::mt19937 rng(20270103);
  auto listing = [&](int length) {  // about `length` cells of it
    std::string s = "-rw-r--r-- 1 dev dev 4096 Jan  3 ";
    for (int cells = static_cast<int>(s.size()); cells < length; cells += 5)
      s += (rng() % 3 ? E "[01;34mname" E "[0m " : E "[32mrun" E "[0m  ");
    return s;
  };
  const struct {
    int cols, lines, longest;
  } shapes[] = {{120, 3000, 118}, {17000, 40, 16900}};
  for (const auto& shape : shapes) {
    std::string text;
    for (int i = 0; i < shape.lines; ++i) {
      const int length = std::uniform_int_distribution<int>(0, shape.longest)(rng);
      switch (rng() % 4) {
        case 0:
          text += std::string(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26));
          break;
        case 1:
        case 2:  // long lines of many runs: the records that outgrow what their text took
          text += listing(std::max(length, shape.longest * 3 / 4));
          break;
        default:
          for (int k = 0; k < length / 2; ++k) text += (k % 5) ? "\xe4\xb8\xad" : "e\xcc\x81";
      }
      text += E "[0m\r\n";
    }
    Term tall(shape.cols, shape.lines + 2, 0);
    Term short_one(shape.cols, 2, shape.lines, 0);  // every line that leaves is compact
    tall.feed(text);
    short_one.feed(text);
    ASSERT_EQ(short_one.buf.total_lines(), tall.buf.total_lines() - 1);
    for (int i = 0; i < short_one.buf.total_lines(); ++i) {
      ASSERT_EQ(difference(short_one.buf.get_line(i), tall.buf.get_line(i)), "")
          << shape.cols << " columns, line " << i;
    }
  }
}

TEST(ScrollbackStore, ResizingCutsLinesAsTheScreenRowsAreCut) {
  // A narrower view cuts text for good, a two-cell character split by the cut goes, and a
  // wider view afterwards shows blanks: the same rules as for the screen's own rows.
  const std::string text = "0123456\xe4\xb8\xad" "abcdef\r\n" E "[31mred text here" E "[0m\r\n";
  Term kept(20, 8, 0);
  Term scrolled(20, 2, 100, 1);
  kept.feed(text);
  scrolled.feed(text + "\r\n\r\n\r\n");
  ASSERT_EQ(scrolled.buf.scrollback_size(), 4);
  for (int cols : {8, 30, 5, 12}) {
    kept.buf.resize(cols, 8);
    scrolled.buf.resize(cols, 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(difference(scrolled.buf.get_line(i), kept.buf.get_line(i)), "")
          << cols << " columns, line " << i;
  }
}

TEST(ScrollbackStore, AReferenceSurvivesLookingAtOtherLines) {
  Term t(20, 2, 100, 0);
  for (int i = 0; i < 50; ++i) t.feed("line " + std::to_string(i) + "\r\n");
  const Line& first = t.buf.get_line(3);
  for (int i = 4; i < 4 + TerminalBuffer::kExpandedLines - 1; ++i) (void)t.buf.get_line(i);
  EXPECT_EQ(line_text(first), "line 3");
}

TEST(ScrollbackStore, AHundredThousandLinesOfListingFitInLittleMemory) {
  // ls -lR --color at 120 columns: about 60 characters and three colour runs a line.
  TerminalBuffer t(120, 32, 100000);
  std::string chunk;
  for (int n = 0; n < 110000; ++n) {
    chunk += "-rw-r--r-- 1 dev dev " + std::to_string(10000 + n % 90000) + " Jan " +
             std::to_string(n % 28 + 1) + " 12:00 \x1b[01;34msome_file_" + std::to_string(n) +
             "\x1b[0m.txt\r\n";
    if (chunk.size() > 60000) {
      t.feed(decode_utf8(chunk));
      chunk.clear();
    }
  }
  t.feed(decode_utf8(chunk));
  ASSERT_EQ(t.scrollback_size(), 100000);
  EXPECT_LT(t.memory_bytes(), 64u << 20);
  EXPECT_EQ(line_text(t.get_line(0)).substr(0, 10), "-rw-r--r--");
  // The 10,000 newest lines are rows of cells; the others cost a small part of a row each.
  EXPECT_LT(t.memory_bytes(), 100000u * 120 * sizeof(Cell) / 4);
}

TEST(ScrollbackStore, EastAsianTextFitsInLittleMemory) {
  // Lines of ideographs, Hangul and kana with accented Latin words and a colour run: they
  // are kept as their characters, not as rows of cells.
  TerminalBuffer t(120, 32, 40000);
  std::string chunk;
  for (int n = 0; n < 42000; ++n) {
    for (int k = 0; k < 12; ++k) {
      korvanex::append_utf8(chunk, 0x4E00 + static_cast<char32_t>((n * 31 + k * 7) % 0x5000));
      korvanex::append_utf8(chunk, 0xAC00 + static_cast<char32_t>((n * 17 + k) % 11000));
      chunk += (k % 3) ? "e\xcc\x81 " : "\x1b[32m\xe3\x81\x82\x1b[0m ";
    }
    chunk += "\r\n";
    if (chunk.size() > 60000) {
      t.feed(decode_utf8(chunk));
      chunk.clear();
    }
  }
  t.feed(decode_utf8(chunk));
  ASSERT_EQ(t.scrollback_size(), 40000);
  EXPECT_EQ(t.get_line(0).combining(11), U"\x301");
  // About 80 cells a line: 640 bytes as cells, about 200 as characters; 10,000 lines are rows.
  const std::size_t rows = 10000u * (120 * sizeof(Cell) + sizeof(Line));
  EXPECT_LT(t.memory_bytes(), rows + 30000u * 400) << t.memory_bytes() / (1 << 20) << " MiB";
}

}  // namespace
}  // namespace korvanex::test
