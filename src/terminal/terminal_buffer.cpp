// Screen storage and the editing operations of TerminalBuffer: cells, lines, the two screens,
// the scrollback ring, the style table, scrolling, erasing, insertion and resizing. The
// interpreter that calls them lives in interpreter.cpp.
//
// Storage: each screen is a ring of `rows` lines whose first row sits at a moving index, so
// scrolling the whole screen moves an index; a line that leaves the top goes into a ring of the
// newest scrollback lines, whose oldest line's storage is reused for the next blank row, and
// the line that leaves that ring goes into the compact store (scrollback_store.h). The rows
// the ring grows by take their cells from slabs (row_slab.h), not one allocation each. A few
// compact lines are kept expanded for get_line. Cells
// carry a style id: styles without 24-bit colours, and a 24-bit foreground alone, are encoded
// in the id itself, the others are entries of a small table that belongs to the line, so they
// travel with it, go with it, and never need a global lookup or collection whatever colours
// the host sends.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "terminal/terminal_buffer.h"
#include "terminal/scrollback_store.h"
#include "terminal/terminal_internal.h"
#include "text/avx512.h"
#if KORVANEX_AVX512
#include <immintrin.h>
#endif

namespace korvanex {

namespace {

constexpr Cell kBlank{};
// Entries of a line's style table that are searched for the pen before a new one is added:
// the pen of the last run, and a few more for text that switches between a handful of colours.
constexpr std::size_t kRecentStyles = 8;

// Asks the processor to bring memory that is about to be written into its cache.
inline void prefetch_for_write(const void* p, std::size_t bytes) {
#if defined(__GNUC__) || defined(__clang__)
  const char* c = static_cast<const char*>(p);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off, 1);
#else
  (void)p;
  (void)bytes;
#endif
}

// What the text writer needs to know of a character in one load: its width, or kStop for the
// controls (C0, DEL, C1), where the text ends. The first plane comes from its own table,
// which reads 3 for them; there are no controls beyond it.
constexpr int kStop = 3;
inline int text_class(char32_t ch) {
  return ch < 0x10000 ? width_detail::bmp[ch] : char_width(ch);
}

#if KORVANEX_AVX512
// GCC 12 reports the intrinsics' own undefined start values as uninitialised (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// n cells of one value, eight a store (the last few in a masked one).
KORVANEX_AVX512_TARGET void fill_cells_avx512(Cell* c, std::size_t n, std::uint64_t raw) {
  const __m512i v = _mm512_set1_epi64(static_cast<long long>(raw));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_si512(c + i, v);
  if (i < n) _mm512_mask_storeu_epi64(c + i, static_cast<__mmask8>((1u << (n - i)) - 1), v);
}

// The cells of k characters in one style, eight a step: each code point widened to a cell,
// the style above it.
KORVANEX_AVX512_TARGET void run_cells_avx512(Cell* c, const char32_t* p, std::size_t k, std::uint32_t style) {
  const __m512i high = _mm512_set1_epi64(static_cast<long long>(std::uint64_t{style} << 32));
  std::size_t i = 0;
  for (; i + 8 <= k; i += 8) {
    const __m512i v = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    _mm512_storeu_si512(c + i, _mm512_or_si512(v, high));
  }
  if (i < k) {
    const auto m = static_cast<__mmask8>((1u << (k - i)) - 1);
    const __m512i v = _mm512_maskz_cvtepu32_epi64(m, _mm256_maskz_loadu_epi32(m, p + i));
    _mm512_mask_storeu_epi64(c + i, m, _mm512_or_si512(v, high));
  }
}
#pragma GCC diagnostic pop
#endif

void fill_cells(Cell* c, std::size_t n, std::uint64_t raw) {
#if KORVANEX_AVX512
  if (kHaveAvx512) {
    fill_cells_avx512(c, n, raw);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) c[i] = Cell::from_raw(raw);
}

}  // namespace

// ---- Line ----

bool Line::marks_consistent() const {
  if (!marks_) return true;
  std::size_t flagged = 0;
  for (const Cell& c : cells_) flagged += c.has_combining();
  const std::vector<char32_t>& v = *marks_;
  std::size_t entries = 0;
  for (std::size_t i = 0; i < v.size(); i += 1 + static_cast<std::size_t>(mark_count(v[i]))) {
    const int col = mark_col(v[i]), count = mark_count(v[i]);
    if (col >= size() || !cells_[static_cast<std::size_t>(col)].has_combining() || count == 0 ||
        count > kMaxMarks || i + 1 + static_cast<std::size_t>(count) > v.size())
      return false;
    ++entries;
  }
  return entries == flagged;
}

std::u32string_view Line::combining(int x) const {
  if (!marks_ || x < 0 || x >= size() || !cells_[static_cast<std::size_t>(x)].has_combining())
    return {};
  const std::vector<char32_t>& v = *marks_;
  for (std::size_t i = 0; i < v.size(); i += 1 + static_cast<std::size_t>(mark_count(v[i])))
    if (mark_col(v[i]) == x) return std::u32string_view(v.data() + i + 1, static_cast<std::size_t>(mark_count(v[i])));
  return {};
}

template <typename Drop, typename Moved>
void Line::edit_marks(Drop drop, Moved moved) {
  std::vector<char32_t>& v = *marks_;
  std::size_t to = 0;
  for (std::size_t i = 0; i < v.size();) {
    const int col = mark_col(v[i]), count = mark_count(v[i]);
    const std::size_t n = 1 + static_cast<std::size_t>(count);
    if (!drop(col)) {
      v[to] = mark_header(moved(col), count);
      if (to != i) std::copy(v.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             v.begin() + static_cast<std::ptrdiff_t>(i + n),
                             v.begin() + static_cast<std::ptrdiff_t>(to + 1));
      to += n;
    }
    i += n;
  }
  v.resize(to);
}

void Line::clear(int from, int to, Cell blank) {
  if (from >= to) return;
  fill_cells(cells_.data() + from, static_cast<std::size_t>(to - from), blank.raw());
  if (marks_) {
    edit_marks([&](int col) { return col >= from && col < to; }, [](int col) { return col; });
    if (marks_->empty()) marks_.reset();
  }
}

