// Case tables for graphic rendition, modes and answers to the host.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace korvanex::test {
namespace {

// GoogleTest accepts only ASCII letters, digits and underscores in the name of a parameterised
// test, so every other character becomes an underscore: "colon 256" gives "colon_256". Two names
// in one table that differ only in such characters would become the same name, which GoogleTest
// refuses.
std::string tidy(const char* name) {
  std::string n;
  // std::isalnum is undefined for a negative argument, and plain char may be signed, hence the
  // cast.
  for (const char* p = name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

// ---- SGR: input, then the style of the cell at (x, 0) ----

struct StyleCase {
  const char* name;
  std::string input;
  // Counted from 0. A case that prints two characters uses 1 to look at the second, as "reset
  // after" does with its Y.
  int x;
  std::string style;  // style_text() of that cell; "" is the default style
};

// Colours are written as palette numbers or as hex. In "bright colours" 97 is 97 - 90 + 8 = 15 and
// 101 is 101 - 100 + 8 = 9. The "ignored" cases set green first, so that fg=2 shows the bad colour
// changed nothing rather than resetting the pen. In "codes after extended colour apply" 38;5;4 is
// used up as one colour and the 1 left over means bold.
const StyleCase kStyleCases[] = {
    {"bold and colour", E "[1;31mX", 0, "fg=1 bold"},
    {"reset after", E "[1;31mX" E "[mY", 1, ""},
    {"empty parameter resets", E "[1;31;mX", 0, ""},
    {"16 colours", E "[33;44mX", 0, "fg=3 bg=4"},
    {"bright colours", E "[97;101mX", 0, "fg=15 bg=9"},
    {"default colours", E "[31;41m" E "[39;49mX", 0, ""},
    {"256 colour foreground", E "[38;5;196mX", 0, "fg=196"},
    {"256 colour is not bold", E "[38;5;1mX", 0, "fg=1"},
    {"256 colour background is not inverse", E "[48;5;7mX", 0, "bg=7"},
    {"truecolor", E "[38;2;255;0;0mX", 0, "fg=#ff0000"},
    {"truecolor background", E "[48;2;1;2;3mX", 0, "bg=#010203"},
    // Styles with a 24-bit colour live in the line's table, packed: every kind of the other
    // colour and every attribute must come back.
    {"truecolor with a palette background and every attribute",
     E "[1;2;3;4;5;7;8;9;38;2;1;2;3;48;5;200mX", 0,
     "fg=#010203 bg=200 bold faint italic underline blink inverse hidden strike"},
    {"truecolor background with a palette foreground", E "[4;38;5;17;48;2;250;251;252mX", 0,
     "fg=17 bg=#fafbfc underline"},
    {"both colours 24-bit", E "[38;2;255;255;255;48;2;0;0;0mX", 0, "fg=#ffffff bg=#000000"},
    // A 24-bit foreground on the default background with bold to inverse is held in the id
    // itself; hidden and strike take a table entry.
    {"truecolor held in the id with its attributes", E "[1;2;3;4;5;7;38;2;0;1;255mX", 0,
     "fg=#0001ff bold faint italic underline blink inverse"},
    {"truecolor with hidden and strike", E "[8;9;38;2;7;7;7mX", 0, "fg=#070707 hidden strike"},
    {"colon 256", E "[38:5:208mX", 0, "fg=208"},
    {"colon truecolor", E "[38:2:10:20:30mX", 0, "fg=#0a141e"},
    {"colon truecolor with colour space", E "[38:2::10:20:30mX", 0, "fg=#0a141e"},
    {"codes after extended colour apply", E "[38;5;4;1mX", 0, "fg=4 bold"},
    {"codes after colon colour apply", E "[48:5:2;4mX", 0, "bg=2 underline"},
    {"palette index out of range ignored", E "[32m" E "[38;5;300mX", 0, "fg=2"},
    {"truncated extended colour ignored", E "[32m" E "[38;5mX", 0, "fg=2"},
    {"underline colour consumed", E "[58;2;1;2;3;1mX", 0, "bold"},
    {"attributes", E "[1;2;3;4;5;7;8;9mX", 0, "bold faint italic underline blink inverse hidden strike"},
    {"22 ends bold and faint", E "[1;2;3m" E "[22mX", 0, "italic"},
    {"individual resets", E "[3;4;5;7;8;9m" E "[23;24;25;27;28;29mX", 0, ""},
    {"underline styles", E "[4:3mX" E "[4:0mY", 0, "underline"},
    {"underline off by sub-parameter", E "[4:3mX" E "[4:0mY", 1, ""},
    {"double underline", E "[21mX", 0, "underline"},
    {"private marker is not sgr", E "[1m" E "[>4;2mX", 0, "bold"},
    {"equals marker is not sgr", E "[1m" E "[=5mX", 0, "bold"},
    {"erase takes the background only", "ab" E "[1;4;31;44m" E "[1K", 0, "bg=4"},
    {"erase with a default background", "ab" E "[1;31m" E "[1K", 0, ""},
    {"wide character keeps its style", E "[31m中", 0, "fg=1"},
};

// Adds nothing to the base; TEST_P needs a fixture type of its own to tie this table to this test.
class StyleCases : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleCases, CellStyle) {
  const StyleCase& c = GetParam();
  Term t;
  t.feed(c.input);
  EXPECT_EQ(t.style_at(c.x, 0), c.style);
}

// The parts join into names such as Table/StyleCases.CellStyle/bold_and_colour, which can be used
// to run a single row of the table.
INSTANTIATE_TEST_SUITE_P(Table, StyleCases, ::testing::ValuesIn(kStyleCases),
                         [](const auto& info) { return tidy(info.param.name); });

// ---- Background-colour erase: every operation that blanks cells ----
//
// A 10 x 4 screen full of letters, then a pen, then the operation. Each row of the result reads
// '#' for a blank in the erase style (the pen's background, nothing else of the pen), '.' for
// a letter in the default style, '?' for anything else.

struct EraseCase {
  const char* name;
  std::string op;
  // One string for each screen row from the top. All four must be given: the test pads short
  // strings but does not add missing rows.
  std::vector<std::string> cells;
};

// These two must stay above kEraseCases, which copies them while the file's globals are
// initialised in order of definition.
const std::string kAll = "##########";
const std::string kNone = "..........";

// Positions in the sequences count from 1, so [2;5H is row 1, column 4 in the test's loops, and
// "ed 0" leaves four letters of that row. In "dch" three letters go, the rest move left and the
// blanks appear at the right end: 4 + 3 letters, then ###. In "wrap at the bottom margin" Z fills
// the last column, Y scrolls the screen by one row and lands on the new one; both carry the pen's
// style and so read '?'.
const EraseCase kEraseCases[] = {
    {"ed 0", E "[2;5H" E "[J", {kNone, "....######", kAll, kAll}},
    {"ed 1", E "[2;5H" E "[1J", {kAll, "#####.....", kNone, kNone}},
    {"ed 2", E "[2;5H" E "[2J", {kAll, kAll, kAll, kAll}},
    {"decsed", E "[2;5H" E "[?J", {kNone, "....######", kAll, kAll}},
    {"el 0", E "[2;5H" E "[K", {kNone, "....######", kNone, kNone}},
    {"el 1", E "[2;5H" E "[1K", {kNone, "#####.....", kNone, kNone}},
    {"el 2", E "[2;5H" E "[2K", {kNone, kAll, kNone, kNone}},
    {"ech", E "[2;5H" E "[3X", {kNone, "....###...", kNone, kNone}},
    {"ich", E "[2;5H" E "[3@", {kNone, "....###...", kNone, kNone}},
    {"dch", E "[2;5H" E "[3P", {kNone, ".......###", kNone, kNone}},
    {"il", E "[2;5H" E "[2L", {kNone, kAll, kAll, kNone}},
    {"dl", E "[2;5H" E "[2M", {kNone, kNone, kAll, kAll}},
    {"su", E "[2S", {kNone, kNone, kAll, kAll}},
    {"sd", E "[2T", {kAll, kAll, kNone, kNone}},
    {"lf at the bottom margin", E "[4;1H\n", {kNone, kNone, kNone, kAll}},
    {"lf at the bottom of a region", E "[2;3r" E "[3;1H\n", {kNone, kNone, kAll, kNone}},
    {"wrap at the bottom margin", E "[4;10HZY", {kNone, kNone, ".........?", "?#########"}},
    {"ri at the top margin", E "[1;1H" E "M", {kAll, kNone, kNone, kNone}},
    {"decic", E "[2;5H" E "[2'}", {"....##....", "....##....", "....##....", "....##...."}},
    {"decdc", E "[2;5H" E "[2'~", {"........##", "........##", "........##", "........##"}},
    {"sl", E "[2 @", {"........##", "........##", "........##", "........##"}},
    {"sr", E "[2 A", {"##........", "##........", "##........", "##........"}},
    {"decbi at the left margin", E "[2;1H" E "6", {"#.........", "#.........", "#.........", "#........."}},
    {"decfi at the right margin", E "[2;10H" E "9", {".........#", ".........#", ".........#", ".........#"}},
};

// Pens with a palette, a 24-bit and the default background, each with other attributes that
// an erase must not take.
struct ErasePen {
  const char* name;
  std::string sgr;
  // What an erased cell must hold: the default foreground, the pen's background and no attributes.
  Style blank;
};

// The truecolor pen has inverse on, yet the blank must take 1,2,3, the background as set, and not
// the swapped foreground 9,9,9. For the default pen the blank style equals that of the untouched
// letters, so there only the character tells '#' from '.'.
const ErasePen kErasePens[] = {
    {"palette", E "[1;4;31;44m", Style{Color{}, Color::palette(4), 0}},
    {"truecolor", E "[3;7;38;2;9;9;9;48;2;1;2;3m", Style{Color{}, Color::rgb(1, 2, 3), 0}},
    {"default", E "[1;31m", Style{}},
};

class EraseCases : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseCases, BlanksTakeThePenBackground) {
  const EraseCase& c = GetParam();
  // Every pen gets a new terminal, because the operation changes the screen and may leave margins
  // set.
  for (const ErasePen& pen : kErasePens) {
    Term t(10, 4);
    // Forty letters without a line break fill the four rows by autowrap. The last one leaves the
    // wrap pending, so nothing scrolls. No letter is a space, so a space found later was made by
    // the operation. "su", "sd", "sl" and "sr" set no position and start from here.
    t.feed("abcdefghij" "klmnopqrst" "uvwxyzabcd" "efghijklmn" E "[m");
    t.feed(pen.sgr + c.op);
    std::vector<std::string> got;
    for (int y = 0; y < 4; ++y) {
      const Line& line = t.buf.screen_line(y);
      std::string row;
      for (int x = 0; x < 10; ++x) {
        const Style st = line.cell_style(x);
        const bool blank = line[x].ch() == U' ';
        // A '?' stands for a space in the wrong style as well as for a letter with a style. For
        // "el 1" with the palette pen, columns 0 to 4 are spaces on colour 4 and columns 5 to 9
        // are plain letters: "#####.....".
        row += (blank && st == pen.blank) ? '#' : (!blank && st == Style{}) ? '.' : '?';
      }
      got.push_back(row);
    }
    std::vector<std::string> want = c.cells;
    for (std::string& r : want) r.resize(10, '.');
    // The pen's name tells which round failed; EXPECT_EQ lets the remaining pens run.
    EXPECT_EQ(got, want) << pen.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EraseCases, ::testing::ValuesIn(kEraseCases),
                         [](const auto& info) { return tidy(info.param.name); });

// ---- Modes: input, then the expected Modes ----

struct ModeCase {
  const char* name;
  std::string input;
  // Receives a default Modes to edit. An empty function therefore states that the input leaves
  // every mode at its default.
  std::function<void(Modes&)> expect;  // changes from the defaults
};

// "decstr" changes six modes and expects only bracketed paste to survive the soft reset; a later
// case shows that reverse screen and newline survive it too. "ris" is the full reset and clears
// those as well. The "private" cases check that a number with the ? marker is not taken for the
// ANSI mode of the same number.
const ModeCase kModeCases[] = {
    {"defaults", "", [](Modes&) {}},
    {"decckm", E "[?1h", [](Modes& m) { m.cursor_keys_app = true; }},
    {"keypad", E "=", [](Modes& m) { m.keypad_app = true; }},
    {"keypad back", E "=" E ">", [](Modes&) {}},
    {"decom", E "[?6h", [](Modes& m) { m.origin = true; }},
    {"decawm off", E "[?7l", [](Modes& m) { m.autowrap = false; }},
    {"irm", E "[4h", [](Modes& m) { m.insert = true; }},
    {"private 4 is not irm", E "[?4h", [](Modes&) {}},
    {"dectcem", E "[?25l", [](Modes& m) { m.cursor_visible = false; }},
    {"bracketed paste", E "[?2004h", [](Modes& m) { m.bracketed_paste = true; }},
    {"focus events", E "[?1004h", [](Modes& m) { m.focus_events = true; }},
    {"alternate scroll", E "[?1007h", [](Modes& m) { m.alternate_scroll = true; }},
    {"mouse normal sgr", E "[?1000;1006h", [](Modes& m) { m.mouse = MouseTracking::Normal; m.mouse_sgr = true; }},
    {"mouse button event", E "[?1002h", [](Modes& m) { m.mouse = MouseTracking::ButtonEvent; }},
    {"mouse any event", E "[?1003h", [](Modes& m) { m.mouse = MouseTracking::AnyEvent; }},
    {"mouse off", E "[?1003h" E "[?1003l", [](Modes&) {}},
    {"several modes in one sequence", E "[?1;25;2004h" E "[?25l",
     [](Modes& m) { m.cursor_keys_app = true; m.bracketed_paste = true; m.cursor_visible = false; }},
    {"decstr", E "[?1h" E "=" E "[?25l" E "[4h" E "[?7l" E "[?2004h" E "[!p",
     [](Modes& m) { m.bracketed_paste = true; }},
    {"ris", E "[?1h" E "[?2004h" E "[?1000h" E "[?5h" E "[20h" E "c", [](Modes&) {}},
    {"decscnm", E "[?5h", [](Modes& m) { m.reverse_screen = true; }},
    {"decscnm off", E "[?5h" E "[?5l", [](Modes&) {}},
    {"lnm", E "[20h", [](Modes& m) { m.newline = true; }},
    {"private 20 is not lnm", E "[?20h", [](Modes&) {}},
    {"decstr keeps decscnm and lnm", E "[?5h" E "[20h" E "[!p",
     [](Modes& m) { m.reverse_screen = true; m.newline = true; }},
};

class ModeCases : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeCases, Modes) {
  const ModeCase& c = GetParam();
  Term t;
  t.feed(c.input);
  Modes want;
  c.expect(want);
  // Whole structures are compared, so a sequence that also disturbs a mode its case does not
  // mention fails.
  EXPECT_EQ(t.buf.modes(), want);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeCases, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return tidy(info.param.name); });

