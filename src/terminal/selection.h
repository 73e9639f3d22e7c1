// The selection of a terminal view: two cell positions over the buffer's view lines, the cells
// between them, word and line bounds for double and triple clicks, and the text a copy takes.
//
// Positions are view line indexes (on the main screen 0 is the oldest scrollback line; on the
// alternate screen the screen row) and 0-based columns, ordered by line and then column. The
// selection is the closed range between anchor and focus. A drag is measured between cell
// boundaries (the one nearest the pointer), as xterm does: a click, or a drag that comes back
// to where it started, selects nothing, and a drag across half a cell selects that cell.
//
// A selection lives only as long as the text under it: SelectionSnapshot tells the view when
// that text changed (new output over its rows, a screen switch, a resize that cut text off,
// lines leaving a full scrollback), and the view then drops the selection.
//
// Copied text follows the rows: each row's selected cells left to right, a two-cell character
// once, combining marks after their base character, trailing blanks removed, rows joined by LF.
// A row that the host's output continued by automatic wrap joins the next row without LF and
// keeps its blanks, so a long command copied from the screen pastes back as one line.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Both ends set: at least one cell is selected.
  bool has_selection() const { return anchor && focus; }
  // Clears both ends and the drag; true when there was anything to clear.
  bool clear();

  // A drag begins at a cell boundary (see drag_cells); nothing is selected until the pointer
  // reaches another boundary.
  void start(CellPos boundary) {
    anchor.reset();
    focus.reset();
    drag_from = boundary;
    selecting = true;
  }
  // The drag reached `boundary` in a view `cols` wide; true when the selected cells changed.
  bool drag_to(CellPos boundary, int cols);
  void set(CellPos first, CellPos last) {
    anchor = first;
    focus = last;
    selecting = false;
  }

  std::optional<CellPos> anchor;
  std::optional<CellPos> focus;
  bool selecting = false;  // a drag is in progress
  CellPos drag_from;       // the boundary the drag started at (while selecting)
};

// The cells a drag covers between two cell boundaries, given in either order. A boundary is a
// line and the column of the cell right of it (0 .. cols; cols is the right edge). Unset when
// no cell lies between them (the same boundary, or the right edge of one line and the left
// edge of the next).
std::optional<CellRange> drag_cells(CellPos from, CellPos to, int cols);

// What lay under a selection when it was made, to tell later whether that text changed. Only
// screen rows are kept: a line in the scrollback never changes, it can only move, and moving
// is seen from the buffer's counters. Taking and checking cost at most one screen of cells.
class SelectionSnapshot {
 public:
  void take(const TerminalBuffer& term, const CellRange& range);
  // True when the text of the range's lines differs from when it was taken (a resize that
  // only adds or removes blank cells at the right changes nothing), or the view lines no
  // longer mean the same rows (screen switch, scrollback lines dropped or cleared).
  [[nodiscard]] bool changed(const TerminalBuffer& term) const;

 private:
  bool alt_ = false;
  int cols_ = 0, scrollback_ = 0;
  std::uint64_t scrolled_ = 0;
  int first_kept_ = 0;                  // the first view line whose cells are kept
  std::vector<std::uint32_t> cells_;    // code points and flags of the kept lines, row by row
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