void Line::clear_all(std::uint64_t blank) {
  fill_cells(cells_.data(), cells_.size(), blank);
  if (marks_) marks_->clear();  // the storage is kept for the line's next use
  if (rgb_) rgb_->clear();
  wrapped_ = false;
  plain_ = true;
}

void Line::fit(int cols) {
  cells_.resize(static_cast<std::size_t>(cols), kBlank);
  // A two-cell character whose right half was cut off becomes a blank.
  if (cols > 0 && cells_.back().is_wide()) {
    cells_.back() = kBlank;
    drop_marks(cols - 1);
  }
  if (marks_) {
    edit_marks([&](int col) { return col >= cols; }, [](int col) { return col; });
    if (marks_->empty()) marks_.reset();
  }
}

void Line::add_mark(int x, char32_t mark) {
  // A cell has an entry exactly when it carries the combining flag (whatever replaces or
  // removes a cell with marks drops its entry), so a cell without the flag needs a new one.
  Cell& c = cells_[static_cast<std::size_t>(x)];
  if (!marks_) marks_ = std::make_unique<std::vector<char32_t>>();
  std::vector<char32_t>& v = *marks_;
  if (c.has_combining()) {
    for (std::size_t i = 0; i < v.size(); i += 1 + static_cast<std::size_t>(mark_count(v[i]))) {
      if (mark_col(v[i]) != x) continue;
      const int count = mark_count(v[i]);
      if (count < kMaxMarks) {
        // Marks usually arrive left to right: the entry is most often the last one, and the
        // mark goes at the end.
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(i + 1 + static_cast<std::size_t>(count)), mark);
        v[i] = mark_header(x, count + 1);
      }
      plain_ = false;
      return;
    }
  }
  v.push_back(mark_header(x, 1));
  v.push_back(mark);
  c = Cell(c.bits() | Cell::kCombining, c.style_id());
  plain_ = false;
}

const char32_t* Line::add_marks(int x, const char32_t* p, const char32_t* end) {
  Cell& c = cells_[static_cast<std::size_t>(x)];
  if (c.has_combining()) {
    do add_mark(x, *p);
    while (++p < end && text_class(*p) == 0);
    return p;
  }
  // A cell without marks yet (the usual case: the text writer has just written it) gets one
  // new entry that takes the whole run of marks.
  if (!marks_) marks_ = std::make_unique<std::vector<char32_t>>();
  std::vector<char32_t>& v = *marks_;
  const std::size_t header = v.size();
  v.push_back(0);
  int count = 0;
  do
    if (count < kMaxMarks) {
      v.push_back(*p);
      ++count;
    }
  while (++p < end && text_class(*p) == 0);
  v[header] = mark_header(x, count);
  c = Cell(c.bits() | Cell::kCombining, c.style_id());
  plain_ = false;
  return p;
}

void Line::drop_marks(int x) {
  if (!marks_) return;
  std::vector<char32_t>& v = *marks_;
  for (std::size_t i = 0; i < v.size(); i += 1 + static_cast<std::size_t>(mark_count(v[i])))
    if (mark_col(v[i]) == x) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i),
              v.begin() + static_cast<std::ptrdiff_t>(i + 1 + static_cast<std::size_t>(mark_count(v[i]))));
      break;
    }
  if (v.empty()) marks_.reset();
}

// ---- construction, view ----

namespace {

// How many of `scrollback` lines stay rows (see the constructor's declaration).
int full_rows(int scrollback, int full_lines) {
  if (full_lines == TerminalBuffer::kAutoFullLines)
    full_lines = scrollback <= TerminalBuffer::kFullScrollbackLines ? scrollback : TerminalBuffer::kRowsBeforeStore;
  return std::clamp(full_lines, 0, scrollback);
}

}  // namespace

TerminalBuffer::TerminalBuffer(int cols, int rows, int scrollback, int full_lines)
    : cols_(std::max(2, cols)),
      rows_(std::max(2, rows)),
      max_scrollback_(std::max(0, scrollback)),
      sb_(std::make_unique<ScrollbackStore>(
          static_cast<std::size_t>(max_scrollback_ - full_rows(max_scrollback_, full_lines)))),
      full_cap_(static_cast<std::size_t>(full_rows(max_scrollback_, full_lines))),
      state_(State::Ground) {
  main_.reserve(static_cast<std::size_t>(rows_));
  alt_.reserve(static_cast<std::size_t>(rows_));
  for (int i = 0; i < rows_; ++i) {
    main_.emplace_back(cols_);
    alt_.emplace_back(cols_);
  }
  saved_main_ = std::make_unique<Saved>();
  saved_alt_ = std::make_unique<Saved>();
  dirty_.assign(static_cast<std::size_t>(rows_), 1);
  scroll_bottom_ = rows_ - 1;
  reset_tabs();
  clear_params();
}

TerminalBuffer::~TerminalBuffer() = default;

int TerminalBuffer::scrollback_size() const {
  return static_cast<int>(sb_->size() + full_.size());
}

const Line& TerminalBuffer::get_line(int idx) const {
  if (use_alt_) return row(idx);
  const int kept = static_cast<int>(sb_->size());
  if (idx >= kept) {
    const auto i = static_cast<std::size_t>(idx - kept);
    if (i < full_.size()) return full_[(full_head_ + i) % full_.size()];
    return row(idx - kept - static_cast<int>(full_.size()));
  }
  const std::uint64_t id = sb_->pushed() - sb_->size() + static_cast<std::uint64_t>(idx);
  for (Expanded& e : expanded_)
    if (e.id == id) return e.line;
  Expanded& e = expanded_[expanded_next_];
  expanded_next_ = (expanded_next_ + 1) % expanded_.size();
  sb_->expand(static_cast<std::size_t>(idx), cols_, e.line);
  e.id = id;
  return e.line;
}

void TerminalBuffer::forget_expanded() {
  for (Expanded& e : expanded_) e.id = kNoLine;
}

void TerminalBuffer::clear_dirty() {
  std::fill(dirty_.begin(), dirty_.end(), 0);
  any_dirty_ = false;
}

void TerminalBuffer::mark_all_dirty() {
  std::fill(dirty_.begin(), dirty_.end(), 1);
  any_dirty_ = true;
}

