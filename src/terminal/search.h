// Find in the scrollback: matches of a text in the rows of a buffer's view.
//
// A row is searched as the characters of its cells (a two-cell character once, combining marks
// left out), so a match maps back to the cells it covers, the right half of a two-cell
// character included. Matching is per row. Without "match case", letters compare by simple
// case folding of every script (case_fold.h). Searching a full 8000-line scrollback
// walks each row once per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/selection.h"
#include "terminal/terminal_buffer.h"

namespace korvanex {

struct SearchMatch {
  int line = 0;
  int first_col = 0;  // first cell of the match
  int last_col = 0;   // last cell of the match, included
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

// Simple case folding of one character.
char32_t fold_case(char32_t ch);

// Every non-overlapping match in view line `line`, left to right.
std::vector<SearchMatch> find_in_line(const TerminalBuffer& term, int line,
                                      std::u32string_view needle, bool match_case);

// The next match after `from` (forward: towards newer lines) or before it (backward), wrapping
// around the view once. Without `from`, forward starts at the top and backward at the bottom.
// Unset when the text does not occur or is empty.
std::optional<SearchMatch> find_next(const TerminalBuffer& term, std::u32string_view needle,
                                     bool match_case, std::optional<CellPos> from, bool forward);

}  // namespace korvanex
