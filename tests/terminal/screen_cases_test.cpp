// Case table: bytes in; screen rows and cursor out. A 10 x 4 screen unless a case says
// otherwise, so every row of the expected screen is visible in the table.
#include <gtest/gtest.h>

#include "test_support.h"

namespace korvanex::test {
namespace {

// One table entry, read by the RowsAndCursor test: it builds a fresh terminal of cols by nrows,
// feeds input in one call, then compares the rows and the cursor. The entries are independent of
// each other, so a case must set up any mode, region or saved cursor it needs in its own input.
struct ScreenCase {
  // Becomes part of the test's name through case_name, which turns each character other than a
  // letter or digit into an underscore. Names must therefore stay unique after that change, not
  // just as written here: googletest needs distinct names within a suite.
  const char* name;
  std::string input;
  // Blanks at the end of a row are left out too: "el 0" erases "cdef" from "abcdef" and expects
  // "ab". Blanks before or between characters have to be written out. A two-cell character is
  // written once, though it fills two columns.
  std::vector<std::string> rows;  // expected rows; trailing empty rows left out
  // Counted in cells from 0, while the positions in escape sequences count from 1: after CSI 5 G
  // and one printed character, cx is 5. With a wrap pending the cursor stays on the last column,
  // so ten characters on a 10-column screen give 9, not 10.
  int cx;
  int cy;
  // The size comes last, with defaults, so that a case can leave it out. The tab cases that need
  // more than one default stop give a sixth value, 20 or 16, which changes the width and keeps the
  // four rows.
  int cols = 10;
  int nrows = 4;
};

// Some literals are cut in two after a hex escape because the next character is itself a hex
// digit: "\x81" "b" written as one literal would be read as a single, longer escape. Keep the cut
// when editing. To trace a case, take "rep wraps": one printed "a" and 12 repeats make 13 cells,
// so 10 fill the first row, 3 go to the second, and the cursor ends at column 3 of row 1.
const ScreenCase kScreenCases[] = {
    // Text, carriage return, line feed, backspace.
    {"plain", "abc", {"abc"}, 3, 0},
    {"crlf", "ab\r\ncd", {"ab", "cd"}, 2, 1},
    {"lf keeps column", "ab\ncd", {"ab", "  cd"}, 4, 1},
    {"bs no reverse wrap", "ab\r\n\b\bX", {"ab", "X"}, 1, 1},
    {"bel ignored", "a\ab", {"ab"}, 2, 0},
    {"ff and vt move down like lf", "A\fB\vC\nD", {"A", " B", "  C", "   D"}, 4, 3},
    {"lnm: lf vt ff return the carriage", E "[20h" "ab\ncd\vef\fgh", {"ab", "cd", "ef", "gh"}, 2, 3},
    {"lnm off again", E "[20h" E "[20l" "ab\ncd", {"ab", "  cd"}, 4, 1},
    {"lnm leaves ind alone", E "[20h" "ab" E "Dc", {"ab", "  c"}, 3, 1},

    // Pending wrap and auto-wrap.
    {"last column leaves cursor there", "0123456789", {"0123456789"}, 9, 0},
    {"full line then crlf leaves no blank row", "0123456789\r\nab", {"0123456789", "ab"}, 2, 1},
    {"next printable wraps first", "0123456789a", {"0123456789", "a"}, 1, 1},
    {"cr clears pending wrap", "0123456789\rX", {"X123456789"}, 1, 0},
    {"bs clears pending wrap", "0123456789\bX", {"01234567X9"}, 9, 0},
    {"cursor move clears pending wrap", "0123456789" E "[5GX", {"0123X56789"}, 5, 0},
    {"lf keeps column after pending wrap", "0123456789\nX", {"0123456789", "         X"}, 9, 1},
    {"autowrap off overwrites last column", E "[?7l0123456789abc", {"012345678c"}, 9, 0},
    {"autowrap back on", E "[?7l" E "[?7h0123456789ab", {"0123456789", "ab"}, 2, 1},
    {"wrap at the bottom scrolls", E "[4;1H0123456789ab", {"", "", "0123456789", "ab"}, 2, 3},

    // Wide characters and combining marks.
    {"wide fits in last two columns", "12345678中", {"12345678中"}, 9, 0},
    {"wide after last two columns wraps", "12345678中x", {"12345678中", "x"}, 1, 1},
    {"wide in last column moves to next row", "123456789中", {"123456789", "中"}, 2, 1},
    {"wide without autowrap ends at last column", E "[?7l123456789中", {"12345678中"}, 9, 0},
    {"narrow over left half blanks right half", "中\rx", {"x"}, 1, 0},
    {"narrow over right half blanks left half", "中" E "[2Gy", {" y"}, 2, 0},
    {"combining mark joins the cell before", "e\xcc\x81x", {"e\xcc\x81x"}, 2, 0},
    {"zero width joiner joins the cell before", "a\xe2\x80\x8d" "b", {"a\xe2\x80\x8d" "b"}, 2, 0},
    {"mark after wide char", "中\xcc\x81", {"中\xcc\x81"}, 2, 0},
    {"mark in pending wrap joins last column", "0123456789\xcc\x81", {"0123456789\xcc\x81"}, 9, 0},
    {"mark at column 0 is dropped", "\xcc\x81", {}, 0, 0},
    {"overwriting drops marks", "e\xcc\x81\rx", {"x"}, 1, 0},
    {"insert pushing a marked wide char out drops its marks",
     "abcdefg中\xcc\x81" E "[1;1H" E "[2@" E "[1;10Hx\xcc\x88", {"  abcdefgx\xcc\x88"}, 9, 0},
    // Marks of several cells side by side, edited in the middle.
    {"insert moves marks with their cells", "a\xcc\x81" "bc\xcc\x88\xcc\x82" E "[1;1H" E "[2@",
     {"  a\xcc\x81" "bc\xcc\x88\xcc\x82"}, 0, 0},
    {"delete moves marks with their cells", "xa\xcc\x81" "b\xcc\x88" "c" E "[1;1H" E "[P",
     {"a\xcc\x81" "b\xcc\x88" "c"}, 0, 0},
    {"delete drops only the deleted cell's marks", "a\xcc\x81" "b\xcc\x88\xcc\x82" "c\xcc\x83" E "[1;2H" E "[P",
     {"a\xcc\x81" "c\xcc\x83"}, 1, 0},
    {"erase drops only the erased cell's marks", "a\xcc\x81" "b\xcc\x88\xcc\x82" "c\xcc\x83" E "[1;2H" E "[X",
     {"a\xcc\x81 c\xcc\x83"}, 1, 0},
    {"overwriting a cell between marked ones", "a\xcc\x81" "b\xcc\x88\xcc\x82" "c\xcc\x83" E "[1;2Hx",
     {"a\xcc\x81xc\xcc\x83"}, 2, 0},
    {"a mark joins the earlier of two marked cells", "a\xcc\x81" "b\xcc\x88" E "[1;2H\xcc\x82",
     {"a\xcc\x81\xcc\x82" "b\xcc\x88"}, 1, 0},
    {"del is ignored", "a\x7f" "b", {"ab"}, 2, 0},
    {"del is ignored with dec graphics", E "(0" "q\x7fq", {"──"}, 2, 0},
    {"del inside csi is ignored", "a" E "[2\x7f" "Cb", {"a  b"}, 4, 0},
    {"c1 control takes a cell", "a\xc2\x85" "b", {"a\xc2\x85" "b"}, 3, 0},

    // Tabs.
    {"default tab stops every 8", "\tx", {"        x"}, 9, 0, 20},
    {"tab stops at last column", "\t\t\tx", {"               x"}, 15, 0, 16},
    {"tab at the right margin keeps the pending wrap", "012345678*\t+", {"012345678*", "+"}, 1, 1},
    {"cht at the right margin keeps the pending wrap", "012345678*" E "[I+", {"012345678*", "+"}, 1, 1},
    {"hts sets a stop", "ab" E "H\r\tX", {"abX"}, 3, 0, 20},
    {"tbc 0 clears the stop at the cursor", E "[9G" E "[g\r\tX", {"                X"}, 17, 0, 20},
    {"tbc 3 clears all stops", E "[3g\tX", {"                   X"}, 19, 0, 20},
    {"cht and cbt", E "[2IX" E "[2ZY", {"        Y       X"}, 9, 0, 20},
    {"cht count is bounded", E "[9999999IX", {"         X"}, 9, 0},

    // Cursor movement.
    {"cup clamps", E "[99;99HX", {"", "", "", "         X"}, 9, 3},
    {"cup defaults to home", "abc" E "[HX", {"Xbc"}, 1, 0},
    {"cup with empty row", E "[;5HX", {"    X"}, 5, 0},
    {"cuu cud cuf cub", E "[3B" E "[5C" E "[2A" E "[2DX", {"", "   X"}, 4, 1},
    {"cuu does not stop at region top", E "[3;4r" E "[4;1H" E "[9AX", {"X"}, 1, 0},
    {"negative-looking count is a count", E "[3;3H" E "[-2AX", {"", "", "  X"}, 3, 2},
    {"cnl and cpl", "ab" E "[2EX" E "[FY", {"ab", "Y", "X"}, 1, 1},
    {"hpa hpr vpa vpr", E "[4`A" E "[2aB" E "[3dC" E "[eD", {"   A  B", "", "       C", "        D"}, 9, 3},
    {"cha", "abc" E "[2GX", {"aXc"}, 2, 0},
    {"huge count is clamped", E "[9999999999C" E "[9999999999BX", {"", "", "", "         X"}, 9, 3},

    // Scroll region, index, reverse index.
    {"region scrolls alone", "a\r\nb\r\nc\r\nd" E "[2;3r" E "[3;1H\nX", {"a", "c", "X", "d"}, 1, 2},
    {"lf below region stops at last row", E "[1;2r" E "[4;1H\n\nX", {"", "", "", "X"}, 1, 3},
    {"region sets cursor to its top", "ab" E "[2;3rX", {"ab", "X"}, 1, 1},
    {"region with top >= bottom ignored", "ab" E "[3;2rX", {"abX"}, 3, 0},
    {"ri at top scrolls region down", "a\r\nb\r\nc" E "[2;3r" E "MX", {"a", "X", "b"}, 1, 1},
    {"ind and nel", "ab" E "DX" E "EY", {"ab", "  X", "Y"}, 1, 2},
    {"su and sd", "a\r\nb\r\nc" E "[S" E "[2T", {"", "", "b", "c"}, 1, 2},
    {"su within region", "a\r\nb\r\nc\r\nd" E "[2;3r" E "[5S", {"a", "", "", "d"}, 0, 1},

    // Insertion and deletion.
    {"il inside region", "a\r\nb\r\nc\r\nd" E "[2;3r" E "[2;1H" E "[LX", {"a", "X", "b", "d"}, 1, 1},
    {"dl inside region", "a\r\nb\r\nc\r\nd" E "[2;3r" E "[2;1H" E "[MX", {"a", "X", "", "d"}, 1, 1},
    {"il outside region does nothing", "a\r\nb\r\nc\r\nd" E "[2;3r" E "[4;1H" E "[L", {"a", "b", "c", "d"}, 0, 3},
    {"il huge count", "a\r\nb\r\nc" E "[2;1H" E "[9999999L", {"a"}, 0, 1},
    {"il returns the carriage", "abc\r\ndef" E "[1;3H" E "[L", {"", "abc", "def"}, 0, 0},
    {"dl returns the carriage", "abc\r\ndef" E "[1;3H" E "[M", {"def"}, 0, 0},
    {"ich", "abcdef" E "[3G" E "[2@", {"ab  cdef"}, 2, 0},
    {"ich pushes out a wide char's half", "12345678中" E "[1G" E "[@", {" 12345678"}, 0, 0},
    {"ich inside a wide char blanks both halves", "a中b" E "[3G" E "[@", {"a   b"}, 2, 0},
    {"insert mode inside a wide char", "a中b" E "[3G" E "[4hx", {"a x b"}, 3, 0},
    {"dch", "abcdef" E "[2G" E "[2P", {"adef"}, 1, 0},
    {"decic inserts columns in the region", "abc\r\nabc\r\nabc" E "[2;3r" E "[2;2H" E "[2'}",
     {"abc", "a  bc", "a  bc"}, 1, 1},
    {"decic outside the region does nothing", "abc" E "[2;3r" E "[1;2H" E "['}", {"abc"}, 1, 0},
    {"decdc deletes columns in the region", "abcd\r\nabcd\r\nabcd" E "[1;2r" E "[1;2H" E "[2'~",
     {"ad", "ad", "abcd"}, 1, 0},
    {"sl scrolls left", "abcdef" E "[2 @", {"cdef"}, 6, 0},
    {"sr scrolls right", "abc" E "[2 A", {"  abc"}, 3, 0},
    {"sl and sr stay in the region", "ab\r\nab\r\nab" E "[2;3r" E "[ A", {"ab", " ab", " ab"}, 0, 1},
    {"decbi moves left", "abc" E "6X", {"abX"}, 3, 0},
    {"decbi at the left margin shifts right", "abc\r" E "6", {" abc"}, 0, 0},
    {"decfi moves right", "abc" E "[2G" E "9X", {"abX"}, 3, 0},
    {"decfi at the right margin shifts left", "ab\r\nab\r\nab" E "[2;3r" E "[2;10H" E "9", {"ab", "b", "b"}, 9, 1},
    {"decfi clears a pending wrap", "0123456789" E "9X", {"123456789X"}, 9, 0},
    {"dch removing left half blanks the right", "a中b" E "[2G" E "[P", {"a b"}, 1, 0},
    {"ech", "abcdef" E "[2G" E "[3X", {"a   ef"}, 1, 0},
    {"ech huge count", "abcdef" E "[2G" E "[9999999X", {"a"}, 1, 0},
    {"irm inserts", "abc\r" E "[4hX" E "[4lY", {"XYbc"}, 2, 0},
    {"rep repeats the last character", "a" E "[3b", {"aaaa"}, 4, 0},
    {"rep wraps", "a" E "[12b", {"aaaaaaaaaa", "aaa"}, 3, 1},
    {"rep after rep repeats nothing", "a" E "[2b" E "[3b", {"aaa"}, 3, 0},
    {"rep after a rep and a character", "a" E "[2bx" E "[1b", {"aaaxx"}, 5, 0},
    {"rep huge count", "a" E "[9999999b", {"aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa"}, 9, 3},

    // Erasing.
    {"el 0", "abcdef" E "[3G" E "[K", {"ab"}, 2, 0},
    {"el 1", "abcdef" E "[3G" E "[1K", {"   def"}, 2, 0},
    {"el 2", "abcdef" E "[3G" E "[2K", {}, 2, 0},
    {"el across wide char half", "a中b" E "[3G" E "[1K", {"   b"}, 2, 0},
    {"ed 0", "ab\r\ncd\r\nef" E "[2;2H" E "[J", {"ab", "c"}, 1, 1},
    {"ed 1", "ab\r\ncd\r\nef" E "[2;1H" E "[1J", {"", " d", "ef"}, 0, 1},
    {"ed 2 homes the cursor", "ab\r\ncd" E "[2J", {}, 0, 0},
    {"decaln", E "#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 0, 0},

    // Character sets.
    {"dec graphics", E "(0lqk" E "(Bx", {"┌─┐x"}, 4, 0},
    {"so and si switch to g1 and back", E ")0\x0eqx\x0fqx", {"─│qx"}, 4, 0},
    {"uk set", E "(A#", {"£"}, 1, 0},
    {"line feed inside a designation runs", E "(\nx", {}, 0, 1},
    {"ss2 shifts one character", E "*0" E "Nqq", {"─q"}, 2, 0},
    {"ss3 shifts one character", E "+0" E "Oxx", {"│x"}, 2, 0},
    {"ss2 to ascii inside a graphics run", E "(0" E "*B" E "Nqqq", {"q──"}, 3, 0},
    {"ss2 is taken by a non-ascii character", E "*0" E "N\xc3\xa9q", {"\xc3\xa9q"}, 2, 0},
    {"ls2 and ls3 lock, si returns to g0", E "*0" E "+A" E "nq" E "o#\x0fq", {"─£q"}, 3, 0},
    {"decsc keeps g2 and g3", E "*0" E "7" E "*B" E "8" E "Nq", {"─"}, 1, 0},
    {"96-character set maps nothing", E "-A\x0e#", {"#"}, 1, 0},

    // Strings and aborted sequences.
    {"osc title is not printed", E "]0;title\ax", {"x"}, 1, 0},
    {"osc ended by st", E "]2;title" E "\\x", {"x"}, 1, 0},
    {"csi inside osc is part of the string", E "]0;a" E "[31mb\aX", {"X"}, 1, 0},
    {"dcs is consumed", E "Pq#0;1;2;3" E "\\x", {"x"}, 1, 0},
    {"dcs ended by bel", E "P$qm\ax", {"x"}, 1, 0},
    {"sos pm apc are consumed", E "Xsos" E "\\" E "^pm" E "\\" E "_apc" E "\\x", {"x"}, 1, 0},
    {"can aborts a string", E "Pabc\x18x", {"x"}, 1, 0},
    {"sub aborts a csi", E "[3\x1a" "1m", {"1m"}, 2, 0},
    {"st outside a string drops nothing", E "\\x", {"x"}, 1, 0},
    {"esc esc then bracket prints", E E "[A", {"[A"}, 2, 0},
    {"cr inside csi runs where it stands", "AB" E "[\r2CX", {"ABX"}, 3, 0},
    {"bs inside csi runs", "abc" E "[1\b\bCX", {"abX"}, 3, 0},
    {"lf inside csi runs", "a" E "[2\nCX", {"a", "   X"}, 4, 1},
    {"ht inside csi runs", E "[\t2CX", {"          X"}, 11, 0, 20},
    {"esc inside csi starts a new sequence", E "[5" E "[2CX", {"  X"}, 3, 0},
    {"cr inside an escape sequence runs", "ab" E "\r7" E "[3;3H" E "8X", {"Xb"}, 1, 0},
    {"cr inside esc hash runs", "ab" E "#\r8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 0, 0},
    {"lf inside esc space runs", "a" E " \nFb", {"a", " b"}, 2, 1},
    {"unknown csi final ignored", "a" E "[5yb", {"ab"}, 2, 0},
    {"private marker in the middle voids the sequence", "a" E "[1?5Ab", {"ab"}, 2, 0},
    {"csi with non-ascii is ignored", "a" E "[1\xc3\xa9" "Ab", {"ab"}, 2, 0},
    {"unknown escape dropped with its introducer", "a" E "Zb", {"ab"}, 2, 0},
    {"esc space f consumed", "a" E " Fb", {"ab"}, 2, 0},

    // Alternate screen.
    {"1049 restores the main cursor", "abc" E "[?1049hxyz" E "[?1049l", {"abc"}, 3, 0},
    {"47 keeps the alternate cursor", "abc" E "[?47h" E "[2;5H" E "[?47l", {"abc"}, 4, 1},
    {"alternate starts blank at home", "abc" E "[?1049hX", {"X"}, 1, 0},
    {"alternate cleared on each entry", E "[?1049hX" E "[?1049l" E "[?1049h", {}, 0, 0},
    {"ed 3 on alternate erases to end", E "[?1049habc" E "[1;2H" E "[3J", {"a"}, 1, 0},
    {"esc c resets everything", "abc" E "[?1049h" E "[?7l" E "c", {}, 0, 0},

    // Saving and restoring the cursor.
    {"decsc decrc", "ab" E "7" E "[3;3H" E "8X", {"abX"}, 3, 0},
    {"csi s u", "ab" E "[s" E "[3;3H" E "[uX", {"abX"}, 3, 0},
    {"decsc keeps the charset", E "(0" E "7" E "(B" E "8q", {"─"}, 1, 0},
    {"1048 saves and restores", "ab" E "[?1048h" E "[4;4H" E "[?1048lX", {"abX"}, 3, 0},
    {"restore without save goes home", "abc" E "8X", {"Xbc"}, 1, 0},
    {"origin mode", E "[2;3r" E "[?6h" E "[1;1HX" E "[9;1HY", {"", "X", "Y"}, 1, 2},
    {"origin mode home on set", "ab" E "[2;3r" E "[3;3H" E "[?6hX", {"ab", "X"}, 1, 1},
    {"decstr resets modes not the screen", "ab" E "[?7l" E "[4h" E "[!p" "cdefghijkl", {"abcdefghij", "kl"}, 2, 1},
};

// Needs no members or set-up: it only ties the suite to its parameter type, so that TEST_P can
// reach the current entry through GetParam.
class ScreenCases : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCases, RowsAndCursor) {
  const ScreenCase& c = GetParam();
  // The size has to come from the case, since tab stops, wrapping and clamping at the margins all
  // depend on it.
  Term t(c.cols, c.nrows);
  t.feed(c.input);
  // The checks are EXPECT rather than ASSERT, so a failing case reports its rows and its cursor
  // together; often one explains the other.
  EXPECT_EQ(t.rows(), c.rows);
  EXPECT_EQ(t.buf.cx(), c.cx);
  EXPECT_EQ(t.buf.cy(), c.cy);
  // Equal text and cursor do not prove that the marks kept beside the cells still belong to them
  // after an insertion, deletion or overwrite. Each row is asked, including those the table leaves
  // out as empty, because a cell that was erased or pushed out must take its marks with it.
  for (int y = 0; y < c.nrows; ++y) EXPECT_TRUE(t.buf.screen_line(y).marks_consistent()) << "row " << y;
}

// googletest accepts only letters, digits and underscores in a parameterised test's name. For
// instance, "region with top >= bottom ignored" becomes region_with_top____bottom_ignored, with
// four underscores for the two signs and the spaces around them.
std::string case_name(const ::testing::TestParamInfo<ScreenCase>& info) {
  std::string n;
  // The cast matters where char is signed: std::isalnum is undefined for negative values other
  // than EOF, which bytes of non-ASCII text would give.
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

// Makes one test of each table entry, so a failure names its case and a single case can be run
// with a filter on that name. A new entry in the table needs no further registration.
INSTANTIATE_TEST_SUITE_P(Table, ScreenCases, ::testing::ValuesIn(kScreenCases), case_name);

// A sequence cut anywhere between two feed calls completes in the next one.
TEST(Interpreter, SequencesSplitAcrossFeeds) {
  // Strings together the forms that leave the interpreter in the middle of something: a CSI with
  // two parameters, an OSC holding a non-ASCII character, the two-character ST that ends it, a
  // cursor move, a character set designation and a DCS. Printed letters stand between them, so
  // that a lost or leaked character shows.
  const std::string input = "a" E "[1;31mb" E "]0;t\xe4\xb8\xad" E "\\" E "[2;3Hc" E "(0q" E "P1$r" E "\\d";
  Term whole(10, 4);
  whole.feed(input);
  // The uncut run is the reference. The test says only that cutting changes nothing; what the
  // sequences do is the case table's business.
  const std::string expected = full_dump(whole.buf);
  // Decoded before cutting, so that a cut falls between code points and never inside the bytes of
  // one. The halves then go straight to the buffer, which takes UTF-32.
  const std::u32string text = decode_utf8(input);
  // Runs from 1 to size - 1, so that neither half is empty and each boundary between two code
  // points is tried once, on a fresh terminal.
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    Term split(10, 4);
    split.buf.feed(std::u32string_view(text).substr(0, cut));
    split.buf.feed(std::u32string_view(text).substr(cut));
    EXPECT_EQ(full_dump(split.buf), expected) << "cut at " << cut;
  }
}

TEST(Interpreter, WrapFlagsMarkContinuedRows) {
  Term t(10, 5);
  // Row 0 takes the ten digits and "abc" wraps to row 1; "x" is on row 2. The nine digits on row 3
  // leave one free column, too few for the two-cell character, which goes to row 4. Five rows hold
  // it all without scrolling, so the indices below stay valid. The flag sits on the row that is
  // continued, not on the one that continues it.
  t.feed("0123456789abc\r\nx\r\n" "123456789中");
  EXPECT_TRUE(t.buf.screen_line(0).wrapped());
  EXPECT_FALSE(t.buf.screen_line(1).wrapped());
  EXPECT_FALSE(t.buf.screen_line(2).wrapped());
  EXPECT_TRUE(t.buf.screen_line(3).wrapped()) << "a wide character moved to the next row continues it";
  // Row 4 of the sequence is index 3 here. Erasing the whole line has to drop its flag as well,
  // even though the character that wrapped from it is still on the row below.
  t.feed(E "[4;1H" E "[2K");
  EXPECT_FALSE(t.buf.screen_line(3).wrapped());
}

TEST(Interpreter, TitleFromOsc0And2Only) {
  Term t;
  t.feed(E "]2;build: ok\a");
  EXPECT_EQ(t.buf.title(), "build: ok");
  // Kept because comparing the text alone would miss a title that was set again to the same value.
  const auto serial = t.buf.title_serial();
  // Three OSC numbers that carry other things than a title: an icon name, a working directory and
  // clipboard data. Neither the text nor the serial may move.
  t.feed(E "]1;icon\a" E "]7;file://host/dir\a" E "]52;c;aGVsbG8=\a");
  EXPECT_EQ(t.buf.title(), "build: ok");
  EXPECT_EQ(t.buf.title_serial(), serial);
  // This one ends with ST instead of BEL. The control byte 0x01 disappears while the three bytes
  // of the ideograph stay, so the filter must not take UTF-8 bytes for controls.
  t.feed(E "]0;\xe4\xb8\xad\x01x" E "\\");
  EXPECT_EQ(t.buf.title(), "\xe4\xb8\xadx") << "controls are dropped from titles";
  // CAN ends the string without completing it, so the title from the step before must remain.
  t.feed(E "]0;unterminated\x18");
  EXPECT_EQ(t.buf.title(), "\xe4\xb8\xadx") << "an aborted OSC sets nothing";
  // Only the upper bound is checked: the test does not fix whether an overlong title is cut or
  // refused.
  t.feed(E "]0;" + std::string(100000, 'x') + "\a");
  EXPECT_LE(t.buf.title().size(), 4096u) << "titles are capped";
}

TEST(Interpreter, CombiningMarksAreCapped) {
  Term t;
  std::string s = "e";
  // One thousand copies of U+0301 for a single cell; without a cap, a stream of marks could make
  // one cell grow without end.
  for (int i = 0; i < 1000; ++i) s += "\xcc\x81";
  t.feed(s);
  EXPECT_LE(t.buf.screen_line(0).combining(0).size(), 8u);
  // Only the "e" moves the cursor. Marks take no column, whether they are kept or dropped past the
  // cap.
  EXPECT_EQ(t.buf.cx(), 1);
}

TEST(Interpreter, DirtyRowsFollowChanges) {
  Term t(10, 4);
  // Starts from a known state, so that rows marked while the terminal was set up do not count as
  // changes made by the input.
  t.buf.clear_dirty();
  EXPECT_FALSE(t.buf.any_dirty());
  t.feed(E "[3;1Hx");
  EXPECT_TRUE(t.buf.any_dirty());
  // Checks both directions: the written row, index 2, is dirty and the other three are not,
  // including row 0, which the cursor left without changing any cell.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(t.buf.row_dirty(y), y == 2) << y;
  t.buf.clear_dirty();
  // The cursor is put on the bottom row first, as a line feed higher up would only move it down
  // and scroll nothing.
  t.feed(E "[4;1H\n");  // a scroll moves every row
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(t.buf.row_dirty(y)) << y;
  t.buf.clear_dirty();
  // Nothing is printed after the switch, yet the rows shown now belong to another screen, so all
  // of them have to be drawn again.
  t.feed(E "[?1049h");
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(t.buf.row_dirty(y)) << y;
}

}  // namespace
}  // namespace korvanex::test
