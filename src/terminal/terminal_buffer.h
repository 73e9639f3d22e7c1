// TerminalBuffer: the screen model of one terminal page and the interpreter that edits it.
//
// API for the painter, the input side and the page (all on one thread, no locking):
//
//   TerminalBuffer term(120, 32, 8000);        // cols, rows, scrollback lines
//   term.set_reply_sink([&](std::string_view bytes) { send_to_host(bytes); });
//   term.feed(U"decoded host output");          // UTF-32; see utf8.h for a byte decoder
//   term.resize(cols, rows);
//
//   Size and view:  cols(), rows(), total_lines(), scrollback_size(), is_alternate(),
//                   get_line(i) -> const Line&   (0 .. scrollback_size()-1: scrollback, oldest
//                   first; then the screen rows; on the alternate screen only its rows),
//                   screen_line(y) -> const Line& (row y of the screen shown).
//   A Line:         size() == cols(); line[x] -> const Cell&; wrapped() (continued by an
//                   automatic wrap onto the next row); combining(x) -> marks after cell x;
//                   style(cell.style_id()) -> the cell's Style.
//   A Cell:         ch() (U' ' when blank), is_wide() (left half of a two-cell character),
//                   is_cont() (right half: draw nothing of its own), has_combining(),
//                   style_id(). Within a line equal ids mean equal styles, so runs can
//                   compare ids.
//   Styles:         line.style(cell.style_id()) -> Style { fg, bg, attrs } (a small value);
//                   Color is a tagged value: Default / Palette(0-255) / Rgb(r, g, b);
//                   default fg paints as palette 7, default bg as palette 0.
//                   attrs: Attr::bold, faint, italic, underline, blink, inverse, hidden, strike.
//                   Erasing operations (ED, EL, ECH, ICH, DCH, IL, DL, SU, SD, a scroll at the
//                   bottom margin, column shifts) leave blanks in the pen's background colour
//                   and with nothing else of the pen, as xterm's "bce" does.
//   Cursor:         cx(), cy() (always inside the screen), cursor_visible(), cursor_style().
//   Modes:          modes() -> const Modes& (DECCKM, keypad, bracketed paste, mouse tracking
//                   and SGR encoding, alternate scroll, focus events, origin, auto-wrap, insert,
//                   new-line mode, reverse screen: the painter swaps the default colours).
//   Title:          title() (UTF-8, set by OSC 0 / OSC 2), title_serial() changes with it.
//   Dirty rows:     row_dirty(y), any_dirty(), clear_dirty(); a screen switch, a resize or a
//                   full reset marks every row. scrolled_lines() counts lines that entered
//                   the scrollback (monotonic), so a view can keep its place.
//
// Invariants after every call: every line of both screens and of the scrollback holds exactly
// cols() cells; 0 <= cx() < cols(), 0 <= cy() < rows(); the scrollback holds at most
// max_scrollback() lines and nothing enters it while the alternate screen is shown. Work per
// call is bounded by the text fed and by the screen and scrollback sizes, never by a count
// the host sends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/char_width.h"
#include "terminal/row_slab.h"

namespace korvanex {

// A colour as the host chose it; the painter maps it to pixels.
struct Color {
  enum class Kind : std::uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;  // Palette: 0-255 (0-7 normal, 8-15 bright, 16-255 xterm cube/greys)
  std::uint8_t r = 0, g = 0, b = 0;  // Rgb

  static constexpr Color default_color() { return Color{}; }
  static constexpr Color palette(std::uint8_t i) { return Color{Kind::Palette, i, 0, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Kind::Rgb, 0, r, g, b};
  }
  bool is_default() const { return kind == Kind::Default; }
  friend bool operator==(const Color&, const Color&) = default;
};

// Attribute bits of a Style.
namespace Attr {
inline constexpr std::uint16_t bold = 1 << 0;
inline constexpr std::uint16_t faint = 1 << 1;
inline constexpr std::uint16_t italic = 1 << 2;
inline constexpr std::uint16_t underline = 1 << 3;
inline constexpr std::uint16_t blink = 1 << 4;  // stored, not animated
inline constexpr std::uint16_t inverse = 1 << 5;
inline constexpr std::uint16_t hidden = 1 << 6;
inline constexpr std::uint16_t strike = 1 << 7;
}  // namespace Attr

// The resolved look of a cell.
struct Style {
  Color fg;
  Color bg;
  std::uint16_t attrs = 0;

