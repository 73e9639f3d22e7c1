// TerminalCanvas: construction, scrolling and following, repaint scheduling, keys, mouse,
// selection and clipboard. Painting is in terminal_painter.cpp.
#include "gui/terminal/terminal_canvas.h"

#include <algorithm>
#include <chrono>

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "gui/terminal/find_bar.h"
#include "gui/terminal/view_scroll_bar.h"
#include "gui/common/i18n.h"
#include "platform/trace.h"
#include "transport/text_codec.h"

namespace korvanex {

namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

unsigned key_mods(const wxKeyboardState& ev) {
  unsigned m = KeyMods::none;
  if (ev.ShiftDown()) m |= KeyMods::shift;
  if (ev.AltDown()) m |= KeyMods::alt;
  if (ev.RawControlDown()) m |= KeyMods::ctrl;
  return m;
}

// The keys that have no character of their own, by wx key code.
Key special_key(int code) {
  switch (code) {
    case WXK_ESCAPE: return Key::Escape;
    case WXK_RETURN: return Key::Enter;
    case WXK_NUMPAD_ENTER: return Key::KeypadEnter;
    case WXK_BACK: return Key::Backspace;
    case WXK_TAB:
    case WXK_NUMPAD_TAB: return Key::Tab;
    case WXK_UP:
    case WXK_NUMPAD_UP: return Key::Up;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: return Key::Down;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT: return Key::Right;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT: return Key::Left;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: return Key::Home;
    case WXK_END:
    case WXK_NUMPAD_END: return Key::End;
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT: return Key::Insert;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE: return Key::Delete;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: return Key::PageUp;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: return Key::PageDown;
    case WXK_F1: return Key::F1;
    case WXK_F2: return Key::F2;
    case WXK_F3: return Key::F3;
    case WXK_F4: return Key::F4;
    case WXK_F5: return Key::F5;
    case WXK_F6: return Key::F6;
    case WXK_F7: return Key::F7;
    case WXK_F8: return Key::F8;
    case WXK_F9: return Key::F9;
    case WXK_F10: return Key::F10;
    case WXK_F11: return Key::F11;
    case WXK_F12: return Key::F12;
    case WXK_NUMPAD_ADD: return Key::KeypadAdd;
    case WXK_NUMPAD_SUBTRACT: return Key::KeypadSubtract;
    case WXK_NUMPAD_MULTIPLY: return Key::KeypadMultiply;
    case WXK_NUMPAD_DIVIDE: return Key::KeypadDivide;
    default: return Key::None;
  }
}

// The key a Ctrl combination names for control_byte(): letters by key code, Shift+- as '_'.
char32_t ctrl_key_char(int code, bool shift) {
  if (code == WXK_SPACE) return U' ';
  if (code == '-' && shift) return U'_';
  if (code > 0 && code < 127) return static_cast<char32_t>(code);
  return 0;
}

// The canvas whose selection was last put into the X primary selection. wxGTK keeps that text
// until another program takes the selection; at exit it frees only the clipboard's text, so the
// canvas gives the primary selection up itself when it goes (see ~TerminalCanvas).
const TerminalCanvas* g_primary_owner = nullptr;

}  // namespace

TerminalCanvas::TerminalCanvas(wxWindow* parent, TerminalBuffer* term_)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS),
      term(term_),
      _refresh_timer(this) {
  SetName("TerminalCanvas");
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxBLACK);
  _make_terminal_font();
  _recalc_metrics();
  _last_alt = term->is_alternate();

  Bind(wxEVT_PAINT, &TerminalCanvas::_on_paint, this);
  Bind(wxEVT_SIZE, &TerminalCanvas::_on_size, this);
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  Bind(wxEVT_MOUSEWHEEL, &TerminalCanvas::_on_mousewheel, this);
  Bind(wxEVT_TIMER, &TerminalCanvas::_on_refresh_timer, this, _refresh_timer.GetId());
  Bind(wxEVT_LEFT_DOWN, &TerminalCanvas::_on_left_down, this);
  Bind(wxEVT_LEFT_DCLICK, &TerminalCanvas::_on_left_dclick, this);
  Bind(wxEVT_LEFT_UP, &TerminalCanvas::_on_left_up, this);
  Bind(wxEVT_MOTION, &TerminalCanvas::_on_motion, this);
  Bind(wxEVT_RIGHT_DOWN, &TerminalCanvas::_on_right_down, this);
  for (auto type : {wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_UP}) {
    Bind(type, &TerminalCanvas::_on_other_button, this);
  }
  Bind(wxEVT_KEY_DOWN, &TerminalCanvas::_on_key_down, this);
  Bind(wxEVT_CHAR, &TerminalCanvas::_on_char, this);
  Bind(wxEVT_SET_FOCUS, &TerminalCanvas::_on_focus, this);
  Bind(wxEVT_KILL_FOCUS, &TerminalCanvas::_on_focus, this);
}

