// The painter under a real display: cells blanked by erasing operations show the background
// colour they took (background-colour erase), and the reverse screen mode (DECSCNM) swaps the
// default colours of the whole view while colours the host chose stay. The timestamp column
// moves the rows right by its width and shows a time only beside lines that have one.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "gui/terminal/terminal_canvas.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using korvanex::testing::pump;

struct Pixel {
  int r, g, b;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

const Pixel kBlack{0, 0, 0};         // palette 0: the default background
const Pixel kWhite7{229, 229, 229};  // palette 7: the default foreground
const Pixel kRed{205, 49, 49};
const Pixel kGreen{13, 188, 121};
const Pixel kBlue{36, 114, 200};
const Pixel kRgb{200, 100, 50};

class PainterFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    term = std::make_unique<TerminalBuffer>(kCols, kRows, 100);
    frame = new wxFrame(nullptr, wxID_ANY, "painter fidelity");
    canvas = new TerminalCanvas(frame, term.get());
    frame->SetClientSize(kCols * canvas->_cell_w + 40, kRows * canvas->_cell_h + canvas->bottom_pad_px);
    frame->Show();
    pump(10);
  }
  void TearDown() override {
    frame->Destroy();
    pump();
  }
  void feed(const std::u32string& s) {
    term->feed(s);
    canvas->notify_updated();
  }
  // Paints the screen (below the scrollback) into a bitmap a few cells wider than the columns,
  // so the strip right of the last column is painted too.
  wxImage render() {
    const int w = (kCols + 2) * canvas->_cell_w + canvas->gutter_width();
    const int h = kRows * canvas->_cell_h;
    wxBitmap bmp(w, h, 24);
    {
      wxMemoryDC dc(bmp);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      const int first = term->scrollback_size();
      canvas->draw_lines(dc, first, first + kRows, 0, w);
    }
    return bmp.ConvertToImage();
  }
  static Pixel at(const wxImage& img, int x, int y) {
    return Pixel{img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y)};
  }
  // A pixel near the top-left corner of a cell: background, never glyph ink.
  Pixel bg(const wxImage& img, int col, int row) const {
    return at(img, col * canvas->_cell_w + 1, row * canvas->_cell_h + 1);
  }
  bool has_ink(const wxImage& img, int col, int row, Pixel p) const {
    for (int y = row * canvas->_cell_h; y < (row + 1) * canvas->_cell_h; ++y)
      for (int x = col * canvas->_cell_w; x < (col + 1) * canvas->_cell_w; ++x)
        if (at(img, x, y) == p) return true;
    return false;
  }
  // The backgrounds of one row, a letter a cell: k black, w white, r red, g green, b blue,
  // o the 24-bit orange, ? anything else.
  std::string row_bgs(const wxImage& img, int row) const {
    std::string out;
    for (int col = 0; col < kCols; ++col) {
      const Pixel p = bg(img, col, row);
      out += p == kBlack ? 'k' : p == kWhite7 ? 'w' : p == kRed ? 'r' : p == kGreen ? 'g'
           : p == kBlue ? 'b' : p == kRgb ? 'o' : '?';
    }
    return out;
  }

  static constexpr int kCols = 12;
  static constexpr int kRows = 4;
  std::unique_ptr<TerminalBuffer> term;
  wxFrame* frame = nullptr;
  TerminalCanvas* canvas = nullptr;
};

TEST_F(PainterFidelity, ErasedCellsShowTheBackgroundTheyTook) {
  // The cursor is hidden so that it covers no cell looked at.
  feed(U"\x1b[?25l\x1b[44m\x1b[2J");
  wxImage img = render();
  for (int row = 0; row < kRows; ++row) EXPECT_EQ(row_bgs(img, row), "bbbbbbbbbbbb") << row;
  EXPECT_EQ(at(img, kCols * canvas->_cell_w + 2, 1), kBlack) << "right of the last column: default";

  // A 24-bit background erases the rest of a line, a green one inserts two blanks, the default
  // background erases a whole line, and a line feed at the bottom scrolls in a red row.
  feed(U"\x1b[48;2;200;100;50m\x1b[2;5H\x1b[K"
       U"\x1b[42m\x1b[3;3H\x1b[2@"
       U"\x1b[m\x1b[4;1H\x1b[2K"
       U"\x1b[41m\n");
  img = render();
  EXPECT_EQ(row_bgs(img, 0), "bbbboooooooo");
  EXPECT_EQ(row_bgs(img, 1), "bbggbbbbbbbb");
  EXPECT_EQ(row_bgs(img, 2), "kkkkkkkkkkkk");
  EXPECT_EQ(row_bgs(img, 3), "rrrrrrrrrrrr");
}