  bool has(std::uint16_t a) const { return (attrs & a) != 0; }
  bool bold() const { return has(Attr::bold); }
  bool inverse() const { return has(Attr::inverse); }
  friend bool operator==(const Style&, const Style&) = default;
};

// One character cell, 8 bytes: a code point with flag bits, and the id of its style (id 0 is
// the default style; the cell's Line resolves ids).
class Cell {
 public:
  static constexpr std::uint32_t kCodeMask = 0x1FFFFF;
  static constexpr std::uint32_t kWide = 1u << 21;       // left half of a two-cell character
  static constexpr std::uint32_t kCont = 1u << 22;       // right half of a two-cell character
  static constexpr std::uint32_t kCombining = 1u << 23;  // marks are attached (Line::combining)

  constexpr Cell() = default;
  constexpr Cell(std::uint32_t code_and_flags, std::uint32_t style)
      : bits_(code_and_flags), style_(style) {}

  char32_t ch() const { return static_cast<char32_t>(bits_ & kCodeMask); }
  bool is_wide() const { return (bits_ & kWide) != 0; }
  bool is_cont() const { return (bits_ & kCont) != 0; }
  bool has_combining() const { return (bits_ & kCombining) != 0; }
  std::uint32_t style_id() const { return style_; }
  std::uint32_t bits() const { return bits_; }

  friend bool operator==(const Cell&, const Cell&) = default;

  // Both fields as one number (the code point and flags in the low half), for writers that
  // store a cell with one instruction.
  constexpr std::uint64_t raw() const { return bits_ | (static_cast<std::uint64_t>(style_) << 32); }
  static constexpr Cell from_raw(std::uint64_t v) {
    return Cell(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
  }

 private:
  std::uint32_t bits_ = U' ';
  std::uint32_t style_ = 0;
};

// One row of cells, on a screen or in the scrollback.
class Line {
 public:
  Line() = default;
  explicit Line(int cols) : cells_(static_cast<std::size_t>(cols)) {}

  int size() const { return static_cast<int>(cells_.size()); }
  const Cell& operator[](int x) const { return cells_[static_cast<std::size_t>(x)]; }
  const Cell* begin() const { return cells_.data(); }
  const Cell* end() const { return cells_.data() + cells_.size(); }
  // True when the text of this row goes on in the next row because of an automatic wrap.
  bool wrapped() const { return wrapped_; }
  // Combining marks and joiners kept with cell x (empty when it has none).
  std::u32string_view combining(int x) const;
  // The style a cell of this line carries. Styles without 24-bit colours, and a 24-bit
  // foreground alone (see kDirectBits), are encoded in the id itself; the others are entries
  // of the line's own table.
  Style style(std::uint32_t id) const;
  Style cell_style(int x) const { return style((*this)[x].style_id()); }
  // True when id names a style of this line (an encoded one, or an entry of its table).
  bool style_id_valid(std::uint32_t id) const;
  // Every cell with the combining flag has one entry of marks and no other cell has one
  // (diagnostics: tests and the fuzzer check it).
  bool marks_consistent() const;
  // Entries in the line's table of 24-bit colour styles (kept below 2 * size() + 32).
  std::size_t style_table_size() const { return rgb_ ? rgb_->size() : 0; }