TerminalCanvas::~TerminalCanvas() {
  _refresh_timer.Stop();
  // The primary selection belongs to what is shown: text selected in a page that closes leaves
  // it, as a terminal program's selection does when the program ends.
  if (g_primary_owner == this) {
    g_primary_owner = nullptr;
    wxTheClipboard->UsePrimarySelection(true);
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
    wxTheClipboard->UsePrimarySelection(false);
  }
}

// ---- Font and metrics ---------------------------------------------------------------------

void TerminalCanvas::_make_terminal_font() {
  // The preferred faces first, then the monospace faces a Linux desktop usually has. A face
  // counts only if the font enumerator knows it: toolkits that substitute a missing face would
  // otherwise accept the first name whatever it gives.
  static const char* const kFaces[] = {"Cascadia Mono",    "Consolas",       "MobaFont",
                                       "Courier New",      "DejaVu Sans Mono", "Noto Sans Mono",
                                       "Liberation Mono"};
  for (const char* face : kFaces) {
    if (!wxFontEnumerator::IsValidFacename(face)) continue;
    wxFont f(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE).FaceName(face));
    if (f.IsOk()) {
      _font = f;
      debug_print(std::string("face_name: ") + face);
      break;
    }
  }
  if (!_font.IsOk()) _font = wxFont(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE));
  _base_points = _font.GetPointSize();
  _font_bold = _font.Bold();
  _font_italic = _font.Italic();
  _font_bold_italic = _font.Bold().Italic();
}

void TerminalCanvas::_recalc_metrics() {
  wxClientDC dc(this);
  dc.SetFont(_font);
  wxCoord w = 0, h = 0, descent = 0;
  dc.GetTextExtent("M", &w, &h);
  _cell_w = std::max<int>(6, w);
  dc.GetTextExtent("Mg", &w, &h, &descent);
  _cell_h = std::max<int>(12, h + 2);
  _text_y_offset = std::max(1, (_cell_h - h) / 2);
  _ascent = h - descent;
  // Runs of plain characters go out in one text call only if the font advances exactly one
  // cell per character (in both weights); otherwise every glyph is placed by itself.
  const wxString probe(wxT('M'), 64);
  wxCoord run_w = 0;
  dc.GetTextExtent(probe, &run_w, &h);
  wxCoord bold_w = 0;
  dc.SetFont(_font_bold);
  dc.GetTextExtent(probe, &bold_w, &h);
  _runs_ok = run_w == 64 * _cell_w && bold_w == 64 * _cell_w;
  _simple_cache.clear();
  _update_virtual_size();
}

// ---- Scrolling and following ---------------------------------------------------------------

// The view's first line is kept here; the bar, when there is one, only shows it. Like a scrolled
// window, the view never starts below the point where the last line reaches the bottom.
void TerminalCanvas::_update_virtual_size() {
  _set_top(_top);
  _update_bar();
}

int TerminalCanvas::_max_top() const {
  return std::max(0, term->total_lines() - GetClientSize().y / std::max(1, _cell_h));
}

bool TerminalCanvas::_set_top(int line) {
  line = std::clamp(line, 0, _max_top());
  if (line == _top) return false;
  _top = line;
  _update_bar();
  Refresh(false);
  return true;
}

void TerminalCanvas::_update_bar() {
  if (!_bar) return;
  _bar->set_view(_top, std::max(1, GetClientSize().y / std::max(1, _cell_h)), term->total_lines());
}

