// Selection membership, word and line bounds, and copy text (see selection.h).
#include "terminal/selection.h"

#include <algorithm>

namespace korvanex {

namespace {

bool is_white(char32_t ch) {
  return ch == 0 || ch == U' ' || (ch >= 0x09 && ch <= 0x0D) || ch == 0x85 || ch == 0xA0 ||
         ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 ||
         ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

// The character a cell shows for word matching: right halves count as blanks.
char32_t word_char(const Cell& c) { return c.is_cont() ? U' ' : c.ch(); }

void trim_trailing_white(std::u32string& s, std::size_t from) {
  std::size_t end = s.size();
  while (end > from && is_white(s[end - 1])) --end;
  s.resize(end);
}

}  // namespace

std::optional<CellRange> Selection::bounds() const {
  if (!anchor || !focus) return std::nullopt;
  if (*focus < *anchor) return CellRange{*focus, *anchor};
  return CellRange{*anchor, *focus};
}

bool Selection::contains(int line, int col) const {
  auto b = bounds();
  if (!b) return false;
  const auto& [s, e] = *b;
  if (line < s.line || line > e.line) return false;
  if (s.line == e.line) return col >= s.col && col <= e.col;
  if (line == s.line) return col >= s.col;
  if (line == e.line) return col <= e.col;
  return true;
}

bool Selection::clear() {
  if (!anchor && !focus) return false;
  anchor.reset();
  focus.reset();
  selecting = false;
  return true;
}

bool Selection::drag_to(CellPos boundary, int cols) {
  const std::optional<CellPos> old_anchor = anchor, old_focus = focus;
  if (auto cells = drag_cells(drag_from, boundary, cols)) {
    anchor = cells->first;
    focus = cells->second;
  } else {
    anchor.reset();
    focus.reset();
  }
  return anchor != old_anchor || focus != old_focus;
}

std::optional<CellRange> drag_cells(CellPos from, CellPos to, int cols) {
  if (cols <= 0) return std::nullopt;
  if (to < from) std::swap(from, to);
  // The first cell right of the earlier boundary, the last cell left of the later one.
  CellPos first = from.col >= cols ? CellPos{from.line + 1, 0} : from;
  CellPos last = to.col <= 0 ? CellPos{to.line - 1, cols - 1} : CellPos{to.line, to.col - 1};
  last.col = std::min(last.col, cols - 1);
  if (last < first) return std::nullopt;
  return CellRange{first, last};
}

void SelectionSnapshot::take(const TerminalBuffer& term, const CellRange& range) {
  alt_ = term.is_alternate();
  cols_ = term.cols();
  scrollback_ = term.scrollback_size();
  scrolled_ = term.scrolled_lines();
  const int screen_base = alt_ ? 0 : scrollback_;
  first_kept_ = std::max(range.first.line, screen_base);
  cells_.clear();
  const int last = std::min(range.second.line, term.total_lines() - 1);
  for (int i = first_kept_; i <= last; ++i) {
    for (const Cell& c : term.get_line(i)) cells_.push_back(c.bits());
  }
}

bool SelectionSnapshot::changed(const TerminalBuffer& term) const {
  if (term.is_alternate() != alt_) return true;
  // Every line that entered the scrollback since must have grown it; otherwise old lines were
  // dropped from the top (a full scrollback) or the scrollback was cleared, and view lines
  // shifted under the selection.
  const auto entered = term.scrolled_lines() - scrolled_;
  if (static_cast<std::int64_t>(term.scrollback_size()) - scrollback_ !=
      static_cast<std::int64_t>(entered)) {
    return true;
  }
  // A resize keeps every line where it was, cutting or padding it at the right: the text is
  // the same if the columns both widths have are, and what a narrower view cut off was blank.
  const int cols = term.cols();
  const int common = std::min(cols, cols_);
  const int kept_lines = static_cast<int>(cells_.size()) / std::max(1, cols_);
  for (int k = 0; k < kept_lines; ++k) {
    const int i = first_kept_ + k;
    if (i >= term.total_lines()) return true;
    const Line& line = term.get_line(i);
    const std::uint32_t* then = cells_.data() + static_cast<std::size_t>(k) * cols_;
    for (int x = 0; x < common; ++x) {
      if (line[x].bits() != then[x]) return true;
    }
    for (int x = common; x < cols_; ++x) {
      if (then[x] != Cell().bits()) return true;
    }
  }
  return false;
}

std::optional<CellRange> word_bounds(const TerminalBuffer& term, int line, int col) {
  if (line < 0 || line >= term.total_lines()) return std::nullopt;
  const Line& l = term.get_line(line);
  if (l.size() == 0) return std::nullopt;
  col = std::clamp(col, 0, l.size() - 1);
  if (is_white(word_char(l[col]))) return std::nullopt;
  int first = col;
  while (first > 0 && !is_white(word_char(l[first - 1]))) --first;
  int last = col;
  while (last + 1 < l.size() && !is_white(word_char(l[last + 1]))) ++last;
  // A two-cell character at the end of the word takes its right half with it.
  if (l[last].is_wide() && last + 1 < l.size()) ++last;
  return CellRange{{line, first}, {line, last}};
}

CellRange line_bounds(const TerminalBuffer& term, int line) {
  const int total = term.total_lines();
  line = std::clamp(line, 0, std::max(0, total - 1));
  int first = line;
  while (first > 0 && term.get_line(first - 1).wrapped()) --first;
  int last = line;
  while (last + 1 < total && term.get_line(last).wrapped()) ++last;
  return CellRange{{first, 0}, {last, std::max(0, term.cols() - 1)}};
}

std::u32string selection_text(const TerminalBuffer& term, CellPos first, CellPos last) {
  std::u32string out;
  const int total = term.total_lines();
  const int from = std::max(0, first.line);
  const int to = std::min(total - 1, last.line);
  std::size_t row_start = 0;  // where the current logical line began in `out`
  for (int i = from; i <= to; ++i) {
    const Line& l = term.get_line(i);
    const int c0 = (i == first.line) ? std::max(0, first.col) : 0;
    const int c1 = (i == last.line) ? std::min(l.size() - 1, last.col) : l.size() - 1;
    for (int x = c0; x <= c1; ++x) {
      const Cell& c = l[x];
      if (c.is_cont()) continue;
      char32_t ch = c.ch();
      out.push_back(ch == 0 ? U' ' : ch);
      if (c.has_combining()) out.append(l.combining(x));
    }
    // A row continued by automatic wrap runs on into the next one: no line end, and its blanks
    // are part of the text. The last selected row always ends normally.
    const bool joins = l.wrapped() && i < to && c1 == l.size() - 1;
    if (!joins) {
      trim_trailing_white(out, row_start);
      if (i < to) out.push_back(U'\n');
      row_start = out.size();
    }
  }
  while (!out.empty() && out.back() == U'\n') out.pop_back();
  return out;
}

}  // namespace korvanex
