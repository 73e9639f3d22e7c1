// TerminalCanvas: the text area of a terminal page. It paints a TerminalBuffer it does not own
// as rows of fixed-size cells, scrolls vertically over the buffer's view (scrollback, then
// screen), follows the newest output unless the user scrolled away, selects and copies text,
// pastes, reports the mouse to hosts that ask for it, finds text in the scrollback, zooms its
// font, and turns keys into the bytes that go to the host.
//
// Keys the view keeps for itself are listed with view_action() (key_encoder.h): Ctrl+Shift+C /
// Ctrl+Shift+V copy and paste, Shift+Insert pastes, Shift+PageUp/PageDown/Home/End scroll,
// Ctrl+= / Ctrl+- / Ctrl+0 zoom. Ctrl+Shift+O / D / B are left to the window's Device menu. A finished selection also becomes the X primary selection,
// which the middle button pastes. A selection is dropped once the text under it changes.
//
// Invariants: one vertical scroll unit is one line, so the view start in scroll units is the
// first visible line; rows are painted at device y = (line - first visible line) * _cell_h.
// The first update after a quiet spell is invalidated on the next turn of the event loop; the
// updates after it are coalesced by a one-shot timer into one repaint per kRefreshDelayMs, and
// only rows the buffer marked dirty (plus the cursor's old and new rows) are invalidated unless
// the view itself moved. The wx-free halves live in the terminal layer:
// key_encoder.h (keys, paste, mouse), selection.h (selection and copy text), search.h (find).
//
// Painting is in terminal_painter.cpp, the find bar in find_bar.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/font.h>
#include <wx/menu.h>
#include <wx/window.h>
#include <wx/timer.h>

#include "terminal/key_encoder.h"
#include "terminal/palette.h"
#include "terminal/search.h"
#include "terminal/selection.h"
#include "terminal/terminal_buffer.h"

namespace korvanex {

class FindBar;
class ViewScrollBar;

// A plain window, not a panel: a panel hands its focus on to its children, so once the find
// bar existed the canvas could never hold the keyboard again. The canvas keeps its own view
// position (the first line shown) and moves a separate scroll bar, see TerminalPane.
class TerminalCanvas : public wxWindow {
 public:
  static constexpr int kRefreshDelayMs = 16;

  TerminalCanvas(wxWindow* parent, TerminalBuffer* term);
  ~TerminalCanvas() override;

  // The buffer changed: updates the scroll extent and the follow state, schedules a repaint.
  void notify_updated();
  // Shows the last lines of the view.
  void scroll_to_bottom();

  bool has_selection() const { return _sel.has_selection(); }
  void clear_selection();
  // Puts the selected text on the clipboard; false when there is none or the clipboard failed.
  bool copy_selection();
  // The text a copy would take (empty without a selection).
  std::u32string selection_text_now() const;

  // Makes the font `steps` points larger (negative: smaller) within kMinFontPoints to
  // kMaxFontPoints; 0 goes back to the size it started with. The page hears of the new cell
  // size through on_geometry_changed, as after a resize.
  static constexpr int kMinFontPoints = 6;
  static constexpr int kMaxFontPoints = 48;
  void zoom_font(int steps);
  int font_points() const;

  // The find bar (Ctrl+Shift+F).
  void open_find_bar();
  void close_find_bar();
  bool find_bar_shown() const;
  // Sets the text looked for and jumps to the newest match; then next/previous move on.
  void set_find_text(std::u32string_view text, bool match_case);
  bool find_next_match(bool forward);
  const std::optional<SearchMatch>& current_match() const { return _find_current; }

  // Draws view lines [first, last) into `dc`, line `first` at device y `y0`, `width` pixels
  // wide, with selection, find highlights and cursor as on screen. Used by the paint handler,
  // and by tests and benchmarks with a memory DC.
  void draw_lines(wxDC& dc, int first, int last, int y0, int width);