  // Ids of styles without 24-bit colours: the same value in every line.
  static std::uint32_t encode_style(const Style& s);
  static bool encodable(const Style& s) {
    return s.fg.kind != Color::Kind::Rgb && s.bg.kind != Color::Kind::Rgb;
  }
  // Ids with the top bit set and the next one clear name an entry of the line's table. With
  // both set, the id holds a 24-bit foreground on the default background with no attribute
  // beyond the first six (bold to inverse) itself, the same value in every line: the style of
  // most coloured text (syntax colouring, gradients), which then needs no table entry.
  static constexpr std::uint32_t kTableBit = 0x80000000u;
  static constexpr std::uint32_t kDirectBits = 0xC0000000u;
  static bool direct(const Style& s) {
    return s.fg.kind == Color::Kind::Rgb && s.bg.kind == Color::Kind::Default && (s.attrs & ~0x3Fu) == 0;
  }
  static std::uint32_t encode_direct(const Style& s) {
    return kDirectBits | std::uint32_t{s.attrs} << 24 | s.fg.r | std::uint32_t{s.fg.g} << 8 |
           std::uint32_t{s.fg.b} << 16;
  }
  static bool is_table_id(std::uint32_t id) { return (id & kDirectBits) == kTableBit; }
  static bool is_direct_id(std::uint32_t id) { return (id & kDirectBits) == kDirectBits; }

 private:
  friend class TerminalBuffer;
  friend class ScrollbackStore;
  // The marks of a cell, in the order they came (at most kMaxMarks; later ones are dropped),
  // are an entry of marks_: a header (the cell's column in the low 16 bits, the number of
  // marks above them) followed by the marks. Entries lie one after another, so a cell with one
  // mark, the usual case, costs 8 bytes.
  static constexpr int kMaxMarks = 8;
  static char32_t mark_header(int col, int count) {
    return static_cast<char32_t>(col) | static_cast<char32_t>(count) << 16;
  }
  static int mark_col(char32_t header) { return static_cast<int>(header & 0xFFFF); }
  static int mark_count(char32_t header) { return static_cast<int>(header >> 16); }
  // Drops the entries of the cells for which drop(col) holds and gives the others the column
  // moved(col).
  template <typename Drop, typename Moved>
  void edit_marks(Drop drop, Moved moved);
  explicit Line(SlabArray<Cell> cells) : cells_(std::move(cells)) {}
  Cell* data() { return cells_.data(); }
  void clear(int from, int to, Cell blank);  // blank cells in [from, to)
  // Every cell blank (default ones unless given), marks, table entries and the wrap flag gone.
  void clear_all(std::uint64_t blank = Cell().raw());
  void fit(int cols);
  void add_mark(int x, char32_t mark);
  // Adds the marks from p on (p points at one) to cell x, up to the first character that is
  // not a mark; returns where they end.
  const char32_t* add_marks(int x, const char32_t* p, const char32_t* end);
  void drop_marks(int x);
  // A style with a 24-bit colour as the line's table keeps it: each colour as its kind and
  // value in 26 bits, the attributes above them, in one word (8 bytes instead of a Style's
  // 12, compared with one instruction). Exact for every colour Color's own constructors make,
  // which are the only ones the interpreter makes.
  static std::uint64_t pack_style(const Style& s);
  static Style unpack_style(std::uint64_t key);
  // The id of a style with a 24-bit colour (packed) in this line's table, added when it is not
  // among the latest entries.
  std::uint32_t intern_rgb(std::uint64_t key);
  void compact_styles();

