// Fuzz target for the terminal core: arbitrary bytes go through the UTF-8 decoder into
// TerminalBuffer::feed, in pieces, with resizes between pieces, and the buffer's invariants
// are checked after each piece:
//   - the cursor lies inside the screen;
//   - every row of both screens and of the scrollback has exactly cols cells;
//   - a two-cell character's halves always come as a pair;
//   - every cell's style id resolves in the style table;
//   - the scrollback holds at most its cap and the view indexes add up;
//   - every answer sent to the host is one of the fixed forms the terminal produces;
//   - a twin terminal fed the same, which keeps every line that leaves the screen in the
//     compact store instead of as a row, reads back the same lines (cells, styles, marks and
//     wrap flags).
//
// Input layout: byte 0 and 1 choose the first size; after that, 0xFE separates pieces and
// the byte following it chooses the size for a resize before the next piece.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "terminal/terminal_buffer.h"
#include "text/utf8.h"

namespace {

using korvanex::Line;
using korvanex::TerminalBuffer;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check_line(const TerminalBuffer& t, const Line& l) {
  if (l.size() != t.cols()) fail("row width differs from cols");
  for (int x = 0; x < l.size(); ++x) {
    const korvanex::Cell& c = l[x];
    if (!l.style_id_valid(c.style_id())) fail("style id out of range");
    if (c.is_wide() && (x + 1 >= l.size() || !l[x + 1].is_cont())) fail("wide cell without right half");
    if (c.is_cont() && (x == 0 || !l[x - 1].is_wide())) fail("right half without left half");
    if (c.has_combining() && l.combining(x).empty()) fail("combining flag without marks");
  }
  if (!l.marks_consistent()) fail("marks kept for a cell without the combining flag");
}

void check(const TerminalBuffer& t) {
  if (t.cx() < 0 || t.cx() >= t.cols() || t.cy() < 0 || t.cy() >= t.rows()) fail("cursor outside screen");
  if (t.scroll_top() < 0 || t.scroll_top() >= t.scroll_bottom() || t.scroll_bottom() >= t.rows())
    fail("scroll region");
  if (t.scrollback_size() > t.max_scrollback()) fail("scrollback above its cap");
  if (t.total_lines() != (t.is_alternate() ? t.rows() : t.scrollback_size() + t.rows())) fail("total_lines");
  for (int i = 0; i < t.total_lines(); ++i) check_line(t, t.get_line(i));
  for (int y = 0; y < t.rows(); ++y) check_line(t, t.screen_line(y));
}

// The twins' lines must match whatever form their scrollback keeps them in.
void check_same(const TerminalBuffer& rows, const TerminalBuffer& compact) {
  if (rows.total_lines() != compact.total_lines()) fail("twins differ in their number of lines");
  for (int i = 0; i < rows.total_lines(); ++i) {
    const Line& a = rows.get_line(i);
    const Line& b = compact.get_line(i);
    if (a.size() != b.size() || a.wrapped() != b.wrapped()) fail("twins differ in a line's width or wrap flag");
    for (int x = 0; x < a.size(); ++x) {
      if (a[x].bits() != b[x].bits()) fail("twins differ in a cell");
      if (!(a.cell_style(x) == b.cell_style(x))) fail("twins differ in a cell's style");
      if (a.combining(x) != b.combining(x)) fail("twins differ in a cell's marks");
    }
  }
}

bool allowed_reply(const std::string& r) {
  static const std::regex forms(
      "\x1b\\[\\?62;22c|\x1b\\[>1;10;0c|\x1b\\[0n|\x1b\\[[0-9]+;[0-9]+R|\x1b\\[\\?[0-9]+;[0-9]+;1R|"
      "\x1b\\[\\??[0-9]+;[0-2]\\$y");
  return std::regex_match(r, forms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TerminalBuffer t(2 + data[0] % 40, 2 + data[1] % 12, 30);
  TerminalBuffer twin(t.cols(), t.rows(), 30, 0);  // every line that leaves it compact
  bool bad_reply = false;
  t.set_reply_sink([&](std::string_view r) {
    if (!allowed_reply(std::string(r))) bad_reply = true;
  });
  korvanex::Utf8Decoder dec;
  std::u32string text;
  std::size_t pos = 2;
  while (pos <= size) {
    std::size_t end = pos;
    while (end < size && data[end] != 0xFE) ++end;
    text.clear();
    dec.decode(std::string_view(reinterpret_cast<const char*>(data + pos), end - pos), text);
    t.feed(text);
    twin.feed(text);
    check(t);
    check_same(t, twin);
    if (bad_reply) fail("reply outside the allowed forms");
    if (end + 1 < size) {
      const std::uint8_t s = data[end + 1];
      t.resize(2 + s % 37, 2 + (s / 37) % 11);
      twin.resize(t.cols(), t.rows());
      check(t);
      check_same(t, twin);
      pos = end + 2;
    } else {
      break;
    }
  }
  return 0;
}
