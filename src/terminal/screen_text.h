// Plain-text renderings of the buffer, for copying, the replay tool and tests.
//
// A row renders as its characters left to right, a two-cell character once, combining marks
// right after their base character, blank cells as spaces; trailing blanks are trimmed.
// With attributes, each run of cells with a non-default style gets a line of its own:
//   "@<row>:<first>-<last> <style>"  with style words such as fg=1 bg=#ff8000 bold inverse.
#pragma once

#include <string>

#include "terminal/terminal_buffer.h"

namespace korvanex {

std::string line_text(const Line& line);
std::string style_text(const Style& style);
// The screen shown, one line per row ending in "\n". With attrs, a first line
// "cursor <x>,<y>", then "reverse-screen" while DECSCNM is set, and the attribute runs after
// the rows.
std::string screen_text(const TerminalBuffer& term, bool attrs = false);

}  // namespace korvanex