void TerminalBuffer::mark_dirty_range(int y0, int y1) {
  for (int y = y0; y <= y1; ++y) dirty_[static_cast<std::size_t>(y)] = 1;
  any_dirty_ = true;
}

std::size_t TerminalBuffer::memory_bytes() const {
  auto line_bytes = [](const Line& l) {
    std::size_t n = sizeof(Line) + l.cells_.capacity() * sizeof(Cell);
    if (l.marks_) {
      n += sizeof(*l.marks_) + l.marks_->capacity() * sizeof(char32_t);
    }
    if (l.rgb_) n += sizeof(*l.rgb_) + l.rgb_->capacity() * sizeof(std::uint64_t);
    return n;
  };
  std::size_t n = sizeof(*this) + sb_->memory_bytes();
  for (const Line& l : main_) n += line_bytes(l);
  for (const Line& l : alt_) n += line_bytes(l);
  for (const Expanded& e : expanded_) n += line_bytes(e.line);
  for (const Line& l : full_) n += line_bytes(l);
  n += (full_.capacity() - full_.size()) * sizeof(Line);
  return n;
}

// ---- styles ----
//
// An id with the top bit clear encodes the style itself: foreground and background as 9 bits
// each (0 default, 1-256 palette index + 1) and the 8 attribute bits. With the top two bits
// set it holds a 24-bit foreground (bits 0-23) on the default background and attribute bits
// 0-5 (bits 24-29). Any other style with a 24-bit colour has the top bit alone set and the
// index of an entry of its line's table.

namespace {

std::uint32_t encode_color(const Color& c) {
  return c.kind == Color::Kind::Palette ? c.index + 1u : 0u;
}

Color decode_color(std::uint32_t v) {
  return v == 0 ? Color{} : Color::palette(static_cast<std::uint8_t>(v - 1));
}

}  // namespace

std::uint32_t Line::encode_style(const Style& s) {
  return encode_color(s.fg) | (encode_color(s.bg) << 9) | (std::uint32_t{s.attrs & 0xFFu} << 18);
}

namespace {

constexpr unsigned kKindShift = 24;  // a packed colour: value in bits 0-23, kind in 24-25
constexpr unsigned kBgShift = 26;
constexpr unsigned kAttrShift = 52;
static_assert(Attr::strike < (1u << (64 - kAttrShift)), "the attributes fit above the colours");

std::uint64_t pack_color(const Color& c) {
  const std::uint64_t value = c.kind == Color::Kind::Rgb
                                  ? c.r | std::uint64_t{c.g} << 8 | std::uint64_t{c.b} << 16
                                  : c.index;
  return value | static_cast<std::uint64_t>(c.kind) << kKindShift;
}

Color unpack_color(std::uint64_t v) {
  switch (static_cast<Color::Kind>((v >> kKindShift) & 3)) {
    case Color::Kind::Palette:
      return Color::palette(static_cast<std::uint8_t>(v));
    case Color::Kind::Rgb:
      return Color::rgb(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16));
    default:
      return Color{};
  }
}

}  // namespace

std::uint64_t Line::pack_style(const Style& s) {
  return pack_color(s.fg) | pack_color(s.bg) << kBgShift | std::uint64_t{s.attrs} << kAttrShift;
}

Style Line::unpack_style(std::uint64_t key) {
  Style s;
  s.fg = unpack_color(key & ((1ull << kBgShift) - 1));
  s.bg = unpack_color((key >> kBgShift) & ((1ull << kBgShift) - 1));
  s.attrs = static_cast<std::uint16_t>(key >> kAttrShift);
  return s;
}

Style Line::style(std::uint32_t id) const {
  if (is_direct_id(id)) {
    Style s;
    s.fg = Color::rgb(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                      static_cast<std::uint8_t>(id >> 16));
    s.attrs = static_cast<std::uint16_t>((id >> 24) & 0x3F);
    return s;
  }
  if (id & kTableBit) {
    const std::size_t i = id & ~kTableBit;
    return rgb_ && i < rgb_->size() ? unpack_style((*rgb_)[i]) : Style{};
  }
  Style s;
  s.fg = decode_color(id & 0x1FF);
  s.bg = decode_color((id >> 9) & 0x1FF);
  s.attrs = static_cast<std::uint16_t>((id >> 18) & 0xFF);
  return s;
}

bool Line::style_id_valid(std::uint32_t id) const {
  if (is_direct_id(id)) return true;
  if (id & kTableBit) return rgb_ && (id & ~kTableBit) < rgb_->size();
  return id < (1u << 26);
}

std::uint32_t Line::intern_rgb(std::uint64_t key) {
  if (!rgb_) {
    rgb_ = std::make_unique<std::vector<std::uint64_t>>();
    rgb_->reserve(16);
  }
  std::vector<std::uint64_t>& table = *rgb_;
  std::size_t n = table.size();
  for (std::size_t i = n, seen = 0; i-- > 0 && seen < kRecentStyles; ++seen)
    if (table[i] == key) return static_cast<std::uint32_t>(i) | kTableBit;
  // A row rewritten again and again in new colours: drop the entries no cell uses any more.
  // Each compaction leaves at most size() entries, so it runs once per size() + 32 new ones.
  if (n >= 2 * cells_.size() + 32) {
    compact_styles();
    n = table.size();
  }
  table.push_back(key);
  return static_cast<std::uint32_t>(n) | kTableBit;
}

void Line::compact_styles() {
  std::vector<std::uint64_t>& table = *rgb_;
  constexpr std::uint32_t kUnused = 0xFFFFFFFFu;
  std::vector<std::uint32_t> moved(table.size(), kUnused);
  std::vector<std::uint64_t> kept;
  kept.reserve(cells_.size());
  for (Cell& c : cells_) {
    const std::uint32_t id = c.style_id();
    if (!is_table_id(id)) continue;
    std::uint32_t& to = moved[id & ~kTableBit];
    if (to == kUnused) {
      to = static_cast<std::uint32_t>(kept.size());
      kept.push_back(table[id & ~kTableBit]);
    }
    c = Cell(c.bits(), to | kTableBit);
  }
  table.swap(kept);
}