// The follow state is taken from where the view ends up, so that one step away from the bottom
// is not undone by the next output.
void TerminalCanvas::attach_scrollbar(ViewScrollBar* bar) {
  _bar = bar;
  _bar->on_scroll = [this](int first_line) {
    _set_top(first_line);
    _follow_tail = _calc_follow_tail();
  };
  _bar->on_wheel = [this](wxMouseEvent& ev) { _on_mousewheel(ev); };
  _update_bar();
}

int TerminalCanvas::visible_lines() const {
  const int h = std::max(0, GetClientSize().y - bottom_pad_px);
  return std::max(1, h / std::max(1, _cell_h));
}

int TerminalCanvas::first_visible_line() const { return _top; }

bool TerminalCanvas::_calc_follow_tail() const {
  return first_visible_line() + visible_lines() >= term->total_lines() - 1;
}

void TerminalCanvas::scroll_to_bottom() { _set_top(term->total_lines() - visible_lines()); }

void TerminalCanvas::_scroll_to_line(int line) { _set_top(line); }

void TerminalCanvas::notify_updated() {
  _update_virtual_size();
  // As in xterm, a selection goes once the text under it changes.
  if (_sel.has_selection() && _sel_snapshot.changed(*term)) clear_selection();
  const bool alt = term->is_alternate();
  if (alt != _last_alt) {
    _last_alt = alt;
    _follow_tail = !alt;
    if (alt) {
      _scroll_to_line(0);
    } else {
      scroll_to_bottom();
    }
  }
  if (!alt && _follow_tail) scroll_to_bottom();
  _schedule_refresh();
}

void TerminalCanvas::_on_mousewheel(wxMouseEvent& ev) {
  const int delta = ev.GetWheelDelta() > 0 ? ev.GetWheelDelta() : 120;
  if (ev.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) return;
  const int notches = ev.GetWheelRotation() / delta;
  const int lines = (ev.GetWheelRotation() * 3) / delta;

  // A host that asked for the mouse gets the wheel, one report per notch.
  if (_mouse_reporting(ev)) {
    for (int i = 0; i < std::abs(notches); ++i) {
      _report_mouse(ev, notches > 0 ? MouseAction::WheelUp : MouseAction::WheelDown,
                    MouseButton::None);
    }
    return;
  }
  // Full-screen programs have no scrollback: the wheel moves their cursor instead (less, vim
  // and man scroll with it).
  if (term->is_alternate()) {
    if (lines != 0 && on_key_bytes) {
      const Key key = lines > 0 ? Key::Up : Key::Down;
      const std::string one = encode_key(key, KeyMods::none, term->modes());
      std::string all;
      for (int i = 0; i < std::abs(lines); ++i) all += one;
      _send(all);
    }
    return;
  }
  _set_top(first_visible_line() - lines);
  _follow_tail = _calc_follow_tail();
}

void TerminalCanvas::_on_size(wxSizeEvent& ev) {
  _update_virtual_size();
  _place_find_bar();
  if (on_geometry_changed) {
    CallAfter([this] {
      if (on_geometry_changed) on_geometry_changed();
    });
  }
  Refresh(false);
  ev.Skip();
}

// ---- Repaint scheduling ---------------------------------------------------------------------

// After a quiet spell the first change is shown on the next turn of the event loop, so a key's
// echo does not wait for the timer; the timer then opens a window of kRefreshDelayMs in which
// further changes are merged into one repaint at its end, and it goes on doing so while output
// keeps coming. A window that ends without changes ends the busy spell.
void TerminalCanvas::_schedule_refresh() {
  if (_refresh_pending) return;
  _refresh_pending = true;
  if (_refresh_timer.IsRunning()) return;  // inside a window: shown when it ends
  _refresh_timer.StartOnce(kRefreshDelayMs);
  CallAfter([this] {
    if (!_refresh_pending) return;
    _refresh_pending = false;
    _invalidate_changes();
  });
}

void TerminalCanvas::_on_refresh_timer(wxTimerEvent&) {
  if (!_refresh_pending) return;
  _refresh_pending = false;
  _invalidate_changes();
  _refresh_timer.StartOnce(kRefreshDelayMs);
}

