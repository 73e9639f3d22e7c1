// The selection of a terminal view: two cell positions over the buffer's view lines, the cells
// between them, word and line bounds for double and triple clicks, and the text a copy takes.
//
// Positions are view line indexes (on the main screen 0 is the oldest scrollback line; on the
// alternate screen the screen row) and 0-based columns, ordered by line and then column. The
// selection is the closed range between anchor and focus, so a click that set both to one cell
// still marks that cell although nothing is "selected" for copying.
//
// Copied text follows the rows: each row's selected cells left to right, a two-cell character
// once, combining marks after their base character, trailing blanks removed, rows joined by LF.
// A row that the host's output continued by automatic wrap joins the next row without LF and
// keeps its blanks, so a long command copied from the screen pastes back as one line.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>

#include "terminal/terminal_buffer.h"

namespace korvanex {

struct CellPos {
  int line = 0;
  int col = 0;
  friend auto operator<=>(const CellPos&, const CellPos&) = default;
};

using CellRange = std::pair<CellPos, CellPos>;  // first <= second, both included

class Selection {
 public:
  // Ordered ends, or unset while either end is unset.
  std::optional<CellRange> bounds() const;
  bool contains(int line, int col) const;
  // Both ends set and different.
  bool has_selection() const { return anchor && focus && *anchor != *focus; }
  // Clears both ends and the drag; true when there was anything to clear.
  bool clear();

  void start(CellPos at) {
    anchor = focus = at;
    selecting = true;
  }
  void set(CellPos first, CellPos last) {
    anchor = first;
    focus = last;
    selecting = false;
  }

  std::optional<CellPos> anchor;
  std::optional<CellPos> focus;
  bool selecting = false;  // a drag is in progress
};

// The word around (line, col): a maximal run of cells that are not white space, where blank,
// empty and right-half cells count as white space. Unset when the cell itself is white space or
// the line does not exist; col is clamped to the row.
std::optional<CellRange> word_bounds(const TerminalBuffer& term, int line, int col);

// The whole logical line through `line`: back over the rows that wrapped into it and forward
// over the rows it wrapped into, from column 0 to the last column.
CellRange line_bounds(const TerminalBuffer& term, int line);

// The text of the cells from first to last (inclusive, first <= last), as described above.
std::u32string selection_text(const TerminalBuffer& term, CellPos first, CellPos last);

}  // namespace korvanex