  // The timestamp column left of the text: `text` gives the words for an absolute line of the
  // main screen (TerminalBuffer::scrolled_lines() + screen row; scrollback lines count back
  // from there), nothing for a line without. The column takes its width from the window: the
  // grid keeps its columns (what the far end was told), and those that no longer fit stay out
  // of sight on the right until the column goes. An empty function takes the column away. The
  // alternate screen shows no times.
  using GutterText = std::function<std::optional<std::string>(long long absolute_line)>;
  static constexpr int kGutterChars = 13;  // "12:03:11.482" and a space
  void set_gutter(GutterText text);
  bool gutter_shown() const { return static_cast<bool>(_gutter); }
  // The column's width in pixels (0 without it).
  int gutter_width() const { return _gutter ? kGutterChars * _cell_w : 0; }
  // What the column shows beside screen row `screen_row` (nothing without the column, for a row
  // without a time, or on the alternate screen).
  std::optional<std::string> gutter_text(int screen_row) const;

  // Lines that fit in the client area below which nothing but the bottom pad is left.
  int visible_lines() const;
  int first_visible_line() const;
  bool follow_tail() const { return _follow_tail; }
  const wxFont& terminal_font() const { return _font; }
  // True when runs of plain characters can be drawn with one text call (the font's advance
  // equals the cell width exactly).
  bool run_painting() const { return _runs_ok; }
  // Paint events handled so far (tests count repaints with it).
  int paint_count() const { return _paint_count; }
  // Rows the last paint event drew (tests check that a small change repaints only its rows).
  int last_paint_rows() const { return _last_paint_rows; }
  // Overrides how the Caps Lock state is read (tests; the default asks the keyboard).
  std::function<bool()> caps_lock_state;
  // Overrides whether the canvas counts as focused for the cursor shape (tests; default: it has
  // the keyboard focus).
  std::optional<bool> focused_override;

  TerminalBuffer* term;
  int _cell_w = 8;
  int _cell_h = 16;
  int _text_y_offset = 1;
  int bottom_pad_px = 4;
  // Keys go out as bytes; typed text (with an ESC before it for Alt) and pasted text go out as
  // text, which the page's session encodes in its own encoding and frames for bracketed paste.
  std::function<void(std::string_view bytes)> on_key_bytes;
  std::function<void(std::u32string_view text, bool esc_prefix)> on_text;
  std::function<void(std::u32string_view text)> on_paste;
  std::function<void()> on_geometry_changed;
  // The page's own items of the right-click menu (connect, disconnect, log ...), appended after
  // Copy and Paste; the chosen one's id goes to on_page_item.
  std::function<void(wxMenu& menu)> add_page_items;
  std::function<void(int id)> on_page_item;

  // Selection as view lines and columns (see selection.h); exposed for the page and tests.
  Selection _sel;
  // What was under the selection when it was made (see selection.h).
  SelectionSnapshot _sel_snapshot;

  // The bar that shows and moves the view (none: the view moves only by wheel and keys).
  void attach_scrollbar(ViewScrollBar* bar);

 private:
  // Geometry and scrolling.
  void _make_terminal_font();
  void _recalc_metrics();
  void _update_virtual_size();
  int _max_top() const;
  bool _set_top(int line);
  void _update_bar();
  bool _calc_follow_tail() const;
  void _scroll_to_line(int line);
  void _schedule_refresh();
  void _on_refresh_timer(wxTimerEvent&);
  void _invalidate_changes();
  void _refresh_line(int line);
  void _place_find_bar();

  // Events.
  void _on_paint(wxPaintEvent&);
  void _on_size(wxSizeEvent&);
  void _on_mousewheel(wxMouseEvent&);
  void _on_left_down(wxMouseEvent&);
  void _on_left_dclick(wxMouseEvent&);
  void _on_left_up(wxMouseEvent&);
  void _on_motion(wxMouseEvent&);
  void _on_other_button(wxMouseEvent&);
  void _on_right_down(wxMouseEvent&);
  void _on_key_down(wxKeyEvent&);
  void _on_char(wxKeyEvent&);
  void _on_focus(wxFocusEvent&);