void TerminalBuffer::work_out_rgb_pen() {
  if (Line::direct(pen_)) {
    pen_id_ = Line::encode_direct(pen_);
  } else {
    pen_id_ = Line::kTableBit;
    pen_key_ = Line::pack_style(pen_);
  }
  pen_dirty_ = false;
}

void TerminalBuffer::reset_attrs() {
  pen_ = Style{};
  pen_id_ = 0;
  pen_dirty_ = false;
}

// ---- background-colour erase ----
//
// Cells that an operation blanks take the pen's background and nothing else of the pen (not
// its foreground or attributes), as in xterm. With the default background the blank is the
// default cell, so erasing costs the same as before colours were taken into account.

std::uint32_t TerminalBuffer::erase_style(Line& line) {
  const Color& bg = pen_.bg;
  if (bg.kind == Color::Kind::Default) return 0;
  const Style s{Color{}, bg, 0};
  return bg.kind == Color::Kind::Rgb ? line.intern_rgb(Line::pack_style(s)) : Line::encode_style(s);
}

void TerminalBuffer::blank_row(Line& line) {
  if (pen_.bg.kind != Color::Kind::Rgb) {
    line.clear_all(Cell(U' ', erase_style(line)).raw());
    return;
  }
  // Clearing empties the line's table, so the blank's style becomes its first entry: the id is
  // known before the cells are written, and they are written once.
  line.clear_all(Cell(U' ', Line::kTableBit).raw());
  [[maybe_unused]] const std::uint32_t id = erase_style(line);
  assert(id == Line::kTableBit);
}

// ---- writing characters ----

void TerminalBuffer::fix_wide_left(Line& line, int x) {
  // Cell x is about to change: if it is the right half of a two-cell character, the left
  // half would otherwise show a glyph over a cell that no longer belongs to it.
  if (x > 0 && x < cols_ && line[x].is_cont()) {
    line.cells_[static_cast<std::size_t>(x - 1)] = Cell(U' ', line[x - 1].style_id());
    line.drop_marks(x - 1);
  }
}

void TerminalBuffer::fix_wide_right(Line& line, int x) {
  // Cell x is about to change: if it is the left half of a two-cell character, its right
  // half becomes an ordinary blank.
  if (x >= 0 && x + 1 < cols_ && line[x].is_wide()) line.cells_[static_cast<std::size_t>(x + 1)] = kBlank;
}

void TerminalBuffer::do_wrap() {
  row(cy_).wrapped_ = true;
  cx_ = 0;
  wrap_pending_ = false;
  newline();
}

void TerminalBuffer::put_char(char32_t ch) {
  const int w = char_width(ch);
  if (w == 0) {
    attach_mark(ch);
    return;
  }
  if (wrap_pending_) {
    if (modes_.autowrap) do_wrap();
    wrap_pending_ = false;
  }
  if (w == 2 && cx_ == cols_ - 1) {
    // A two-cell character does not fit in the last column: it goes to the next row.
    if (modes_.autowrap) {
      do_wrap();
    } else {
      cx_ = cols_ - 2;
    }
  }
  Line& line = row(cy_);
  if (modes_.insert) insert_chars(w);
  Cell* c = line.data() + cx_;
  // Overwriting part of a two-cell character or a cell with marks needs repairs; plain
  // cells (the usual case) are simply replaced.
  constexpr std::uint32_t kSpecial = Cell::kWide | Cell::kCont | Cell::kCombining;
  if (((c[0].bits() | (w == 2 ? c[1].bits() : 0)) & kSpecial) != 0) {
    fix_wide_left(line, cx_);
    fix_wide_right(line, cx_ + w - 1);
    if (c[0].has_combining()) line.drop_marks(cx_);
    if (w == 2 && c[1].has_combining()) line.drop_marks(cx_ + 1);
  }
  if (w == 2) {
    c[0] = Cell(static_cast<std::uint32_t>(ch) | Cell::kWide, pen_style(line));
    c[1] = Cell(U' ' | Cell::kCont, 0);
    line.plain_ = false;
  } else {
    c[0] = Cell(static_cast<std::uint32_t>(ch), pen_style(line));
  }
  mark_dirty(cy_);
  last_printed_ = ch;
  cx_ += w;
  if (cx_ >= cols_) {
    cx_ = cols_ - 1;
    wrap_pending_ = modes_.autowrap;
  }
}

void TerminalBuffer::put_run(const char32_t* p, std::size_t n) {
  // Every character here has width 1 and no combining property; insert mode is off.
  if (n == 0) return;
  last_printed_ = p[n - 1];
  while (n > 0) {
    if (wrap_pending_) {
      if (!modes_.autowrap) {
        wrap_pending_ = false;
      } else {
        do_wrap();
      }
    }
    Line& line = row(cy_);
    const std::size_t space = static_cast<std::size_t>(cols_ - cx_);
    std::size_t k = std::min(n, space);
    if (!line.plain_) {  // (a plain line has no two-cell character to repair)
      fix_wide_left(line, cx_);
      fix_wide_right(line, cx_ + static_cast<int>(k) - 1);
    }
    if (line.marks_) {
      for (std::size_t i = 0; i < k; ++i)
        if (line[cx_ + static_cast<int>(i)].has_combining()) line.drop_marks(cx_ + static_cast<int>(i));
    }
    Cell* c = line.data() + cx_;
    const std::uint32_t style = pen_style(line);
#if KORVANEX_AVX512
    // (Runs of one to three cells, as text coloured cell by cell has, are quicker in the loop.)
    if (k >= 4 && kHaveAvx512)
      run_cells_avx512(c, p, k, style);
    else
#endif
      for (std::size_t i = 0; i < k; ++i) c[i] = Cell(static_cast<std::uint32_t>(p[i]), style);
    mark_dirty(cy_);
    p += k;
    n -= k;
    cx_ += static_cast<int>(k);
    if (cx_ >= cols_) {
      cx_ = cols_ - 1;
      if (modes_.autowrap) {
        wrap_pending_ = true;
      } else if (n > 0) {
        // Without auto-wrap the rest overwrites the last column; only its last character stays.
        line.cells_[static_cast<std::size_t>(cx_)] = Cell(static_cast<std::uint32_t>(p[n - 1]), style);
        n = 0;
      }
    }
  }
}