void TerminalCanvas::_refresh_line(int line) {
  const int row = line - first_visible_line();
  if (row < 0 || row * _cell_h >= GetClientSize().y) return;
  RefreshRect(wxRect(0, row * _cell_h, GetClientSize().x, _cell_h), false);
}

void TerminalCanvas::_invalidate_changes() {
  ViewState now;
  now.first = first_visible_line();
  now.total = term->total_lines();
  now.scrollback = term->scrollback_size();
  now.cols = term->cols();
  now.rows = term->rows();
  now.scrolled = term->scrolled_lines();
  now.alt = term->is_alternate();
  now.client = GetClientSize();

  const int screen_base = now.alt ? 0 : now.scrollback;
  const bool cursor_on = term->cursor_visible() && (now.alt || _follow_tail);
  const int cursor_line = screen_base + term->cy();

  if (!(now == _shown)) {
    Refresh(false);
  } else {
    for (int y = 0; y < term->rows(); ++y) {
      if (term->row_dirty(y)) _refresh_line(screen_base + y);
    }
    if (cursor_on != _shown_cursor_on || cursor_line != _shown_cursor_line ||
        term->cx() != _shown_cursor_col) {
      if (_shown_cursor_line >= 0) _refresh_line(_shown_cursor_line);
      _refresh_line(cursor_line);
    }
  }
  _shown = now;
  _shown_cursor_on = cursor_on;
  _shown_cursor_line = cursor_line;
  _shown_cursor_col = term->cx();
  term->clear_dirty();
}

void TerminalCanvas::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  ++_paint_count;
  const wxSize client = GetClientSize();
  wxRect box = GetUpdateRegion().GetBox();
  if (box.IsEmpty()) box = wxRect(client);
  const int first = first_visible_line();
  const int row0 = std::max(0, box.y / _cell_h);
  const int row1 = std::max(row0, box.GetBottom() / _cell_h);
  const int last = std::min(term->total_lines(), first + row1 + 1);
  dc.SetPen(*wxTRANSPARENT_PEN);
  // Behind the rows: the strip right of the last column and below the last line, in the screen's
  // default background (white under reverse screen mode, like the rows themselves).
  const Rgb strip = palette_rgb(term->modes().reverse_screen ? 7 : 0);
  dc.SetBrush(wxBrush(wxColour(strip.r, strip.g, strip.b)));
  const int grid_right = gutter_width() + term->cols() * _cell_w;
  dc.DrawRectangle(grid_right, box.y, std::max(0, client.x - grid_right), box.height);
  const int below = (last - first) * _cell_h;
  if (below < box.GetBottom() + 1) {
    dc.DrawRectangle(0, std::max(below, box.y), client.x, box.GetBottom() + 1 - std::max(below, box.y));
  }
  _last_paint_rows = std::max(0, last - (first + row0));
  if (first + row0 < last) draw_lines(dc, first + row0, last, row0 * _cell_h, client.x);
}

// ---- Timestamp column -----------------------------------------------------------------------

void TerminalCanvas::set_gutter(GutterText text) {
  _gutter = std::move(text);
  Refresh(false);
}

std::optional<std::string> TerminalCanvas::_gutter_for_view_line(int line) const {
  if (!_gutter || term->is_alternate() || line < 0 || line >= term->total_lines()) return std::nullopt;
  const long long first = static_cast<long long>(term->scrolled_lines()) - term->scrollback_size();
  return _gutter(first + line);
}

std::optional<std::string> TerminalCanvas::gutter_text(int screen_row) const {
  if (screen_row < 0 || screen_row >= term->rows()) return std::nullopt;
  return _gutter_for_view_line(term->scrollback_size() + screen_row);
}

// ---- Selection and clipboard ----------------------------------------------------------------

void TerminalCanvas::_selection_changed() {
  if (auto b = _sel.bounds()) _sel_snapshot.take(*term, *b);
  Refresh(false);
}

void TerminalCanvas::clear_selection() {
  if (_sel.clear()) _selection_changed();
}

std::u32string TerminalCanvas::selection_text_now() const {
  auto b = _sel.bounds();
  if (!b) return {};
  return selection_text(*term, b->first, b->second);
}