  // Input helpers.
  CellPos _mouse_to_cell(const wxPoint& p) const;
  // The cell boundary nearest the pointer, where a drag selection starts or ends.
  CellPos _mouse_to_boundary(const wxPoint& p) const;
  bool _mouse_reporting(const wxMouseEvent& ev) const;
  void _report_mouse(const wxMouseEvent& ev, MouseAction action, MouseButton button);
  void _send(std::string_view bytes);
  void _send_text(std::u32string_view text, bool esc_prefix);
  // Pastes the clipboard, or the primary selection; false when it could not be read.
  bool _paste_clipboard(bool primary);
  // Makes the selected text the primary selection.
  void _own_primary();
  void _selection_changed();
  // Moves the view as the user asked (keys), keeping within the lines there are.
  void _scroll_by_user(int first_line);

  // Painting helpers (terminal_painter.cpp).
  struct Fonts;
  const wxFont& _font_for(std::uint16_t attrs);
  bool _simple_glyph(char32_t ch);
  void _draw_line(wxDC& dc, const Line& line, int line_idx, int y0);
  void _draw_cursor(wxDC& dc, const Line& line, int x, int y0);
  void _draw_gutter(wxDC& dc, int first, int last, int y0);
  std::optional<std::string> _gutter_for_view_line(int line) const;
  bool _has_focus_for_cursor() const;

  wxFont _font;
  int _base_points = 11;
  wxFont _font_bold, _font_italic, _font_bold_italic;
  bool _runs_ok = false;
  int _ascent = 12;
  // The cairo context and Pango layout of the draw_lines call in progress, where the platform
  // draws with Pango (see terminal_painter.cpp); null otherwise.
  void* _pango_cr = nullptr;
  void* _pango_layout = nullptr;
  std::unordered_map<char32_t, bool> _simple_cache;
  GutterText _gutter;

  bool _follow_tail = true;
  // The view's first line, shown and moved by the bar when there is one.
  int _top = 0;
  ViewScrollBar* _bar = nullptr;
  bool _last_alt = false;
  bool _refresh_pending = false;
  wxTimer _refresh_timer;
  int _paint_count = 0;
  int _last_paint_rows = 0;

  // What the window showed when it was last invalidated, to tell dirty rows from a moved view.
  struct ViewState {
    int first = -1, total = -1, scrollback = -1, cols = -1, rows = -1;
    std::uint64_t scrolled = 0;
    bool alt = false;
    wxSize client;
    bool operator==(const ViewState&) const = default;
  };
  ViewState _shown;
  int _shown_cursor_line = -1;
  int _shown_cursor_col = -1;
  bool _shown_cursor_on = false;

  // Mouse reporting state: the button held (for drag reports) and the last reported cell.
  MouseButton _report_button = MouseButton::None;
  CellPos _last_report_cell{-1, -1};
  // Triple-click detection: time and line of the last double-click.
  long long _last_dclick_ms = -1000000;
  int _last_dclick_line = -1;

  // Find in the scrollback.
  FindBar* _find_bar = nullptr;
  std::u32string _find_text;
  bool _find_case = false;
  std::optional<SearchMatch> _find_current;
  std::vector<SearchMatch> _row_matches;  // scratch for painting
};

// The canvas with its scroll bar beside it (see view_scroll_bar.h for why the bar is our own).
class TerminalPane : public wxWindow {
 public:
  TerminalPane(wxWindow* parent, TerminalBuffer* term);
  // Clicks land on the canvas or the bar; the pane itself never takes the keyboard.
  bool AcceptsFocus() const override { return false; }

  TerminalCanvas* canvas;
  ViewScrollBar* bar;
};

}  // namespace korvanex