TEST_F(PainterFidelity, ReverseScreenSwapsTheDefaultColoursOnly) {
  // Row 0: a green-background blank and an inverse blank; row 1 erased in blue; row 2 a letter
  // in the default and one in a red foreground.
  feed(U"\x1b[?25l\x1b[42m \x1b[m\x1b[7m \x1b[m\x1b[44m\x1b[2;1H\x1b[K\x1b[m"
       U"\x1b[3;1HH\x1b[31mH\x1b[m");
  wxImage img = render();
  EXPECT_EQ(row_bgs(img, 0), "gwkkkkkkkkkk");
  EXPECT_TRUE(has_ink(img, 0, 2, kWhite7));

  feed(U"\x1b[?5h");
  img = render();
  EXPECT_EQ(row_bgs(img, 0), "gkwwwwwwwwww") << "default background white, inverse default black";
  EXPECT_EQ(row_bgs(img, 1), "bbbbbbbbbbbb") << "a chosen background stays";
  EXPECT_EQ(row_bgs(img, 3), "wwwwwwwwwwww");
  EXPECT_TRUE(has_ink(img, 0, 2, kBlack)) << "default foreground black";
  EXPECT_TRUE(has_ink(img, 1, 2, kRed)) << "a chosen foreground stays";
  EXPECT_EQ(at(img, kCols * canvas->_cell_w + 2, 3), kWhite7) << "right of the last column too";

  feed(U"\x1b[?5l");
  img = render();
  EXPECT_EQ(row_bgs(img, 0), "gwkkkkkkkkkk");
  EXPECT_EQ(row_bgs(img, 3), "kkkkkkkkkkkk");
  EXPECT_TRUE(has_ink(img, 0, 2, kWhite7));
}

TEST_F(PainterFidelity, TimestampColumnMovesTheRowsRightByItsWidth) {
  feed(U"\x1b[?25l\x1b[41m\x1b[2J");  // every cell red, no cursor
  canvas->set_gutter([](long long line) -> std::optional<std::string> {
    if (line == 0) return "12:03:11.482";
    return std::nullopt;
  });
  EXPECT_EQ(canvas->gutter_text(0), std::optional<std::string>("12:03:11.482"));
  EXPECT_FALSE(canvas->gutter_text(1).has_value());
  const int gutter = canvas->gutter_width();
  ASSERT_EQ(gutter, TerminalCanvas::kGutterChars * canvas->_cell_w);
  wxImage img = render();
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col)
      EXPECT_EQ(at(img, gutter + col * canvas->_cell_w + 1, row * canvas->_cell_h + 1), kRed) << row << "," << col;
    EXPECT_EQ(at(img, 1, row * canvas->_cell_h + 1), kBlack) << "the column's background, row " << row;
  }
  EXPECT_EQ(at(img, gutter + kCols * canvas->_cell_w + 2, 1), kBlack) << "right of the last column";
  // Ink in the column beside line 0 only.
  auto column_ink = [&](int row) {
    for (int y = row * canvas->_cell_h; y < (row + 1) * canvas->_cell_h; ++y)
      for (int x = 0; x < gutter; ++x)
        if (!(at(img, x, y) == kBlack)) return true;
    return false;
  };
  EXPECT_TRUE(column_ink(0));
  EXPECT_FALSE(column_ink(1));

  canvas->set_gutter({});
  EXPECT_EQ(canvas->gutter_width(), 0);
  img = render();
  EXPECT_EQ(row_bgs(img, 0), "rrrrrrrrrrrr") << "without the column the rows start at the left edge";
}

}  // namespace
}  // namespace korvanex
