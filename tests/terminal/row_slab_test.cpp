// The scrollback ring's rows live in slabs: a slot belongs to one row at a time whatever the
// buffer does with its rows, and a slab goes with the last row that used it.
#include <gtest/gtest.h>

#include <functional>

#include "terminal/row_slab.h"
#include "test_support.h"

namespace korvanex::test {
namespace {

TEST(RowSlab, ASlotGoesWithItsRowAndACopyOwnsItsCells) {
  const long before = RowSlab::live();
  SlabArray<Cell> copy;
  {
    RowSlabs slabs;
    SlabArray<Cell> a = slabs.take<Cell>(120, 1000);
    SlabArray<Cell> b = slabs.take<Cell>(120, 999);
    ASSERT_TRUE(a.in_slab() && b.in_slab());
    EXPECT_EQ(RowSlab::live(), before + 1);
    EXPECT_TRUE(b.data() >= a.data() + 120 || a.data() >= b.data() + 120) << "slots overlap";
    a[119] = Cell(U'a', 0);
    b[0] = Cell(U'b', 0);
    EXPECT_EQ(a[119].ch(), U'a');
    EXPECT_EQ(a[0].ch(), U' ');  // blank when taken

    copy = a;
    EXPECT_FALSE(copy.in_slab());
    SlabArray<Cell> moved = std::move(b);
    EXPECT_TRUE(moved.in_slab());
    EXPECT_EQ(moved[0].ch(), U'b');

    slabs.close();
    EXPECT_EQ(RowSlab::live(), before + 1) << "rows still use it";
    a.resize(500);  // beyond its slot: to the heap, with its cells
    EXPECT_FALSE(a.in_slab());
    EXPECT_EQ(a[119].ch(), U'a');
    EXPECT_EQ(a[499].ch(), U' ');
    moved.leave_slab();
    EXPECT_EQ(moved[0].ch(), U'b');
    EXPECT_EQ(RowSlab::live(), before) << "no row uses it any more";
  }
  EXPECT_EQ(copy[119].ch(), U'a');
}

// Long lines of everything a row holds: colours, two-cell characters, marks, wraps.
std::string mixed_lines(int from, int to) {
  static const char* const kPieces[] = {"plain words ", "\xe4\xb8\xad\xe6\x96\x87 ", "e\xcc\x81 ",
                                        E "[38;2;1;2;3mrgb" E "[0m ", E "[41mred bg" E "[0m ",
                                        "\xe3\x81\x82\xe3\x81\x84 "};
  std::string s;
  for (int i = from; i < to; ++i) {
    s += std::to_string(i) + ":";
    for (int k = 0; k < 9 + i % 7; ++k) s += kPieces[(i + k) % 6];
    s += "\r\n";
  }
  return s;
}

TEST(RowSlab, RingRowsMatchCompactOnesThroughEveryChangeOfTheirRows) {
  // A buffer whose scrollback is all rows in slabs against one that keeps every line compact
  // (no slab involved): they must show the same, as the ring fills and wraps and its rows
  // are resized, cleared and swapped with the screen. 3000 rows of 120 cells take two slabs.
  const struct {
    const char* name;
    std::function<void(Term&)> run;
  } cases[] = {
      {"ring fills and wraps", [](Term& t) { t.feed(mixed_lines(0, 4200)); }},
      {"wider after the wrap, then more lines",
       [](Term& t) {
         t.feed(mixed_lines(0, 3500));
         t.buf.resize(200, 8);
         t.feed(mixed_lines(3500, 4000));
       }},
      {"narrower, wider again, then more lines",
       [](Term& t) {
         t.feed(mixed_lines(0, 3200));
         t.buf.resize(50, 8);
         t.buf.resize(120, 12);
         t.feed(mixed_lines(3200, 6500));
       }},
      {"ED 3 while growing and after the wrap",
       [](Term& t) {
         t.feed(mixed_lines(0, 1500));
         t.feed(E "[3J");
         t.feed(mixed_lines(1500, 5000));
         t.feed(E "[3J");
         t.feed(mixed_lines(5000, 5100));
       }},
      {"alternate screen between floods",
       [](Term& t) {
         t.feed(mixed_lines(0, 2000));
         t.feed(E "[?1049h" + mixed_lines(0, 50));
         t.feed(E "[?1049l" + mixed_lines(2000, 4000));
       }},
      {"full reset after the wrap", [](Term& t) { t.feed(mixed_lines(0, 3300) + E "c" + mixed_lines(0, 100)); }},
  };
  const long before = RowSlab::live();
  for (const auto& c : cases) {
    {
      Term ring(120, 8, 3000);
      Term compact(120, 8, 3000, 0);
      c.run(ring);
      c.run(compact);
      EXPECT_EQ(full_dump(ring.buf), full_dump(compact.buf)) << c.name;
    }
    EXPECT_EQ(RowSlab::live(), before) << c.name << ": a slab outlived its buffer";
  }
}

TEST(RowSlab, ClearingTheScrollbackFreesItsSlabsAtOnce) {
  // The screen rows hold slots once the ring has wrapped; ED 3 must not leave slabs of
  // megabytes behind for their sake.
  const long before = RowSlab::live();
  Term t(120, 8, 3000);
  t.feed(mixed_lines(0, 3500));
  EXPECT_GT(RowSlab::live(), before);
  const std::vector<std::string> screen = t.rows();
  t.feed(E "[3J");
  EXPECT_EQ(RowSlab::live(), before);
  EXPECT_EQ(t.buf.scrollback_size(), 0);
  EXPECT_EQ(t.rows(), screen);
}

}  // namespace
}  // namespace korvanex::test
