// Text renderings of rows and styles (see screen_text.h for the format).
#include "terminal/screen_text.h"

#include <cstdio>

#include "text/utf8.h"

namespace korvanex {

namespace {

std::string color_text(const Color& c) {
  char buf[16];
  switch (c.kind) {
    case Color::Kind::Default: return "default";
    case Color::Kind::Palette: std::snprintf(buf, sizeof buf, "%u", c.index); return buf;
    case Color::Kind::Rgb: std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b); return buf;
  }
  return "?";
}

}  // namespace

std::string line_text(const Line& line) {
  std::string out;
  // Byte length of `out` after the last cell that counts as content. Bytes, not columns, because
  // one character may take several in UTF-8.
  std::size_t keep = 0;
  for (int x = 0; x < line.size(); ++x) {
    const Cell& c = line[x];
    if (c.is_cont()) continue;
    append_utf8(out, c.ch() == 0 ? U' ' : c.ch());
    for (char32_t m : line.combining(x)) append_utf8(out, m);
    // A space that carries combining marks counts as content, so trimming can't strip its marks.
    if (c.ch() != U' ' || c.has_combining()) keep = out.size();
  }
  out.resize(keep);
  return out;
}

// Joins the words with single spaces, colours first and then attributes in bit order; the default
// style gives an empty string.
std::string style_text(const Style& s) {
  std::string out;
  auto word = [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  if (!s.fg.is_default()) word("fg=" + color_text(s.fg));
  if (!s.bg.is_default()) word("bg=" + color_text(s.bg));
  // The position in this array is the bit number in `attrs`, so the order must match the bits:
  // attrs 0x21 (bits 0 and 5) gives "bold inverse".
  static const char* const names[] = {"bold", "faint", "italic", "underline",
                                      "blink", "inverse", "hidden", "strike"};
  for (int i = 0; i < 8; ++i)
    if (s.attrs & (1u << i)) word(names[i]);
  return out;
}

std::string screen_text(const TerminalBuffer& term, bool attrs) {
  std::string out;
  if (attrs) {
    out += "cursor " + std::to_string(term.cx()) + "," + std::to_string(term.cy()) + "\n";
    if (term.modes().reverse_screen) out += "reverse-screen\n";
  }
  for (int y = 0; y < term.rows(); ++y) {
    out += line_text(term.screen_line(y));
    out += '\n';
  }
  if (!attrs) return out;
  // A second pass over the rows, so that the runs come after all the text.
  for (int y = 0; y < term.rows(); ++y) {
    const Line& line = term.screen_line(y);
    int x = 0;
    while (x < line.size()) {
      const std::uint32_t id = line[x].style_id();
      const Style style = line.style(id);
      // `end` is exclusive and starts past x, so each turn advances by at least one cell. With
      // only cells 3 to 5 of row 2 bold, x = 3 and end = 6, which prints "@2:3-5 bold".
      int end = x + 1;
      // The right half of a two-cell character belongs to the run of its left half; a run
      // goes on over cells whose ids differ but whose styles are the same.
      while (end < line.size() &&
             (line[end].style_id() == id || line[end].is_cont() || line.style(line[end].style_id()) == style))
        ++end;
      // Runs in the default style print nothing but are still stepped over below.
      if (style != Style{}) {
        out += '@';
        out += std::to_string(y);
        out += ':';
        out += std::to_string(x);
        out += '-';
        out += std::to_string(end - 1);
        out += ' ';
        out += style_text(style);
        out += '\n';
      }
      x = end;
    }
  }
  return out;
}

}  // namespace korvanex