namespace {

constexpr std::uint32_t kSpecialCell = Cell::kWide | Cell::kCont | Cell::kCombining;
// Characters in one stretch of write_cells at most, which bounds the marks it collects.
constexpr std::ptrdiff_t kStretch = 64;

}  // namespace

// Writes characters of one or two cells into a row from column x on while they fit before
// `cols`, with the combining marks after them, and stops at anything else (a control, a mark
// with nothing before it in this run, the end of the text or of the row); with kCheck, also
// before a cell that is half of a two-cell character or carries marks. Returns where it
// stopped; x moves on, and wide_seen gets bits for a two-cell character. The marks of each
// stretch go to add_marks(entries, n) as entries of Line::marks_ for cells written here.
// A small function of its own, so that everything it needs stays in registers; and its loop
// calls nothing (marks are gathered on the stack and handed over once per stretch), so that
// nothing it holds has to be saved around a call.
template <bool kCheck, typename AddMarks>
const char32_t* TerminalBuffer::write_cells(const char32_t* p, const char32_t* end, Cell* cells,
                                            int& x_io, int cols, std::uint64_t pen_bits,
                                            std::uint64_t& wide_seen, AddMarks&& add_marks) {
  constexpr std::uint64_t kRightHalf = Cell(U' ' | Cell::kCont, 0).raw();
  const char32_t* const p_start = p;
  const int x_start = x_io;
  int x = x_start;
  std::ptrdiff_t marks = 0;  // marks taken
  // This stretch's entries: one per character at most, each a header and up to kMaxMarks.
  char32_t taken[kStretch * (1 + Line::kMaxMarks)];
  // Returns false at a character that is not written here.
  auto write = [&](char32_t ch, int w) {
    Cell* c = cells + x;
    if (kCheck && ((c[0].bits() | c[w - 1].bits()) & kSpecialCell) != 0) return false;
    // One or two cells without a branch on the width (CJK mixed with Latin letters would
    // mispredict it): a narrow character writes its cell twice, a wide one its right half
    // second. Each cell is one 64-bit store. All ones for a wide character:
    const std::uint64_t two = 0 - static_cast<std::uint64_t>(w >> 1);
    const std::uint64_t first = pen_bits | ch | (Cell::kWide & two);
    c[0] = Cell::from_raw(first);
    c[w - 1] = Cell::from_raw((first & ~two) | (kRightHalf & two));
    x += w;
    return true;
  };
  // Stretches of characters that fit whatever their widths (half the columns left, at most)
  // need no test against the end of the row or of the text.
  bool stopped = false;
  for (;;) {
    const std::ptrdiff_t safe = std::min({end - p, static_cast<std::ptrdiff_t>((cols - x) >> 1), kStretch});
    if (safe == 0) break;
    const char32_t* const stop = p + safe;
    std::size_t m = 0;  // words taken
    for (; p < stop; ++p) {
      const char32_t ch = *p;
      const int w = text_class(ch);
      if (static_cast<unsigned>(w - 1) >= 2) {
        if (w != 0 || x == x_start) break;
        // The marks after the character just written (whose cell has no entry yet) are one
        // new entry; all of them are taken, so the stretch may end early, never late.
        const int at = cells[x - 1].is_cont() ? x - 2 : x - 1;
        const std::size_t header = m++;
        int count = 0;
        do {
          if (count < Line::kMaxMarks) {
            taken[m++] = *p;
            ++count;
          }
          ++marks;
        } while (++p < end && text_class(*p) == 0);
        taken[header] = Line::mark_header(at, count);
        cells[at] = Cell(cells[at].bits() | Cell::kCombining, cells[at].style_id());
        --p;
        continue;
      }
      if (!write(ch, w)) break;
    }
    if (m > 0) add_marks(taken, m);
    if (p < stop) {
      stopped = true;
      break;
    }
  }
  // At most one column left, or the text ended.
  for (; !stopped && p < end; ++p) {
    const char32_t ch = *p;
    const int w = text_class(ch);
    if (static_cast<unsigned>(w - 1) >= 2 || x + w > cols || !write(ch, w)) break;
  }
  // Every character written took a cell, and a wide one a second.
  wide_seen |= static_cast<std::uint64_t>((x - x_start) != (p - p_start - marks));
  x_io = x;
  return p;
}

const char32_t* TerminalBuffer::put_text(const char32_t* p, const char32_t* end) {
  // Printable characters (from U+00A0 up, and ASCII while G0/G1 selects ASCII), written as
  // put_char would write them one by one, but with the row, the style and the column held
  // across characters while they fit on the row; combining marks join the cell before them
  // on the way. Anything unusual (insert mode, a pending wrap, a character that does not fit,
  // a cell that needs repairs, a mark at the start) goes through put_char.
  if (gl_set_ != 'B') {
    // ASCII is mapped through the selected set, and stops this writer; a single shift
    // waiting is taken by the first character.
    while (p < end && *p >= 0xA0) put_char(graphic(*p++));
    return p;
  }
  while (p < end) {
    char32_t ch = *p;
    int w = text_class(ch);
    if (w == kStop) break;
    Line& line = row(cy_);
    Cell* cells = line.data();
    if (w == 0 || modes_.insert || wrap_pending_ || cx_ + w > cols_ ||
        ((cells[cx_].bits() | (w == 2 ? cells[cx_ + 1].bits() : 0)) & kSpecialCell) != 0) {
      put_char(ch);
      ++p;
      continue;
    }
    // The first character is written whatever comes; marks after a character join it.
    const std::uint64_t pen_bits = Cell(0, pen_style(line)).raw();
    const bool check = !line.plain_;  // on a plain line any cell can simply be replaced
    const int cols = cols_;
    int x = cx_;
    std::uint64_t wide_seen = 0;
    // Entries of marks for cells that the writer has just written, which have none yet.
    auto add_marks = [&line](const char32_t* entries, std::size_t n) {
      if (!line.marks_) {
        // Room for as many marks again as the first stretch (about half the row) brought, and
        // for 16 marks at least (128 bytes): the vector's growth steps, a new block each, were
        // a few per row while a ring grows, when every row is a new one.
        line.marks_ = std::make_unique<std::vector<char32_t>>();
        line.marks_->reserve(std::max<std::size_t>(2 * n, 32));
      }
      line.marks_->insert(line.marks_->end(), entries, entries + n);
      line.plain_ = false;
    };
    for (;;) {
      p = check ? write_cells<true>(p, end, cells, x, cols, pen_bits, wide_seen, add_marks)
                : write_cells<false>(p, end, cells, x, cols, pen_bits, wide_seen, add_marks);
      if (p == end || x >= cols || text_class(*p) != 0) break;
      p = line.add_marks(cells[x - 1].is_cont() ? x - 2 : x - 1, p, end);
      if (p == end) break;
    }
    // The last character written (a run starts with one) is the one REP repeats.
    last_printed_ = cells[cells[x - 1].is_cont() ? x - 2 : x - 1].ch();
    if (wide_seen) line.plain_ = false;
    mark_dirty(cy_);
    if (x >= cols_) {
      cx_ = cols_ - 1;
      wrap_pending_ = modes_.autowrap;
    } else {
      cx_ = x;
    }
  }
  return p;
}

