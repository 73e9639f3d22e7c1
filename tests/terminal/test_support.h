// Helpers shared by the terminal tests: feeding UTF-8 text, reading rows back as text,
// and a buffer that records what it answers.
#pragma once

#include <string>
#include <vector>

#include "terminal/screen_text.h"
#include "terminal/terminal_buffer.h"
#include "text/utf8.h"

// ESC, for readable sequences: E "[2J".
#define E "\x1b"

namespace korvanex::test {

// A buffer whose answers are collected in `replies`.
struct Term {
  TerminalBuffer buf;
  std::string replies;
  explicit Term(int cols = 10, int rows = 4, int scrollback = 100,
                int full_lines = TerminalBuffer::kAutoFullLines)
      : buf(cols, rows, scrollback, full_lines) {
    buf.set_reply_sink([this](std::string_view b) { replies.append(b); });
  }
  Term& feed(std::string_view utf8) {
    buf.feed(decode_utf8(utf8));
    return *this;
  }
  // Screen rows as text, trailing empty rows removed.
  std::vector<std::string> rows() const;
  // Style of the cell at (x, y) of the screen, as style_text() words.
  std::string style_at(int x, int y) const;
};

// The whole state a program could observe, as text: every view line with its wrap flag and
// styles, the cursor, modes, region, title. Two buffers with equal dumps look the same.
std::string full_dump(const TerminalBuffer& t);

}  // namespace korvanex::test