namespace {

// Switches the clipboard object to the X primary selection for one scope (a no-op where the
// platform has none).
class PrimarySelectionScope {
 public:
  explicit PrimarySelectionScope(bool primary) : primary_(primary) {
    if (primary_) wxTheClipboard->UsePrimarySelection(true);
  }
  ~PrimarySelectionScope() {
    if (primary_) wxTheClipboard->UsePrimarySelection(false);
  }
  PrimarySelectionScope(const PrimarySelectionScope&) = delete;
  PrimarySelectionScope& operator=(const PrimarySelectionScope&) = delete;

 private:
  bool primary_;
};

bool put_text(const std::u32string& text, bool primary) {
  if (text.empty()) return false;
  PrimarySelectionScope scope(primary);
  if (!wxTheClipboard->Open()) return false;
  const std::string utf8 = to_utf8(text);
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(utf8.data(), utf8.size())));
  // Only the clipboard outlives the program; the primary selection belongs to what is shown.
  if (!primary) wxTheClipboard->Flush();
  wxTheClipboard->Close();
  return true;
}

}  // namespace

bool TerminalCanvas::copy_selection() { return put_text(selection_text_now(), false); }

void TerminalCanvas::_own_primary() {
  if (put_text(selection_text_now(), true)) g_primary_owner = this;
}

bool TerminalCanvas::_paste_clipboard(bool primary) {
  PrimarySelectionScope scope(primary);
  if (!wxTheClipboard->Open()) return false;
  bool ok = false;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) {
      ok = true;
      const wxString text = data.GetText();
      if (!text.empty() && on_paste) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        on_paste(from_utf8(std::string_view(utf8.data(), utf8.length())));
      }
    }
  }
  wxTheClipboard->Close();
  return ok;
}

// ---- Mouse ----------------------------------------------------------------------------------

CellPos TerminalCanvas::_mouse_to_cell(const wxPoint& p) const {
  const int line = first_visible_line() + (p.y >= 0 ? p.y / _cell_h : -1);
  const int x = p.x - gutter_width();
  const int col = x >= 0 ? x / _cell_w : 0;
  return CellPos{std::clamp(line, 0, std::max(0, term->total_lines() - 1)),
                 std::clamp(col, 0, std::max(0, term->cols() - 1))};
}

CellPos TerminalCanvas::_mouse_to_boundary(const wxPoint& p) const {
  CellPos at = _mouse_to_cell(p);
  const int x = p.x - gutter_width();
  at.col = std::clamp((x + _cell_w / 2) / std::max(1, _cell_w), 0, term->cols());
  if (x < 0) at.col = 0;
  return at;
}

bool TerminalCanvas::_mouse_reporting(const wxMouseEvent& ev) const {
  // Shift keeps the mouse local, so text can be selected in programs that take the mouse.
  return term->modes().mouse != MouseTracking::Off && !ev.ShiftDown() && on_key_bytes;
}

void TerminalCanvas::_report_mouse(const wxMouseEvent& ev, MouseAction action,
                                   MouseButton button) {
  CellPos cell = _mouse_to_cell(ev.GetPosition());
  const int base = term->is_alternate() ? 0 : term->scrollback_size();
  MouseEvent m;
  m.action = action;
  m.button = button;
  m.col = cell.col;
  m.row = std::clamp(cell.line - base, 0, term->rows() - 1);
  m.mods = key_mods(ev);
  if (action == MouseAction::Motion) {
    if (_last_report_cell == CellPos{m.row, m.col}) return;
  }
  _last_report_cell = CellPos{m.row, m.col};
  const std::string bytes = encode_mouse(m, term->modes());
  if (!bytes.empty()) _send(bytes);
}

void TerminalCanvas::_on_left_down(wxMouseEvent& ev) {
  SetFocus();
  if (_mouse_reporting(ev)) {
    _report_button = MouseButton::Left;
    _report_mouse(ev, MouseAction::Press, MouseButton::Left);
    return;
  }
  const CellPos cell = _mouse_to_cell(ev.GetPosition());
  // A third click soon after a double-click on the same line selects the whole line and the
  // rows it continues into by automatic wrap.
  int dclick_ms = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
  if (dclick_ms <= 0) dclick_ms = 500;
  if (now_ms() - _last_dclick_ms <= dclick_ms && cell.line == _last_dclick_line) {
    _last_dclick_ms = -1000000;
    auto [first, last] = line_bounds(*term, cell.line);
    _sel.set(first, last);
    _selection_changed();
    _own_primary();
    ev.Skip();
    return;
  }
  // Nothing is selected until the pointer crosses into another half cell.
  _sel.start(_mouse_to_boundary(ev.GetPosition()));
  _selection_changed();
  ev.Skip();
}