void TerminalBuffer::attach_mark(char32_t mark) {
  if (mark == 0) return;
  int x = wrap_pending_ ? cx_ : cx_ - 1;
  if (x < 0) return;  // nothing before it on this row
  Line& line = row(cy_);
  if (line[x].is_cont() && x > 0) --x;
  line.add_mark(x, mark);
  mark_dirty(cy_);
}

void TerminalBuffer::repeat_last(long n) {
  const char32_t ch = last_printed_;
  if (ch == 0) return;
  const int w = char_width(ch);
  if (w == 0) return;
  // Once every row the writes can reach (screen and scrollback) is full of the character,
  // further rows change nothing but the column, which repeats every `per_row` characters.
  const long per_row = std::max(1, cols_ / w);
  const long saturated = per_row * (rows_ + max_scrollback_ + 2) + cols_;
  if (n > saturated) n = saturated + (n - saturated) % per_row;
  for (long i = 0; i < n; ++i) put_char(ch);
  last_printed_ = 0;
}

// ---- line feeds and scrolling ----

void TerminalBuffer::newline() {
  if (cy_ == scroll_bottom_) {
    scroll_up(1);
  } else if (cy_ < rows_ - 1) {
    ++cy_;
  }
}

void TerminalBuffer::reverse_index() {
  if (cy_ == scroll_top_) {
    scroll_down(1);
  } else if (cy_ > 0) {
    --cy_;
  }
}

void TerminalBuffer::rotate_up(int t, int b, long k) {
  const int h = b - t + 1;
  mark_dirty_range(t, b);
  if (k >= h) {
    for (int y = t; y <= b; ++y) blank_row(row(y));
    return;
  }
  if (k == 1) {
    Line tmp = std::move(row(t));
    for (int y = t; y < b; ++y) row(y) = std::move(row(y + 1));
    row(b) = std::move(tmp);
    blank_row(row(b));
    return;
  }
  scratch_.clear();
  for (int y = t; y <= b; ++y) scratch_.push_back(std::move(row(y)));
  for (int i = 0; i < h; ++i)
    row(t + i) = std::move(scratch_[static_cast<std::size_t>((i + k) % h)]);
  scratch_.clear();
  for (int y = b - static_cast<int>(k) + 1; y <= b; ++y) blank_row(row(y));
}

void TerminalBuffer::rotate_down(int t, int b, long k) {
  const int h = b - t + 1;
  mark_dirty_range(t, b);
  if (k >= h) {
    for (int y = t; y <= b; ++y) blank_row(row(y));
    return;
  }
  if (k == 1) {
    Line tmp = std::move(row(b));
    for (int y = b; y > t; --y) row(y) = std::move(row(y - 1));
    row(t) = std::move(tmp);
    blank_row(row(t));
    return;
  }
  scratch_.clear();
  for (int y = t; y <= b; ++y) scratch_.push_back(std::move(row(y)));
  for (int i = 0; i < h; ++i)
    row(t + i) = std::move(scratch_[static_cast<std::size_t>((i - k % h + h) % h)]);
  scratch_.clear();
  for (int y = t; y < t + static_cast<int>(k); ++y) blank_row(row(y));
}

void TerminalBuffer::scroll_up(long n) {
  n = std::max(1L, n);
  const bool whole = scroll_top_ == 0 && scroll_bottom_ == rows_ - 1;
  if (!whole) {
    rotate_up(scroll_top_, scroll_bottom_, n);
    return;
  }
  mark_all_dirty();
  if (use_alt_ || max_scrollback_ == 0) {
    // Nothing is kept: move the ring's start and blank the rows that came in.
    const long steps = std::min<long>(n, rows_);
    for (long i = 0; i < steps; ++i) {
      blank_row(row(0));
      *top_ = (*top_ + 1) % rows_;
    }
    return;
  }
  // Whole main screen: each step pushes the top row into the scrollback. Beyond
  // rows + max_scrollback steps the result no longer changes (all blank).
  const long steps = std::min<long>(n, static_cast<long>(rows_) + max_scrollback_);
  scrolled_lines_ += static_cast<std::uint64_t>(n);
  for (long i = 0; i < steps; ++i) {
    Line& top = row(0);
    if (full_.size() < full_cap_) {
      full_.push_back(std::move(top));
      // Its cells from a slab: a ring that fills meets fresh memory with every row.
      top = Line(row_slabs_.take<Cell>(static_cast<std::size_t>(cols_), full_cap_ - full_.size() + 1));
      if (!pen_.bg.is_default()) blank_row(top);
      if (++*top_ == rows_) *top_ = 0;
      continue;
    }
    if (full_cap_ > 0) {
      // The oldest full line goes into the compact store, and its storage comes back as the
      // new blank row.
      Line& oldest = full_[full_head_];
      (void)sb_->push(oldest);
      std::swap(top, oldest);
      if (++full_head_ == full_.size()) full_head_ = 0;
      blank_row(top);
      // The next line to be reused has not been touched for a whole round of the ring: ask
      // for its cells now, so they are at hand when text scrolls again.
      prefetch_for_write(full_[full_head_].cells_.data(), full_[full_head_].cells_.size() * sizeof(Cell));
      // Its marks too (text with marks gives them to most lines), which sit in memory of
      // their own: the entries, whose vector was asked for a line ago, and the vector of the
      // line after it.
      if (const auto& v = full_[full_head_].marks_) prefetch_for_write(v->data(), 64);
      if (const auto& v = full_[full_head_ + 1 == full_.size() ? 0 : full_head_ + 1].marks_)
        prefetch_for_write(v.get(), sizeof(*v));
      if (++*top_ == rows_) *top_ = 0;
      continue;
    }
    // Every line compact: the row comes back at the bottom, blank. Cells past the last one
    // the line used are default blanks already.
    const int used = sb_->push(top);
    if (pen_.bg.is_default()) {
      fill_cells(top.data(), static_cast<std::size_t>(used), kBlank.raw());
      if (top.marks_) top.marks_->clear();
      if (top.rgb_) top.rgb_->clear();
      top.wrapped_ = false;
      top.plain_ = true;
    } else {
      blank_row(top);
    }
    if (++*top_ == rows_) *top_ = 0;
  }
}