  SlabArray<Cell> cells_;  // in a slab for the scrollback ring's rows (row_slab.h)
  std::unique_ptr<std::vector<char32_t>> marks_;
  std::unique_ptr<std::vector<std::uint64_t>> rgb_;  // packed styles
  bool wrapped_ = false;
  // No cell of the line is a half of a two-cell character or carries marks. Kept on the safe
  // side: it may be false for a line that has none of them any more.
  bool plain_ = true;
};

enum class MouseTracking : std::uint8_t {
  Off,
  X10,          // ?9: presses only
  Normal,       // ?1000: presses and releases
  ButtonEvent,  // ?1002: and motion while a button is down
  AnyEvent,     // ?1003: and every motion
};

// DECSCUSR shapes; 0 and 1 are both the blinking block.
enum class CursorStyle : std::uint8_t {
  Default = 0,
  BlinkingBlock = 1,
  SteadyBlock = 2,
  BlinkingUnderline = 3,
  SteadyUnderline = 4,
  BlinkingBar = 5,
  SteadyBar = 6,
};

// Modes that the view and the key encoder read.
struct Modes {
  bool cursor_keys_app = false;  // DECCKM ?1: cursor keys send ESC O x
  bool keypad_app = false;       // ESC = / ESC > (DECKPAM / DECKPNM)
  bool origin = false;           // DECOM ?6
  bool autowrap = true;          // DECAWM ?7
  bool insert = false;           // IRM (CSI 4 h)
  bool cursor_visible = true;    // DECTCEM ?25
  bool bracketed_paste = false;  // ?2004
  bool focus_events = false;     // ?1004
  bool alternate_scroll = false; // ?1007: wheel sends cursor keys on the alternate screen
  MouseTracking mouse = MouseTracking::Off;
  bool mouse_sgr = false;        // ?1006: SGR encoding of mouse reports
  bool newline = false;          // LNM (CSI 20 h): LF, VT and FF return the carriage too
  bool reverse_screen = false;   // DECSCNM ?5: default foreground and background swapped
  friend bool operator==(const Modes&, const Modes&) = default;
};

class ScrollbackStore;

class TerminalBuffer {
 public:
  using ReplySink = std::function<void(std::string_view)>;

  // The newest `full_lines` lines of the scrollback stay rows of cells, which a flood of output
  // scrolls through at no cost; older ones are kept compactly (scrollback_store.h), at a cost
  // per line that leaves the full ones. By default (kAutoFullLines) a scrollback of up to
  // kFullScrollbackLines is all rows (10,000 rows of 120 columns take about 10 MiB); a longer
  // one keeps only kRowsBeforeStore: every line that scrolls far enough pays for its compaction
  // there anyway, and the oldest row of a short ring is still in the processor's cache when it
  // is compacted (20 MB of line output into 100,000 lines 5-15 % quicker than through 10,000
  // rows; 100,000 lines of a listing in 16 MiB instead of 23).
  static constexpr int kFullScrollbackLines = 10000;
  static constexpr int kRowsBeforeStore = 256;
  static constexpr int kAutoFullLines = -1;
  explicit TerminalBuffer(int cols = 120, int rows = 32, int scrollback = 5000,
                          int full_lines = kAutoFullLines);
  ~TerminalBuffer();
  TerminalBuffer(const TerminalBuffer&) = delete;
  TerminalBuffer& operator=(const TerminalBuffer&) = delete;

  // Interprets decoded host output; sequences split across calls complete in the next call.
  void feed(std::u32string_view text);
  // Fits both screens and the scrollback to a new size (no reflow). cols and rows >= 2.
  void resize(int cols, int rows);
  // Bytes the terminal answers to queries (device attributes, cursor position, modes).
  void set_reply_sink(ReplySink sink) { reply_sink_ = std::move(sink); }

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int max_scrollback() const { return max_scrollback_; }
  int cx() const { return cx_; }
  int cy() const { return cy_; }
  bool wrap_pending() const { return wrap_pending_; }
  bool cursor_visible() const { return modes_.cursor_visible; }
  CursorStyle cursor_style() const { return cursor_style_; }
  const Modes& modes() const { return modes_; }
  bool is_alternate() const { return use_alt_; }
  int scroll_top() const { return scroll_top_; }
  int scroll_bottom() const { return scroll_bottom_; }

  int scrollback_size() const;
  int total_lines() const { return use_alt_ ? rows_ : scrollback_size() + rows_; }
  // A screen row, or a scrollback line expanded from its compact form. A reference to a
  // scrollback line stays valid until the buffer next changes or kExpandedLines - 1 other
  // scrollback lines have been asked for since (a painter or a search looks at one at a time).
  const Line& get_line(int idx) const;
  static constexpr int kExpandedLines = 8;
  const Line& screen_line(int y) const { return row(y); }
  // The style new characters receive now.
  const Style& current_style() const { return pen_; }

  const std::string& title() const { return title_; }
  std::uint64_t title_serial() const { return title_serial_; }

  bool row_dirty(int y) const { return dirty_[static_cast<std::size_t>(y)] != 0; }
  bool any_dirty() const { return any_dirty_; }
  void clear_dirty();
  std::uint64_t scrolled_lines() const { return scrolled_lines_; }