void TerminalCanvas::_on_left_dclick(wxMouseEvent& ev) {
  SetFocus();
  if (_mouse_reporting(ev)) {
    // The host sees a second press.
    _report_button = MouseButton::Left;
    _report_mouse(ev, MouseAction::Press, MouseButton::Left);
    return;
  }
  const CellPos cell = _mouse_to_cell(ev.GetPosition());
  _last_dclick_ms = now_ms();
  _last_dclick_line = cell.line;
  if (auto w = word_bounds(*term, cell.line, cell.col)) {
    _sel.set(w->first, w->second);
    _selection_changed();
    _own_primary();
  }
}

void TerminalCanvas::_on_left_up(wxMouseEvent& ev) {
  if (_report_button == MouseButton::Left) {
    _report_button = MouseButton::None;
    if (_mouse_reporting(ev)) _report_mouse(ev, MouseAction::Release, MouseButton::Left);
    return;
  }
  if (_sel.selecting) {
    _sel.drag_to(_mouse_to_boundary(ev.GetPosition()), term->cols());
    _sel.selecting = false;
    _selection_changed();
    if (_sel.has_selection()) _own_primary();
  }
  ev.Skip();
}

void TerminalCanvas::_on_motion(wxMouseEvent& ev) {
  if (_mouse_reporting(ev)) {
    const MouseTracking mode = term->modes().mouse;
    if (mode == MouseTracking::AnyEvent ||
        (mode == MouseTracking::ButtonEvent && _report_button != MouseButton::None)) {
      _report_mouse(ev, MouseAction::Motion, _report_button);
    }
    if (_report_button != MouseButton::None) return;
  }
  if (_sel.selecting && ev.Dragging() && ev.LeftIsDown()) {
    if (_sel.drag_to(_mouse_to_boundary(ev.GetPosition()), term->cols())) _selection_changed();
  }
  ev.Skip();
}

void TerminalCanvas::_on_other_button(wxMouseEvent& ev) {
  if (!_mouse_reporting(ev)) {
    // The middle button pastes the primary selection, as in every X terminal.
    if (ev.GetEventType() == wxEVT_MIDDLE_DOWN) {
      SetFocus();
      _paste_clipboard(true);
      return;
    }
    ev.Skip();
    return;
  }
  const bool middle = ev.GetEventType() == wxEVT_MIDDLE_DOWN || ev.GetEventType() == wxEVT_MIDDLE_UP;
  const MouseButton button = middle ? MouseButton::Middle : MouseButton::Right;
  const bool down = ev.GetEventType() == wxEVT_MIDDLE_DOWN;
  if (down) {
    SetFocus();
    _report_button = button;
    _report_mouse(ev, MouseAction::Press, button);
  } else {
    if (_report_button == button) _report_button = MouseButton::None;
    _report_mouse(ev, MouseAction::Release, button);
  }
}

void TerminalCanvas::_on_right_down(wxMouseEvent& ev) {
  SetFocus();
  if (_mouse_reporting(ev)) {
    _report_button = MouseButton::Right;
    _report_mouse(ev, MouseAction::Press, MouseButton::Right);
    return;
  }
  wxMenu menu;
  const int copy_id = wxWindow::NewControlId();
  const int paste_id = wxWindow::NewControlId();
  menu.Append(copy_id, T("Copy"));
  menu.Append(paste_id, T("Paste"));
  menu.Enable(copy_id, has_selection());
  if (add_page_items) add_page_items(menu);
  const int chosen = GetPopupMenuSelectionFromUser(menu, ev.GetPosition());
  if (chosen == copy_id) {
    copy_selection();
  } else if (chosen == paste_id) {
    _paste_clipboard(false);
  } else if (chosen != wxID_NONE && on_page_item) {
    on_page_item(chosen);
  }
  wxWindow::UnreserveControlId(copy_id);
  wxWindow::UnreserveControlId(paste_id);
}