void TerminalBuffer::scroll_down(long n) {
  rotate_down(scroll_top_, scroll_bottom_, std::max(1L, n));
}

// IL and DL return the carriage, as on the VT102 and in xterm.
void TerminalBuffer::insert_lines(long n) {
  if (cy_ < scroll_top_ || cy_ > scroll_bottom_) return;
  cx_ = 0;
  wrap_pending_ = false;
  rotate_down(cy_, scroll_bottom_, std::max(1L, n));
}

void TerminalBuffer::delete_lines(long n) {
  if (cy_ < scroll_top_ || cy_ > scroll_bottom_) return;
  cx_ = 0;
  wrap_pending_ = false;
  rotate_up(cy_, scroll_bottom_, std::max(1L, n));
}

void TerminalBuffer::clear_scrollback() {
  full_.clear();
  full_.shrink_to_fit();
  full_head_ = 0;
  // The screen rows hold slots of the ring's slabs (its storage came back as blank rows);
  // with cells of their own, the slabs go now instead of with the rows.
  for (Line& l : main_) l.cells_.leave_slab();
  row_slabs_.close();
  sb_->clear();
  forget_expanded();
}

// ---- erasing and cell insertion ----

void TerminalBuffer::erase_line_range(int y, int from, int to) {
  from = std::clamp(from, 0, cols_);
  to = std::clamp(to, 0, cols_);
  if (from >= to) return;
  Line& line = row(y);
  const Cell blank(U' ', erase_style(line));
  fix_wide_left(line, from);
  if (to < cols_ && line[to].is_cont()) line.cells_[static_cast<std::size_t>(to)] = blank;
  line.clear(from, to, blank);
  if (to == cols_) line.wrapped_ = false;
  mark_dirty(y);
}

void TerminalBuffer::erase_screen_all() {
  for (int y = 0; y < rows_; ++y) blank_row(row(y));
  mark_all_dirty();
}

void TerminalBuffer::erase_screen_cursor_to_end() {
  erase_line_range(cy_, cx_, cols_);
  for (int y = cy_ + 1; y < rows_; ++y) blank_row(row(y));
  mark_dirty_range(cy_, rows_ - 1);
}

void TerminalBuffer::erase_screen_start_to_cursor() {
  for (int y = 0; y < cy_; ++y) blank_row(row(y));
  erase_line_range(cy_, 0, cx_ + 1);
  mark_dirty_range(0, cy_);
}

void TerminalBuffer::insert_cells(int y, int x, long n) {
  Line& line = row(y);
  const int k = static_cast<int>(std::min<long>(std::max(1L, n), cols_ - x));
  const Cell blank(U' ', erase_style(line));
  Cell* c = line.data();
  if (c[x].is_cont()) {
    // Inserting inside a two-cell character splits it: both halves become blanks.
    fix_wide_left(line, x);
    c[x] = kBlank;
  }
  std::move_backward(c + x, c + cols_ - k, c + cols_);
  fill_cells(c + x, static_cast<std::size_t>(k), blank.raw());
  if (line.marks_) {
    line.edit_marks([&](int col) { return col >= x && col + k >= cols_; },
                    [&](int col) { return col >= x ? col + k : col; });
  }
  if (c[cols_ - 1].is_wide()) {  // its right half was pushed out
    c[cols_ - 1] = kBlank;
    line.drop_marks(cols_ - 1);
  }
  mark_dirty(y);
}

void TerminalBuffer::delete_cells(int y, int x, long n) {
  Line& line = row(y);
  const int k = static_cast<int>(std::min<long>(std::max(1L, n), cols_ - x));
  const Cell blank(U' ', erase_style(line));
  fix_wide_left(line, x);
  Cell* c = line.data();
  if (x + k < cols_ && c[x + k].is_cont()) c[x + k] = kBlank;  // its left half goes
  std::move(c + x + k, c + cols_, c + x);
  fill_cells(c + cols_ - k, static_cast<std::size_t>(k), blank.raw());
  if (line.marks_) {
    line.edit_marks([&](int col) { return col >= x && col < x + k; },
                    [&](int col) { return col >= x + k ? col - k : col; });
  }
  mark_dirty(y);
}

// Column operations (DECIC, DECDC, SL, SR, DECBI, DECFI) shift the cells of every row of the
// scroll region; the left and right margins are the screen's edges.
void TerminalBuffer::insert_columns(int x, long n) {
  for (int y = scroll_top_; y <= scroll_bottom_; ++y) insert_cells(y, x, n);
}

void TerminalBuffer::delete_columns(int x, long n) {
  for (int y = scroll_top_; y <= scroll_bottom_; ++y) delete_cells(y, x, n);
}

void TerminalBuffer::back_index() {
  wrap_pending_ = false;
  if (cx_ > 0) {
    --cx_;
  } else if (cy_ >= scroll_top_ && cy_ <= scroll_bottom_) {
    insert_columns(0, 1);
  }
}