  // Bytes held by cells, lines and the style table (an estimate without allocator overhead).
  std::size_t memory_bytes() const;

  // Test hook: with false, every printable character takes the one-at-a-time path instead of
  // the run writer, so both can be compared.
  void set_fast_path(bool on) { fast_path_ = on; }

 private:
  enum class State : std::uint8_t;
  struct Saved;

  // Screen storage.
  Line& row(int y) { return (*screen_)[ring_index(y)]; }
  const Line& row(int y) const { return (*screen_)[ring_index(y)]; }
  std::size_t ring_index(int y) const {
    int i = *top_ + y;
    if (i >= rows_) i -= rows_;
    return static_cast<std::size_t>(i);
  }
  void mark_dirty(int y) {
    dirty_[static_cast<std::size_t>(y)] = 1;
    any_dirty_ = true;
  }
  void mark_all_dirty();
  void mark_dirty_range(int y0, int y1);

  // Editing operations.
  void put_char(char32_t ch);
  void put_run(const char32_t* p, std::size_t n);
  const char32_t* put_text(const char32_t* p, const char32_t* end);
  template <bool kCheck, typename AddMarks>
  static const char32_t* write_cells(const char32_t* p, const char32_t* end, Cell* cells, int& x_io,
                                     int cols, std::uint64_t pen_bits, std::uint64_t& wide_seen,
                                     AddMarks&& add_marks);
  void attach_mark(char32_t mark);
  void do_wrap();
  void fix_wide_left(Line& line, int x);
  void fix_wide_right(Line& line, int x);
  void newline();
  void reverse_index();
  void scroll_up(long n);
  void scroll_down(long n);
  void rotate_up(int top, int bottom, long n);
  void rotate_down(int top, int bottom, long n);
  void erase_line_range(int y, int from, int to);
  void erase_screen_all();
  void erase_screen_cursor_to_end();
  void erase_screen_start_to_cursor();
  void insert_lines(long n);
  void delete_lines(long n);
  void insert_chars(long n) { insert_cells(cy_, cx_, n); }
  void delete_chars(long n) { delete_cells(cy_, cx_, n); }
  void insert_cells(int y, int x, long n);
  void delete_cells(int y, int x, long n);
  void insert_columns(int x, long n);
  void delete_columns(int x, long n);
  void back_index();
  void forward_index();
  std::uint32_t erase_style(Line& line);
  void blank_row(Line& line);
  void erase_chars(long n);
  void repeat_last(long n);
  void set_alternate(bool enable, int mode);
  void reset_screen();
  void soft_reset();
  void reset_attrs();
  void save_cursor();
  void restore_cursor();
  void set_cursor(int x, int y);
  void move_to_row(int y);
  void tab_forward(long n);
  void tab_backward(long n);
  void reset_tabs();
  void alignment_test();
  void clear_scrollback();

  // Interpreter.
  void feed_char(char32_t ch);
  void execute_c0(char32_t ch);
  const char32_t* csi_fast(const char32_t* p, const char32_t* end);
  void esc_dispatch(char32_t ch);
  void csi_dispatch(char32_t final);
  void osc_dispatch();
  void set_mode(int mode, bool priv, bool on);
  int mode_state(int mode, bool priv) const;
  void sgr();
  const char32_t* sgr_fast(const char32_t* p, const char32_t* lim);
  void reply(std::string_view bytes);
  void report_cursor(bool dec);
  long param(int i, long def) const;
  void clear_params();
  char32_t graphic(char32_t ch);
  void update_gl() { gl_set_ = single_shift_ ? 0 : charset_[gl_]; }