void TerminalCanvas::_on_focus(wxFocusEvent& ev) {
  // The cursor changes between a filled and an outlined block.
  _refresh_line((term->is_alternate() ? 0 : term->scrollback_size()) + term->cy());
  if (term->modes().focus_events && on_key_bytes) {
    _send(ev.GetEventType() == wxEVT_SET_FOCUS ? "\x1b[I" : "\x1b[O");
  }
  ev.Skip();
}

// ---- Keys -----------------------------------------------------------------------------------

void TerminalCanvas::_send(std::string_view bytes) {
  if (on_key_bytes && !bytes.empty()) on_key_bytes(bytes);
}

void TerminalCanvas::_send_text(std::u32string_view text, bool esc_prefix) {
  if (on_text && !text.empty()) on_text(text, esc_prefix);
}

void TerminalCanvas::_on_key_down(wxKeyEvent& ev) {
  if (!on_key_bytes) {
    ev.Skip();
    return;
  }
  const int code = ev.GetKeyCode();
  const unsigned mods = key_mods(ev);
  const bool ctrl = (mods & KeyMods::ctrl) != 0;
  const bool shift = (mods & KeyMods::shift) != 0;
  const Key key = special_key(code);

  const char32_t key_char = code > 32 && code < 127 ? static_cast<char32_t>(code) : 0;
  switch (view_action(key, key_char, mods, term->is_alternate())) {
    case ViewAction::None: break;
    // Ctrl+Insert and Shift+Insert go on to the host when there is nothing to copy or paste,
    // as they always did; the Ctrl+Shift letters never do (no stray ^C or ^V).
    case ViewAction::Copy:
      if (copy_selection() || key != Key::Insert) return;
      break;
    case ViewAction::Paste:
      if (_paste_clipboard(false) || key != Key::Insert) return;
      break;
    case ViewAction::OpenFind: open_find_bar(); return;
    case ViewAction::ScrollPageUp: _scroll_by_user(first_visible_line() - visible_lines()); return;
    case ViewAction::ScrollPageDown: _scroll_by_user(first_visible_line() + visible_lines()); return;
    case ViewAction::ScrollTop: _scroll_by_user(0); return;
    case ViewAction::ScrollBottom: _scroll_by_user(term->total_lines()); return;
    case ViewAction::ZoomIn: zoom_font(1); return;
    case ViewAction::ZoomOut: zoom_font(-1); return;
    case ViewAction::ZoomReset: zoom_font(0); return;
  }
  // Ctrl+Shift+O, D and B are the Device menu's shortcuts (connect, disconnect, send a break on a
  // serial page): they go on to the window's menu, never to the host as ^O, ^D or ^B, also while
  // the menu item does not apply.
  if (ctrl && shift && !(mods & KeyMods::alt) &&
      (code == 'O' || code == 'o' || code == 'D' || code == 'd' || code == 'B' || code == 'b')) {
    ev.Skip();
    return;
  }
  // Ctrl+C interrupts the host and drops the selection it was typed over.
  if (ctrl && (code == 'C' || code == 'c')) {
    clear_selection();
    _send("\x03");
    return;
  }
  if (ctrl) {
    if (auto byte = control_byte(ctrl_key_char(code, shift))) {
      _send(std::string_view(&*byte, 1));
      return;
    }
  }
  if (key != Key::None) {
    _send(encode_key(key, mods, term->modes()));
    return;
  }
  ev.Skip();
}

void TerminalCanvas::_on_char(wxKeyEvent& ev) {
  if (!on_key_bytes) {
    ev.Skip();
    return;
  }
  const wxChar u = ev.GetUnicodeKey();
  if (u == WXK_NONE || static_cast<long>(u) < 0) {
    ev.Skip();
    return;
  }
  const bool caps = caps_lock_state ? caps_lock_state() : wxGetKeyState(WXK_CAPITAL);
  auto typed = translate_typed_char(static_cast<char32_t>(u), key_mods(ev), caps);
  if (!typed) {
    ev.Skip();
    return;
  }
  if (typed->ch == U'\r') {
    _send("\r");
    return;
  }
  _send_text(std::u32string_view(&typed->ch, 1), typed->esc_prefix);
}