void TerminalBuffer::forward_index() {
  wrap_pending_ = false;
  if (cx_ < cols_ - 1) {
    ++cx_;
  } else if (cy_ >= scroll_top_ && cy_ <= scroll_bottom_) {
    delete_columns(0, 1);
  }
}

void TerminalBuffer::erase_chars(long n) {
  const long k = std::min<long>(std::max(1L, n), cols_ - cx_);
  const bool keep_wrap = row(cy_).wrapped_;
  erase_line_range(cy_, cx_, cx_ + static_cast<int>(k));
  row(cy_).wrapped_ = keep_wrap;
}

void TerminalBuffer::alignment_test() {
  for (int y = 0; y < rows_; ++y) {
    Line& line = row(y);
    line.clear_all();
    for (int x = 0; x < cols_; ++x) line.cells_[static_cast<std::size_t>(x)] = Cell(U'E', 0);
  }
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  set_cursor(0, 0);
  mark_all_dirty();
}

// ---- screens, cursor, resets ----

void TerminalBuffer::set_alternate(bool enable, int mode) {
  if (enable == use_alt_) return;
  if (enable) {
    if (mode == 1049) save_cursor();
    for (Line& l : alt_) l.clear_all();
    alt_top_ = 0;
    screen_ = &alt_;
    top_ = &alt_top_;
    use_alt_ = true;
    cx_ = 0;
    cy_ = 0;
    wrap_pending_ = false;
  } else {
    screen_ = &main_;
    top_ = &main_top_;
    use_alt_ = false;
    if (mode == 1049) restore_cursor();
  }
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  mark_all_dirty();
}

void TerminalBuffer::save_cursor() {
  Saved& s = use_alt_ ? *saved_alt_ : *saved_main_;
  s.x = cx_;
  s.y = cy_;
  s.pen = pen_;
  std::copy(std::begin(charset_), std::end(charset_), s.charset);
  s.gl = gl_;
  s.origin = modes_.origin;
}

void TerminalBuffer::restore_cursor() {
  const Saved& s = use_alt_ ? *saved_alt_ : *saved_main_;
  pen_ = s.pen;
  update_pen();
  std::copy(std::begin(s.charset), std::end(s.charset), charset_);
  gl_ = s.gl;
  single_shift_ = 0;
  update_gl();
  modes_.origin = s.origin;
  set_cursor(s.x, s.y);
}

void TerminalBuffer::set_cursor(int x, int y) {
  cx_ = std::clamp(x, 0, cols_ - 1);
  cy_ = std::clamp(y, 0, rows_ - 1);
  wrap_pending_ = false;
}

void TerminalBuffer::reset_tabs() {
  tabs_.assign(static_cast<std::size_t>(cols_), 0);
  for (int x = 8; x < cols_; x += 8) tabs_[static_cast<std::size_t>(x)] = 1;
}

void TerminalBuffer::tab_forward(long n) {
  n = std::clamp(n, 1L, static_cast<long>(cols_));
  int x = cx_;
  while (n-- > 0 && x < cols_ - 1) {
    ++x;
    while (x < cols_ - 1 && !tabs_[static_cast<std::size_t>(x)]) ++x;
  }
  // At the right margin a tab goes nowhere and keeps a pending wrap (xterm, VT100).
  if (x != cx_) wrap_pending_ = false;
  cx_ = x;
}

void TerminalBuffer::tab_backward(long n) {
  n = std::clamp(n, 1L, static_cast<long>(cols_));
  int x = cx_;
  while (n-- > 0 && x > 0) {
    --x;
    while (x > 0 && !tabs_[static_cast<std::size_t>(x)]) --x;
  }
  cx_ = x;
  wrap_pending_ = false;
}

void TerminalBuffer::soft_reset() {
  modes_.cursor_visible = true;
  modes_.insert = false;
  modes_.origin = false;
  modes_.autowrap = true;
  modes_.cursor_keys_app = false;
  modes_.keypad_app = false;
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  std::fill(std::begin(charset_), std::end(charset_), 'B');
  gl_ = 0;
  single_shift_ = 0;
  update_gl();
  reset_attrs();
  *saved_main_ = Saved{};
  *saved_alt_ = Saved{};
  wrap_pending_ = false;
}

void TerminalBuffer::reset_screen() {
  for (Line& l : main_) l.clear_all();
  for (Line& l : alt_) l.clear_all();
  main_top_ = alt_top_ = 0;
  screen_ = &main_;
  top_ = &main_top_;
  use_alt_ = false;
  clear_scrollback();
  modes_ = Modes{};
  cursor_style_ = CursorStyle::Default;
  soft_reset();
  reset_tabs();
  cx_ = cy_ = 0;
  last_printed_ = 0;
  mark_all_dirty();
}

void TerminalBuffer::resize(int cols, int rows) {
  cols = std::max(2, cols);
  rows = std::max(2, rows);
  if (cols == cols_ && rows == rows_) return;
  auto fit_screen = [&](std::vector<Line>& screen, int& top) {
    std::vector<Line> ordered;
    ordered.reserve(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows_ && y < rows; ++y)
      ordered.push_back(std::move(screen[static_cast<std::size_t>((top + y) % rows_)]));
    for (Line& l : ordered) l.fit(cols);
    while (static_cast<int>(ordered.size()) < rows) ordered.emplace_back(cols);
    screen = std::move(ordered);
    top = 0;
  };
  fit_screen(main_, main_top_);
  fit_screen(alt_, alt_top_);
  for (Line& l : full_) l.fit(cols);
  if (cols < cols_) sb_->clip(cols);
  forget_expanded();
  const int old_cols = cols_;
  cols_ = cols;
  rows_ = rows;
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  cx_ = std::min(cx_, cols_ - 1);
  cy_ = std::min(cy_, rows_ - 1);
  wrap_pending_ = false;
  tabs_.resize(static_cast<std::size_t>(cols_), 0);
  for (int x = (old_cols + 7) / 8 * 8; x < cols_; x += 8) tabs_[static_cast<std::size_t>(x)] = 1;
  dirty_.assign(static_cast<std::size_t>(rows_), 1);
  any_dirty_ = true;
}

}  // namespace korvanex