  // Styles.
  void update_pen() { pen_dirty_ = true; }
  // The style id of the pen in `line`, worked out when characters are written with it (SGR
  // sequences that are replaced before any character is written cost nothing). A pen without
  // 24-bit colours, or with only a 24-bit foreground (see Line::direct), has one id
  // everywhere; any other gets an entry in the line's table (pen_id_ is then kTableBit alone).
  std::uint32_t pen_style(Line& line) {
    if (pen_dirty_) {
      if (Line::encodable(pen_)) {
        pen_id_ = Line::encode_style(pen_);
        pen_dirty_ = false;
      } else {
        work_out_rgb_pen();
      }
    }
    return pen_id_ == Line::kTableBit ? line.intern_rgb(pen_key_) : pen_id_;
  }
  void work_out_rgb_pen();  // pen_id_ and pen_key_ of a pen with a 24-bit colour

  int cols_;
  int rows_;
  int max_scrollback_;

  std::vector<Line> main_;
  std::vector<Line> alt_;
  int main_top_ = 0;
  int alt_top_ = 0;
  std::vector<Line>* screen_ = &main_;
  int* top_ = &main_top_;
  bool use_alt_ = false;

  // The scrollback: the older lines compact in sb_, oldest first, then the newest ones as rows
  // in a ring of at most full_cap_ lines whose oldest sits at full_head_ (its storage is
  // reused for the next blank row); and the compact lines expanded last for get_line (id: the
  // line's number among all lines pushed into sb_, kNoLine for none).
  std::unique_ptr<ScrollbackStore> sb_;
  std::size_t full_cap_;
  std::vector<Line> full_;
  std::size_t full_head_ = 0;
  RowSlabs row_slabs_;  // the cells of the rows the ring grows by
  static constexpr std::uint64_t kNoLine = ~std::uint64_t{0};
  struct Expanded {
    std::uint64_t id = kNoLine;
    Line line;
  };
  mutable std::array<Expanded, kExpandedLines> expanded_;
  mutable std::size_t expanded_next_ = 0;
  void forget_expanded();
  std::vector<Line> scratch_;  // reused by region scrolls of more than one line

  int cx_ = 0;
  int cy_ = 0;
  bool wrap_pending_ = false;
  int scroll_top_ = 0;
  int scroll_bottom_ = 0;
  Modes modes_;
  CursorStyle cursor_style_ = CursorStyle::Default;
  std::vector<std::uint8_t> tabs_;

  Style pen_;
  std::uint32_t pen_id_ = 0;
  std::uint64_t pen_key_ = 0;  // the pen packed, while pen_id_ says it needs the line's table
  bool pen_dirty_ = false;
  // Character sets: designations of G0-G3 ('B' ASCII, '0' DEC special graphics, 'A' UK), the
  // one invoked into GL (SI, SO, LS2, LS3), a single shift (SS2, SS3) waiting for the next
  // graphic character, and gl_set_: the set of the next ASCII character, 0 while a single
  // shift waits, so that the fast paths need only compare it with 'B'.
  char charset_[4] = {'B', 'B', 'B', 'B'};
  int gl_ = 0;
  int single_shift_ = 0;
  char gl_set_ = 'B';
  // The graphic character printed last (what REP repeats); 0 after a REP, which repeats only a
  // character that was printed, not its own output.
  char32_t last_printed_ = 0;

  std::unique_ptr<Saved> saved_main_;
  std::unique_ptr<Saved> saved_alt_;

  std::vector<std::uint8_t> dirty_;
  bool any_dirty_ = true;
  std::uint64_t scrolled_lines_ = 0;

  std::string title_;
  std::uint64_t title_serial_ = 0;
  ReplySink reply_sink_;
  bool fast_path_ = true;

  // Parser state (names follow the DEC/ANSI parser diagram).
  State state_;
  static constexpr int kMaxParams = 32;
  long params_[kMaxParams];
  bool colon_[kMaxParams];  // parameter i was joined to i-1 by ':'
  int nparams_ = 0;
  bool params_full_ = false;  // kMaxParams reached: further parameters are dropped
  char marker_ = 0;          // '?', '>', '<', '=' or 0
  char intermediate_ = 0;    // first intermediate byte, or 0
  int intermediates_ = 0;
  int designate_ = 0;        // G-set being designated after ESC ( ) * + - . /
  bool designate96_ = false; // ... as a 96-character set (ESC - . /), which maps nothing here
  std::u32string osc_;
  bool osc_overflow_ = false;
};

}  // namespace korvanex
