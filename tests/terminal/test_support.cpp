/*
 * Turns the state of a terminal buffer into plain strings that tests can compare. Row text goes
 * through line_text() and styles through style_text(), so expectations name what is displayed
 * rather than raw cell values. The full dump walks scrollback and screen together, oldest line
 * first.
 */
#include "test_support.h"

namespace korvanex::test {

// Empty rows between text are kept, so an index in the result is still a screen row number.
std::vector<std::string> Term::rows() const {
  std::vector<std::string> out;
  for (int y = 0; y < buf.rows(); ++y) out.push_back(line_text(buf.screen_line(y)));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string Term::style_at(int x, int y) const {
  return style_text(buf.screen_line(y).cell_style(x));
}

std::string full_dump(const TerminalBuffer& t) {
  std::string out;
  const Modes& m = t.modes();
  out += "size " + std::to_string(t.cols()) + "x" + std::to_string(t.rows()) + " cursor " +
         std::to_string(t.cx()) + "," + std::to_string(t.cy()) + (t.wrap_pending() ? " pending" : "") +
         " region " + std::to_string(t.scroll_top()) + "-" + std::to_string(t.scroll_bottom()) +
         (t.is_alternate() ? " alt" : " main") + " sb " + std::to_string(t.scrollback_size()) + "\n";
  // The flags are printed without separators, so a difference is read by position: the fourth
  // digit is autowrap.
  out += "modes " + std::to_string(m.cursor_keys_app) + std::to_string(m.keypad_app) +
         std::to_string(m.origin) + std::to_string(m.autowrap) + std::to_string(m.insert) +
         std::to_string(m.cursor_visible) + std::to_string(m.bracketed_paste) +
         std::to_string(m.focus_events) + std::to_string(m.alternate_scroll) +
         std::to_string(static_cast<int>(m.mouse)) + std::to_string(m.mouse_sgr) +
         std::to_string(m.newline) + std::to_string(m.reverse_screen) +
         " cursor-style " + std::to_string(static_cast<int>(t.cursor_style())) +
         " pen " + style_text(t.current_style()) + " title " + t.title() + "\n";
  for (int i = 0; i < t.total_lines(); ++i) {
    const Line& l = t.get_line(i);
    out += (l.wrapped() ? "+" : "|") + line_text(l) + "\n";
    for (int x = 0; x < l.size(); ++x) {
      const Cell& c = l[x];
      // Styles are written out as text, not as ids, so two rows that number the same styles
      // differently still dump alike.
      if (c.style_id() != 0 || c.is_wide() || c.is_cont())
        out += "  " + std::to_string(x) + (c.is_wide() ? "W" : "") + (c.is_cont() ? "C" : "") +
               " " + style_text(l.style(c.style_id())) + "\n";
    }
  }
  return out;
}

}  // namespace korvanex::test