TEST(Modes, ReverseScreenIsReportedAndRepaintsEveryRow) {
  Term t(10, 4);
  t.feed("ab");
  EXPECT_EQ(screen_text(t.buf, true).find("reverse-screen"), std::string::npos);
  // Printing "ab" may have marked rows as dirty, so the marks are cleared to leave only those made
  // by the mode change.
  t.buf.clear_dirty();
  t.feed(E "[?5h");
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(t.buf.row_dirty(y)) << y;
  // The text keeps its order: reversing the screen adds a line to the report but leaves the cells
  // as they were.
  EXPECT_EQ(screen_text(t.buf, true), "cursor 2,0\nreverse-screen\nab\n\n\n\n");
  t.buf.clear_dirty();
  t.feed(E "[?5h");
  EXPECT_FALSE(t.buf.any_dirty()) << "setting it again changes nothing";
}

TEST(Modes, CursorStyle) {
  Term t;
  t.feed(E "[5 q");
  EXPECT_EQ(t.buf.cursor_style(), CursorStyle::BlinkingBar);
  // Sent while a bar is set, so that ignoring the unknown shape can be told from changing to
  // another one.
  t.feed(E "[9 q");
  EXPECT_EQ(t.buf.cursor_style(), CursorStyle::BlinkingBar) << "unknown shapes are ignored";
  t.feed(E "[2 q");
  EXPECT_EQ(t.buf.cursor_style(), CursorStyle::SteadyBlock);
}

TEST(Modes, SaveRestoreKeepsAttributesAndOrigin) {
  Term t(10, 6);
  // Origin mode puts the cursor at the top of the region, row 1 from 0, before ESC 7 saves it with
  // the bold red pen and the line-drawing set. All of these are then changed and the cursor moved
  // to the last row. After ESC 8 the "q" must come out as a line piece, at the saved place and in
  // the saved style.
  t.feed(E "[2;5r" E "[?6h" E "[1;31m" E "(0" E "7" E "[m" E "(B" E "[?6l" E "[6;6H" E "8" "q");
  EXPECT_TRUE(t.buf.modes().origin);
  EXPECT_EQ(t.rows()[1], "─");
  EXPECT_EQ(t.style_at(0, 1), "fg=1 bold");
}

// ---- Answers: input, then everything sent to the host ----

struct ReplyCase {
  const char* name;
  std::string input;
  // Everything sent, in order; "" requires silence.
  std::string reply;
};

// In "cpr honours origin mode" the region starts at row 2, so the cursor is on screen row 3 but is
// reported as 2, relative to the region. "cpr while wrap is pending" relies on a default Term
// being ten columns wide: after ten digits the column is still 10. In DECRQM answers the number
// after the semicolon is 1 for set, 2 for reset and 0 for a mode not known.
const ReplyCase kReplyCases[] = {
    {"da1", E "[c", E "[?62;22c"},
    {"da1 with 0", E "[0c", E "[?62;22c"},
    {"da2", E "[>c", E "[>1;10;0c"},
    {"da2 with 0", E "[>0c", E "[>1;10;0c"},
    {"dsr status", E "[5n", E "[0n"},
    {"cpr", E "[3;5H" E "[6n", E "[3;5R"},
    {"cpr honours origin mode", E "[2;4r" E "[?6h" E "[2;3H" E "[6n", E "[2;3R"},
    {"cpr while wrap is pending", "0123456789" E "[6n", E "[1;10R"},
    {"dec cpr", E "[2;2H" E "[?6n", E "[?2;2;1R"},
    {"decrqm set", E "[?2004h" E "[?2004$p", E "[?2004;1$y"},
    {"decrqm reset", E "[?1$p", E "[?1;2$y"},
    {"decrqm alternate screen", E "[?1049h" E "[?1049$p", E "[?1049;1$y"},
    {"decrqm autowrap", E "[?7$p", E "[?7;1$y"},
    {"decrqm unknown", E "[?12345$p", E "[?12345;0$y"},
    {"decrqm ansi irm", E "[4h" E "[4$p", E "[4;1$y"},
    {"decrqm ansi unknown", E "[99$p", E "[99;0$y"},
    {"decrqm lnm", E "[20h" E "[20$p", E "[20;1$y"},
    {"decrqm decscnm", E "[?5$p", E "[?5;2$y"},
    {"title report not answered", E "]0;secret\a" E "[21t" E "[20t", ""},
    {"decrqss not answered", E "P$qm" E "\\", ""},
    {"colour query not answered", E "]10;?\a" E "]11;?" E "\\" E "]4;1;?\a", ""},
    {"xtversion not answered", E "[>0q", ""},
    {"da3 not answered", E "[=c", ""},
    {"unknown da parameter", E "[1c", ""},
};

class ReplyCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, Replies) {
  const ReplyCase& c = GetParam();
  Term t;
  t.feed(c.input);
  EXPECT_EQ(t.replies, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyCases, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return tidy(info.param.name); });

TEST(Replies, NoSinkIsHarmless) {
  // Built directly instead of through Term, so nothing is connected to receive answers, while both
  // requests below call for one.
  TerminalBuffer t(10, 4);
  t.feed(U"\x1b[c\x1b[6n");
  // Column 0 shows that neither request was printed as text.
  EXPECT_EQ(t.cx(), 0);
}

}  // namespace
}  // namespace korvanex::test
