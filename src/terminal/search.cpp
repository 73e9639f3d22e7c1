// Row-wise text search over a buffer's view (see search.h).
#include "terminal/search.h"

#include <algorithm>

#include "terminal/case_fold.h"

namespace korvanex {

// Finds a needle in buffer rows by flattening each row into a string plus a parallel list of cell
// columns, searching the string, and mapping hits back to columns. Both entry points prepare the
// needle once with the folding applied to the rows, then share the same per-row matcher. The
// single-row search returns its whole list, while the stepping search walks rows cyclically and
// stops at the first acceptable hit.
char32_t fold_case(char32_t ch) { return simple_case_fold(ch); }

namespace {

// The searchable characters of a row and the cell each one starts at.
struct RowText {
  std::u32string text;
  std::vector<int> cols;
};

void row_text(const Line& l, bool match_case, RowText& out) {
  out.text.clear();
  out.cols.clear();
  for (int x = 0; x < l.size(); ++x) {
    const Cell& c = l[x];
    // Skipping right halves keeps neighbouring two-cell characters adjacent in the text; their
    // blanks would otherwise break up a match.
    if (c.is_cont()) continue;
    char32_t ch = c.ch();
    out.text.push_back(match_case ? ch : fold_case(ch));
    out.cols.push_back(x);
  }
}

void matches_in(const TerminalBuffer& term, int line, const std::u32string& needle,
                bool match_case, RowText& scratch, std::vector<SearchMatch>& out) {
  const Line& l = term.get_line(line);
  row_text(l, match_case, scratch);
  std::size_t pos = 0;
  // The needle must not be empty, or `pos` would never advance; both callers return early for
  // that.
  while ((pos = scratch.text.find(needle, pos)) != std::u32string::npos) {
    const std::size_t end = pos + needle.size() - 1;
    int last = scratch.cols[end];
    // With a two-cell character at columns 0-1 and a letter at 2, `cols` is {0, 2}; matching only
    // the first gives last = 0, widened here to 1.
    if (l[last].is_wide() && last + 1 < l.size()) ++last;
    out.push_back(SearchMatch{line, scratch.cols[pos], last});
    pos += needle.size();
  }
}

std::u32string prepared(std::u32string_view needle, bool match_case) {
  std::u32string n(needle);
  if (!match_case) {
    for (auto& ch : n) ch = fold_case(ch);
  }
  return n;
}

}  // namespace

std::vector<SearchMatch> find_in_line(const TerminalBuffer& term, int line,
                                      std::u32string_view needle, bool match_case) {
  std::vector<SearchMatch> out;
  if (needle.empty() || line < 0 || line >= term.total_lines()) return out;
  RowText scratch;
  matches_in(term, line, prepared(needle, match_case), match_case, scratch, out);
  return out;
}

std::optional<SearchMatch> find_next(const TerminalBuffer& term, std::u32string_view needle,
                                     bool match_case, std::optional<CellPos> from, bool forward) {
  const int total = term.total_lines();
  if (needle.empty() || total <= 0) return std::nullopt;
  const std::u32string n = prepared(needle, match_case);
  RowText scratch;
  std::vector<SearchMatch> found;

  // Rows in search order: from the start row to the end of the view, then around again up to
  // and including the start row (its other side).
  const int start = from ? std::clamp(from->line, 0, total - 1) : (forward ? 0 : total - 1);
  for (int step = 0; step <= total; ++step) {
    int line = forward ? start + step : start - step;
    // Going backward from row 0 of 5, step 1 gives -1, which becomes 4.
    line = ((line % total) + total) % total;
    found.clear();
    matches_in(term, line, n, match_case, scratch, found);
    if (found.empty()) continue;
    const bool first_pass = step < total;
    if (forward) {
      for (const auto& m : found) {
        // On step 0 a match starting exactly at `from` is passed over, so repeated calls advance;
        // the final step can return it if nothing else matches.
        if (!from || step > 0 || !first_pass || CellPos{m.line, m.first_col} > *from) {
          if (step == total && from && CellPos{m.line, m.first_col} > *from) break;
          return m;
        }
      }
    } else {
      // Matches are stored left to right, so reverse order meets the nearest preceding one first.
      for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (!from || step > 0 || !first_pass || CellPos{it->line, it->first_col} < *from) {
          if (step == total && from && CellPos{it->line, it->first_col} < *from) break;
          return *it;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvanex
