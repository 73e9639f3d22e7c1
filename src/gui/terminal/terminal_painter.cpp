// Painting of TerminalCanvas: colours, fonts, runs of equal cells, glyphs that need their own
// placement, box-drawing and block characters drawn as shapes, find highlights and the cursor.
//
// A row is drawn left to right in runs of cells with the same style, selection and highlight.
// A run of plain characters (each advancing exactly one cell in the terminal font) goes out as
// one background fill and one text call. Two-cell characters, characters with combining marks
// and glyphs whose advance is not one cell are placed by themselves, centred in their cells and
// clipped to them, so a fallback font never shifts the text after it. Box-drawing lines and
// block elements are drawn as rectangles so that they join across cells whatever the font's
// line height.
//
// Default colours paint as palette 7 on palette 0; with the reverse screen mode (DECSCNM) as 0 on
// 7, for the whole view, while colours the host chose stay as they are.
#include <algorithm>

#include <wx/dc.h>
#include <wx/dcclient.h>

#if defined(__WXGTK3__) && defined(KORVANEX_HAVE_PANGOCAIRO)
#include <pango/pangocairo.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>
#define KORVANEX_PANGO_ROWS 1
#endif

#include "gui/terminal/terminal_canvas.h"

namespace korvanex {

namespace {

const wxColour kCursorColour(200, 200, 200);
const wxColour kMatchBg(255, 215, 0);
const wxColour kCurrentMatchBg(255, 140, 0);

// Line weights of U+2500-U+257F: two bits each for up, right, down, left (0 none, 1 light,
// 2 heavy, 3 double); 0 leaves the character to the font.
const unsigned char kBoxLines[128] = {
    0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88,  // U+2500
    0x11, 0x22, 0x44, 0x88, 0x14, 0x24, 0x18, 0x28,  // U+2508
    0x05, 0x06, 0x09, 0x0A, 0x50, 0x60, 0x90, 0xA0,  // U+2510
    0x41, 0x42, 0x81, 0x82, 0x54, 0x64, 0x94, 0x58,  // U+2518
    0x98, 0xA4, 0x68, 0xA8, 0x45, 0x46, 0x85, 0x49,  // U+2520
    0x89, 0x86, 0x4A, 0x8A, 0x15, 0x16, 0x25, 0x26,  // U+2528
    0x19, 0x1A, 0x29, 0x2A, 0x51, 0x52, 0x61, 0x62,  // U+2530
    0x91, 0x92, 0xA1, 0xA2, 0x55, 0x56, 0x65, 0x66,  // U+2538
    0x95, 0x59, 0x99, 0x96, 0xA5, 0x5A, 0x69, 0xA6,  // U+2540
    0x6A, 0x9A, 0xA9, 0xAA, 0x11, 0x22, 0x44, 0x88,  // U+2548
    0x33, 0xCC, 0x34, 0x1C, 0x3C, 0x07, 0x0D, 0x0F,  // U+2550
    0x70, 0xD0, 0xF0, 0x43, 0xC1, 0xC3, 0x74, 0xDC,  // U+2558
    0xFC, 0x47, 0xCD, 0xCF, 0x37, 0x1D, 0x3F, 0x73,  // U+2560
    0xD1, 0xF3, 0x77, 0xDD, 0xFF, 0x14, 0x05, 0x41,  // U+2568
    0x50, 0x00, 0x00, 0x00, 0x01, 0x40, 0x10, 0x04,  // U+2570
    0x02, 0x80, 0x20, 0x08, 0x21, 0x48, 0x12, 0x84,  // U+2578
};

wxColour to_colour(Rgb c) { return wxColour(c.r, c.g, c.b); }

wxColour resolve(const Color& c, int default_index) {
  switch (c.kind) {
    case Color::Kind::Default:
      return to_colour(palette_rgb(default_index));
    case Color::Kind::Palette:
      return to_colour(palette_rgb(c.index));
    case Color::Kind::Rgb:
      return wxColour(c.r, c.g, c.b);
  }
  return *wxWHITE;
}

wxColour blend(const wxColour& a, const wxColour& b, int a_percent) {
  auto mix = [a_percent](int x, int y) {
    return static_cast<unsigned char>((x * a_percent + y * (100 - a_percent)) / 100);
  };
  return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()));
}

bool is_shape_char(char32_t ch) {
  if (ch >= 0x2500 && ch <= 0x257F) return kBoxLines[ch - 0x2500] != 0;
  return ch >= 0x2580 && ch <= 0x259F;
}

// Highlight of a cell by the find bar: 0 none, 1 a match, 2 the current match.
int highlight_at(const std::vector<SearchMatch>& matches, const std::optional<SearchMatch>& current,
                 int line, int col) {
  for (const auto& m : matches) {
    if (col >= m.first_col && col <= m.last_col) {
      return (current && current->line == line && current->first_col == m.first_col) ? 2 : 1;
    }
  }
  return 0;
}

struct CellLook {
  wxColour fg, bg;
  bool text = true;  // false for hidden cells
};

// The palette indices of the default foreground and background.
constexpr int default_fg(bool reverse_screen) { return reverse_screen ? 0 : 7; }
constexpr int default_bg(bool reverse_screen) { return reverse_screen ? 7 : 0; }

CellLook look_of(const Style& st, bool selected, int highlight, bool reverse_screen) {
  CellLook look{resolve(st.fg, default_fg(reverse_screen)), resolve(st.bg, default_bg(reverse_screen)),
                !st.has(Attr::hidden)};
  if (st.inverse()) std::swap(look.fg, look.bg);
  if (selected) std::swap(look.fg, look.bg);
  if (highlight) {
    look.bg = highlight == 2 ? kCurrentMatchBg : kMatchBg;
    look.fg = *wxBLACK;
  }
  if (st.has(Attr::faint)) look.fg = blend(look.fg, look.bg, 55);
  return look;
}

void fill(wxDC& dc, const wxColour& c, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  dc.SetBrush(wxBrush(c));
  dc.DrawRectangle(x, y, w, h);
}

// Draws a box-drawing or block character into the cell at (x, y) of size w x h.
void draw_shape(wxDC& dc, char32_t ch, const CellLook& look, int x, int y, int w, int h) {
  if (ch >= 0x2580) {
    const wxColour& c = look.fg;
    switch (ch) {
      case 0x2580: fill(dc, c, x, y, w, h / 2); return;                     // upper half
      case 0x2588: fill(dc, c, x, y, w, h); return;                         // full
      case 0x2590: fill(dc, c, x + w / 2, y, w - w / 2, h); return;         // right half
      case 0x2591: fill(dc, blend(c, look.bg, 25), x, y, w, h); return;     // shades
      case 0x2592: fill(dc, blend(c, look.bg, 50), x, y, w, h); return;
      case 0x2593: fill(dc, blend(c, look.bg, 75), x, y, w, h); return;
      case 0x2594: fill(dc, c, x, y, w, std::max(1, h / 8)); return;        // upper eighth
      case 0x2595: fill(dc, c, x + w - std::max(1, w / 8), y, std::max(1, w / 8), h); return;
      default: break;
    }
    if (ch >= 0x2581 && ch <= 0x2587) {  // lower 1/8 .. 7/8
      const int part = h * static_cast<int>(ch - 0x2580) / 8;
      fill(dc, c, x, y + h - part, w, part);
      return;
    }
    if (ch >= 0x2589 && ch <= 0x258F) {  // left 7/8 .. 1/8
      const int part = std::max(1, w * static_cast<int>(0x2590 - ch) / 8);
      fill(dc, c, x, y, part, h);
      return;
    }
    // Quadrants U+2596-U+259F: bits upper-left 1, upper-right 2, lower-left 4, lower-right 8.
    static const unsigned char kQuads[10] = {4, 8, 1, 1 | 4 | 8, 1 | 8, 1 | 2 | 4, 1 | 2 | 8, 2, 2 | 4, 2 | 4 | 8};
    const unsigned q = kQuads[ch - 0x2596];
    const int hw = w / 2, hh = h / 2;
    if (q & 1) fill(dc, c, x, y, hw, hh);
    if (q & 2) fill(dc, c, x + hw, y, w - hw, hh);
    if (q & 4) fill(dc, c, x, y + hh, hw, h - hh);
    if (q & 8) fill(dc, c, x + hw, y + hh, w - hw, h - hh);
    return;
  }

  const unsigned bits = kBoxLines[ch - 0x2500];
  const int up = (bits >> 6) & 3, right = (bits >> 4) & 3, down = (bits >> 2) & 3, left = bits & 3;
  const int light = std::max(1, w / 9);
  const int heavy = light * 2 + 1;
  const int gap = std::max(1, w / 5);  // half the distance between the strokes of a double line
  const int cx = x + w / 2, cy = y + h / 2;
  const wxColour& c = look.fg;
  auto thick = [&](int weight) { return weight == 2 ? heavy : light; };
  auto hline = [&](int x0, int x1, int yy, int t) { fill(dc, c, x0, yy - t / 2, x1 - x0, t); };
  auto vline = [&](int y0, int y1, int xx, int t) { fill(dc, c, xx - t / 2, y0, t, y1 - y0); };
  // How far a single stroke reaches past the centre so that the strokes meeting there join.
  const int reach_h = std::max(up == 2 || down == 2 ? heavy : light, up == 3 || down == 3 ? gap + light : 0);
  const int reach_v = std::max(left == 2 || right == 2 ? heavy : light, left == 3 || right == 3 ? gap + light : 0);

  // Horizontal strokes.
  if (left == 3 || right == 3) {
    const bool ud = up == 3, dd = down == 3;
    if (left == 3) {
      hline(x, (ud ? cx - gap : dd ? cx + gap : cx) + light, cy - gap, light);
      hline(x, (dd ? cx - gap : ud ? cx + gap : cx) + light, cy + gap, light);
    }
    if (right == 3) {
      hline(ud ? cx + gap : dd ? cx - gap : cx, x + w, cy - gap, light);
      hline(dd ? cx + gap : ud ? cx - gap : cx, x + w, cy + gap, light);
    }
  }
  if (left == 1 || left == 2) hline(x, cx + reach_h / 2 + 1, cy, thick(left));
  if (right == 1 || right == 2) hline(cx - reach_h / 2, x + w, cy, thick(right));
  // Vertical strokes.
  if (up == 3 || down == 3) {
    const bool ld = left == 3, rd = right == 3;
    if (up == 3) {
      vline(y, (ld ? cy - gap : rd ? cy + gap : cy) + light, cx - gap, light);
      vline(y, (rd ? cy - gap : ld ? cy + gap : cy) + light, cx + gap, light);
    }
    if (down == 3) {
      vline(ld ? cy + gap : rd ? cy - gap : cy, y + h, cx - gap, light);
      vline(rd ? cy + gap : ld ? cy - gap : cy, y + h, cx + gap, light);
    }
  }
  if (up == 1 || up == 2) vline(y, cy + reach_v / 2 + 1, cx, thick(up));
  if (down == 1 || down == 2) vline(cy - reach_v / 2, y + h, cx, thick(down));
}

}  // namespace

const wxFont& TerminalCanvas::_font_for(std::uint16_t attrs) {
  const bool bold = (attrs & Attr::bold) != 0;
  const bool italic = (attrs & Attr::italic) != 0;
  if (bold && italic) return _font_bold_italic;
  if (bold) return _font_bold;
  if (italic) return _font_italic;
  return _font;
}

bool TerminalCanvas::_simple_glyph(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return _runs_ok;
  if (!_runs_ok || ch < 0x20 || char_width(ch) != 1 || is_shape_char(ch)) return false;
  auto it = _simple_cache.find(ch);
  if (it != _simple_cache.end()) return it->second;
  wxClientDC dc(this);
  wxCoord w = 0, h = 0;
  wxString s;
  s.Append(static_cast<wxUniChar>(static_cast<unsigned>(ch)));
  dc.GetTextExtent(s, &w, &h, nullptr, nullptr, &_font);
  wxCoord wb = 0;
  dc.GetTextExtent(s, &wb, &h, nullptr, nullptr, &_font_bold);
  const bool simple = w == _cell_w && wb == _cell_w;
  _simple_cache.emplace(ch, simple);
  return simple;
}

bool TerminalCanvas::_has_focus_for_cursor() const {
  if (focused_override) return *focused_override;
  return wxWindow::FindFocus() == this;
}

void TerminalCanvas::_draw_gutter(wxDC& dc, int first, int last, int y0) {
  const wxColour bg = to_colour(palette_rgb(default_bg(term->modes().reverse_screen)));
  fill(dc, bg, 0, y0, gutter_width(), std::max(0, last - first) * _cell_h);
  // Bright black: dim beside the text on a dark screen and on a light one.
  dc.SetTextForeground(to_colour(palette_rgb(8)));
  for (int i = std::max(0, first); i < last; ++i) {
    if (auto text = _gutter_for_view_line(i))
      dc.DrawText(wxString::FromUTF8(text->c_str()), 0, y0 + (i - first) * _cell_h + _text_y_offset);
  }
}

void TerminalCanvas::draw_lines(wxDC& dc, int first, int last, int y0, int width) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(_font);
  // The timestamp column first; the rows then draw as always, moved right by its width.
  const int gutter = gutter_width();
  const wxPoint origin = dc.GetDeviceOrigin();
  if (gutter > 0) {
    _draw_gutter(dc, first, std::min(last, term->total_lines()), y0);
    dc.SetDeviceOrigin(origin.x + gutter, origin.y);
    width = std::max(0, width - gutter);
  }
#ifdef KORVANEX_PANGO_ROWS
  // With a cairo-backed DC and a font whose glyphs advance exactly one cell, the plain text of a
  // row goes out as one attributed Pango layout: one shaping call per row instead of one per run.
  PangoLayout* layout = nullptr;
  if (_runs_ok) {
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
      _pango_cr = gc->GetNativeContext();
      if (_pango_cr) {
        layout = pango_cairo_create_layout(static_cast<cairo_t*>(_pango_cr));
        pango_layout_set_font_description(layout, _font.GetNativeFontInfo()->description);
        _pango_layout = layout;
      }
    }
  }
#endif
  last = std::min(last, term->total_lines());
  const int base = term->is_alternate() ? 0 : term->scrollback_size();
  const bool cursor_on = term->cursor_visible() && (term->is_alternate() || _follow_tail);
  const int cursor_line = base + term->cy();
  const wxColour screen_bg = to_colour(palette_rgb(default_bg(term->modes().reverse_screen)));
  for (int i = std::max(0, first); i < last; ++i) {
    const int y = y0 + (i - first) * _cell_h;
    const Line& line = term->get_line(i);
    _draw_line(dc, line, i, y);
    if (cursor_on && i == cursor_line) _draw_cursor(dc, line, term->cx(), y);
    // The part of the row right of the last column.
    const int right = line.size() * _cell_w;
    if (right < width) fill(dc, screen_bg, right, y, width - right, _cell_h);
  }
#ifdef KORVANEX_PANGO_ROWS
  if (layout) g_object_unref(layout);
  _pango_layout = nullptr;
  _pango_cr = nullptr;
#endif
  if (gutter > 0) dc.SetDeviceOrigin(origin.x, origin.y);
}

namespace {

// Collects the plain text of one row, one character per cell, with its colours and weights,
// and draws it either run by run through the DC or, where Pango is at hand, in one layout.
class RowText {
 public:
  RowText(wxDC& dc, void* cr, void* layout) : dc_(dc), cr_(cr), layout_(layout) {}

  bool one_layout() const { return layout_ != nullptr; }

  // Adds the characters of a run that starts at cell `col`.
  void add_run(int col, const wxString& text, const wxColour& fg, std::uint16_t attrs,
               const wxFont& font, int x, int y) {
#ifdef KORVANEX_PANGO_ROWS
    if (layout_) {
      while (cells_ < col) {
        utf8_.push_back(' ');
        ++cells_;
      }
      const auto start = static_cast<guint>(utf8_.size());
      const wxScopedCharBuffer bytes = text.utf8_str();
      utf8_.append(bytes.data(), bytes.length());
      cells_ += static_cast<int>(text.length());
      const auto end = static_cast<guint>(utf8_.size());
      if (!attrs_) attrs_ = pango_attr_list_new();
      auto add = [&](PangoAttribute* a) {
        a->start_index = start;
        a->end_index = end;
        pango_attr_list_insert(attrs_, a);
      };
      add(pango_attr_foreground_new(static_cast<guint16>(fg.Red() * 257),
                                    static_cast<guint16>(fg.Green() * 257),
                                    static_cast<guint16>(fg.Blue() * 257)));
      if (attrs & Attr::bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      if (attrs & Attr::italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
      return;
    }
#else
    (void)col;
    (void)attrs;
#endif
    dc_.SetFont(font);
    dc_.SetTextForeground(fg);
    dc_.DrawText(text, x, y);
  }

  // Draws what was collected with the row's top-left text position at (0, y).
  void finish(int y) {
#ifdef KORVANEX_PANGO_ROWS
    if (!layout_ || utf8_.empty()) {
      if (attrs_) pango_attr_list_unref(attrs_);
      attrs_ = nullptr;
      return;
    }
    auto* cr = static_cast<cairo_t*>(cr_);
    auto* layout = static_cast<PangoLayout*>(layout_);
    pango_layout_set_text(layout, utf8_.data(), static_cast<int>(utf8_.size()));
    pango_layout_set_attributes(layout, attrs_);
    cairo_move_to(cr, 0, y);
    pango_cairo_show_layout(cr, layout);
    pango_layout_set_attributes(layout, nullptr);
    pango_attr_list_unref(attrs_);
    attrs_ = nullptr;
#else
    (void)y;
#endif
  }

 private:
  wxDC& dc_;
  [[maybe_unused]] void* cr_;
  void* layout_;
#ifdef KORVANEX_PANGO_ROWS
  std::string utf8_;
  int cells_ = 0;
  PangoAttrList* attrs_ = nullptr;
#endif
};

}  // namespace

void TerminalCanvas::_draw_line(wxDC& dc, const Line& line, int line_idx, int y0) {
  const int cols = line.size();
  _row_matches.clear();
  if (!_find_text.empty()) _row_matches = find_in_line(*term, line_idx, _find_text, _find_case);
  auto sel_bounds = _sel.bounds();
  const bool row_has_sel =
      sel_bounds && line_idx >= sel_bounds->first.line && line_idx <= sel_bounds->second.line;

  // The row starts in the default background; runs fill only backgrounds of another colour.
  const bool reverse = term->modes().reverse_screen;
  const wxColour row_bg = to_colour(palette_rgb(default_bg(reverse)));
  fill(dc, row_bg, 0, y0, cols * _cell_w, _cell_h);
  RowText row_text(dc, _pango_cr, _pango_layout);

  // The open run: cells [run_x0, run_x1) with one look and the text to draw.
  int run_x0 = -1, run_x1 = -1;
  std::uint32_t run_style = 0;
  bool run_sel = false;
  int run_hl = 0;
  wxString run_text;
  wxString glyph;

  auto decorate = [&](const Style& st, const CellLook& look, int x, int w) {
    if (st.has(Attr::underline)) {
      fill(dc, look.fg, x, std::min(y0 + _cell_h - 1, y0 + _text_y_offset + _ascent + 1), w, 1);
    }
    if (st.has(Attr::strike)) fill(dc, look.fg, x, y0 + _text_y_offset + _ascent * 6 / 10, w, 1);
  };

  auto flush = [&] {
    if (run_x0 < 0) return;
    const Style st = line.style(run_style);
    const CellLook look = look_of(st, run_sel, run_hl, reverse);
    const int x = run_x0 * _cell_w;
    const int w = (run_x1 - run_x0) * _cell_w;
    if (look.bg != row_bg) fill(dc, look.bg, x, y0, w, _cell_h);
    // Trailing blanks need no text.
    std::size_t n = run_text.length();
    while (n > 0 && run_text[n - 1] == wxT(' ')) --n;
    if (look.text && n > 0) {
      if (n < run_text.length()) run_text.Truncate(n);
      row_text.add_run(run_x0, run_text, look.fg, st.attrs, _font_for(st.attrs), x,
                       y0 + _text_y_offset);
    }
    if (look.text) decorate(st, look, x, w);
    run_x0 = -1;
    run_text.clear();
  };

  for (int x = 0; x < cols; ++x) {
    const Cell& cell = line[x];
    // The right half of a two-cell character is painted with its left half.
    if (cell.is_cont() && x > 0 && line[x - 1].is_wide()) continue;
    const char32_t ch = cell.is_cont() ? U' ' : cell.ch();
    const bool sel = row_has_sel && _sel.contains(line_idx, x);
    const int hl = _row_matches.empty() ? 0 : highlight_at(_row_matches, _find_current, line_idx, x);
    const bool simple = !cell.is_wide() && !cell.has_combining() && (ch == U' ' || _simple_glyph(ch));
    if (simple) {
      if (run_x0 >= 0 && (run_style != cell.style_id() || run_sel != sel || run_hl != hl)) flush();
      if (run_x0 < 0) {
        run_x0 = x;
        run_style = cell.style_id();
        run_sel = sel;
        run_hl = hl;
      }
      run_text.Append(static_cast<wxUniChar>(static_cast<unsigned>(ch)));
      run_x1 = x + 1;
      continue;
    }

    // A glyph placed by itself.
    flush();
    const int span = (cell.is_wide() && x + 1 < cols) ? 2 : 1;
    const Style st = line.style(cell.style_id());
    const CellLook look = look_of(st, sel, hl, reverse);
    const int px = x * _cell_w;
    const int pw = span * _cell_w;
    if (look.bg != row_bg) fill(dc, look.bg, px, y0, pw, _cell_h);
    if (look.text) {
      if (is_shape_char(ch) && !cell.has_combining()) {
        draw_shape(dc, ch, look, px, y0, pw, _cell_h);
      } else {
        glyph.clear();
        glyph.Append(static_cast<wxUniChar>(static_cast<unsigned>(ch)));
        if (cell.has_combining()) {
          for (char32_t m : line.combining(x)) glyph.Append(static_cast<wxUniChar>(static_cast<unsigned>(m)));
        }
        dc.SetFont(_font_for(st.attrs));
        dc.SetTextForeground(look.fg);
        wxCoord gw = 0, gh = 0;
        dc.GetTextExtent(glyph, &gw, &gh);
        if (gw <= pw) {
          dc.DrawText(glyph, px + (pw - gw) / 2, y0 + _text_y_offset);
        } else {
          // A glyph wider than its cells (a fallback font) is cut to them.
          wxDCClipper clip(dc, px, y0, pw, _cell_h);
          dc.DrawText(glyph, px, y0 + _text_y_offset);
        }
      }
      decorate(st, look, px, pw);
    }
    if (span == 2) ++x;
  }
  flush();
  row_text.finish(y0 + _text_y_offset);
}

void TerminalCanvas::_draw_cursor(wxDC& dc, const Line& line, int cx, int y0) {
  if (cx < 0 || cx >= line.size()) return;
  int col = cx;
  if (line[col].is_cont() && col > 0 && line[col - 1].is_wide()) --col;
  const int span = (line[col].is_wide() && col + 1 < line.size()) ? 2 : 1;
  const int x = col * _cell_w;
  const int w = span * _cell_w;
  if (!_has_focus_for_cursor()) {
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(kCursorColour, 1));
    dc.DrawRectangle(x, y0, w, _cell_h);
    dc.SetPen(*wxTRANSPARENT_PEN);
    return;
  }
  switch (term->cursor_style()) {
    case CursorStyle::BlinkingUnderline:
    case CursorStyle::SteadyUnderline:
      fill(dc, kCursorColour, x, y0 + _cell_h - 2, w, 2);
      return;
    case CursorStyle::BlinkingBar:
    case CursorStyle::SteadyBar:
      fill(dc, kCursorColour, x, y0, 2, _cell_h);
      return;
    default:
      break;
  }
  // A filled block shows the character under it in the cell's background colour.
  const Cell& cell = line[col];
  const Style st = line.style(cell.style_id());
  const CellLook look = look_of(st, false, 0, term->modes().reverse_screen);
  CellLook under{look.bg, kCursorColour, look.text};
  if (under.fg == kCursorColour) under.fg = *wxBLACK;
  fill(dc, kCursorColour, x, y0, w, _cell_h);
  const char32_t ch = cell.ch();
  if (!under.text || ch == U' ' || ch == 0) return;
  if (is_shape_char(ch)) {
    draw_shape(dc, ch, under, x, y0, w, _cell_h);
    return;
  }
  wxString glyph;
  glyph.Append(static_cast<wxUniChar>(static_cast<unsigned>(ch)));
  if (cell.has_combining()) {
    for (char32_t m : line.combining(col)) glyph.Append(static_cast<wxUniChar>(static_cast<unsigned>(m)));
  }
  dc.SetFont(_font_for(st.attrs));
  dc.SetTextForeground(under.fg);
  wxCoord gw = 0, gh = 0;
  dc.GetTextExtent(glyph, &gw, &gh);
  wxDCClipper clip(dc, x, y0, w, _cell_h);
  dc.DrawText(glyph, x + std::max(0, (w - gw) / 2), y0 + _text_y_offset);
}

}  // namespace korvanex