void TerminalCanvas::_scroll_by_user(int line) {
  const int last_start = std::max(0, term->total_lines() - visible_lines());
  _scroll_to_line(std::clamp(line, 0, last_start));
  _follow_tail = _calc_follow_tail();
}

// ---- Font zoom ------------------------------------------------------------------------------

void TerminalCanvas::zoom_font(int steps) {
  const int points = steps == 0 ? _base_points
                                : std::clamp(font_points() + steps, kMinFontPoints, kMaxFontPoints);
  if (points == font_points()) return;
  _font.SetPointSize(points);
  _font_bold = _font.Bold();
  _font_italic = _font.Italic();
  _font_bold_italic = _font.Bold().Italic();
  _recalc_metrics();
  _place_find_bar();
  Refresh(false);
  // The page fits the buffer to the new cell size and tells the far end, as after a resize.
  if (on_geometry_changed) on_geometry_changed();
}

int TerminalCanvas::font_points() const { return _font.GetPointSize(); }

// ---- Find bar -------------------------------------------------------------------------------

void TerminalCanvas::open_find_bar() {
  if (!_find_bar) {
    _find_bar = new FindBar(this);
    _find_bar->on_changed = [this](const std::u32string& text, bool match_case) {
      set_find_text(text, match_case);
    };
    _find_bar->on_step = [this](bool forward) { find_next_match(forward); };
    _find_bar->on_close = [this] { close_find_bar(); };
  }
  _find_bar->Show();
  _place_find_bar();
  _find_bar->focus_text();
}

void TerminalCanvas::close_find_bar() {
  if (_find_bar) _find_bar->Hide();
  _find_text.clear();
  _find_current.reset();
  Refresh(false);
  SetFocus();
}

bool TerminalCanvas::find_bar_shown() const { return _find_bar && _find_bar->IsShown(); }

void TerminalCanvas::_place_find_bar() {
  if (!_find_bar || !_find_bar->IsShown()) return;
  const wxSize best = _find_bar->GetBestSize();
  const int x = std::max(0, GetClientSize().x - best.x - 4);
  _find_bar->SetSize(x, 2, best.x, best.y);
}

void TerminalCanvas::set_find_text(std::u32string_view text, bool match_case) {
  _find_text = text;
  _find_case = match_case;
  _find_current.reset();
  if (!_find_text.empty()) {
    _find_current = find_next(*term, _find_text, _find_case, std::nullopt, false);
    if (_find_current) {
      const int line = _find_current->line;
      if (line < first_visible_line() || line >= first_visible_line() + visible_lines()) {
        _scroll_to_line(line - visible_lines() / 2);
      }
      _follow_tail = _calc_follow_tail();
    }
  }
  if (_find_bar) _find_bar->set_found(_find_text.empty() || _find_current.has_value());
  Refresh(false);
}

bool TerminalCanvas::find_next_match(bool forward) {
  if (_find_text.empty()) return false;
  std::optional<CellPos> from;
  if (_find_current) from = CellPos{_find_current->line, _find_current->first_col};
  auto m = find_next(*term, _find_text, _find_case, from, forward);
  _find_current = m;
  if (m) {
    if (m->line < first_visible_line() || m->line >= first_visible_line() + visible_lines()) {
      _scroll_to_line(m->line - visible_lines() / 2);
    }
    _follow_tail = _calc_follow_tail();
  }
  if (_find_bar) _find_bar->set_found(m.has_value());
  Refresh(false);
  return m.has_value();
}


// ---- The pane: canvas and scroll bar --------------------------------------------------------

TerminalPane::TerminalPane(wxWindow* parent, TerminalBuffer* term) : wxWindow(parent, wxID_ANY) {
  SetName("TerminalPane");
  SetBackgroundStyle(wxBG_STYLE_PAINT);  // covered by the canvas and the bar: nothing to erase
  canvas = new TerminalCanvas(this, term);
  bar = new ViewScrollBar(this);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(canvas, 1, wxEXPAND);
  sizer->Add(bar, 0, wxEXPAND);
  SetSizer(sizer);
  canvas->attach_scrollbar(bar);
}

}  // namespace korvanex
