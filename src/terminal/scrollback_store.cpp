// Compact scrollback lines (see scrollback_store.h).
//
// A record starts with a flags byte (the wrap flag and the record's form), then:
//   text form:  used, `used` bytes: ASCII in the default style, which most command output is,
//               stored as its bytes;
//   runs form:  used, `used` bytes of ASCII, varint runs, per run varint cells and varint style
//               (see stored_style), the table: coloured ASCII (listings, compiler output);
//               `used` in these two is a varint of a width fixed by the row's length (2 bytes
//               up to 16,383 cells), so that a row's text can be written in place before its
//               length is known;
//   code form:  varint used, varint runs, the runs (over the codes below, not the cells), per
//               cell a code of three bytes, little-endian (code point * 4 + kind; the right
//               half of a two-cell character is implied by its left one; a cell of another
//               kind has its 4 bytes of bits after it), the table, varint n and the n words
//               of the line's marks (headers and marks, see Line) in 3 bytes each, little-
//               endian (they take 21 bits; a line whose words do not fit is kept raw): other
//               scripts, two-cell characters and marks, in 3 bytes a cell (1.5 for East Asian
//               text);
//   raw form:   varint used, `used` cells of 8 bytes, the table, varint n and the n words of
//               the marks as they are: what the other forms cannot say (a style id that names
//               no entry).
//   table:      varint n, n styles as the line's table keeps them (8 bytes each, see Line).
// Expanding any record gives back exactly the cells that were pushed: the text and runs forms
// hold only cells without flags, and a code that is not one of the usual kinds carries the
// cell's bits whole.
#include "terminal/scrollback_store.h"
#include "text/avx512.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if KORVANEX_AVX512
#include <immintrin.h>
#endif

namespace korvanex {

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
// A store for this many lines or more takes huge-page blocks from its first line: only a
// scrollback set well above the default has one, and a first 2 MiB is a few thousand of its
// lines.
constexpr std::size_t kHugeStoreLines = 32768;
constexpr std::uint64_t kBlankRaw = Cell().raw();

constexpr std::uint8_t kWrapped = 1;
constexpr std::uint8_t kTextForm = 2;
constexpr std::uint8_t kRunsForm = 4;
constexpr std::uint8_t kRawForm = 8;
constexpr std::uint8_t kCodeForm = 16;

// Kinds of a cell in the code form (the low two bits of its code).
constexpr std::uint32_t kCodePlain = 0;     // a code point without flags
constexpr std::uint32_t kCodeWide = 1;      // left half of a two-cell character; the right
                                            // half (kRightHalf) follows
constexpr std::uint32_t kCodeBits = 2;      // the cell's bits follow (4 bytes)
constexpr std::uint32_t kCodeMarks = 3;     // a code point with the combining flag
constexpr std::uint64_t kRightHalf = Cell(U' ' | Cell::kCont, 0).raw();

constexpr std::size_t kMaxVarint = 5;

static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 8);

inline std::uint8_t* put_varint(std::uint8_t* p, std::uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// v as a varint of exactly `width` bytes (v < 2^(7 * width)); get_varint reads it as any other.
inline std::uint8_t* put_varint_fixed(std::uint8_t* p, std::uint32_t v, int width) {
  for (int k = 1; k < width; ++k, v >>= 7) *p++ = static_cast<std::uint8_t>(v | 0x80);
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
// The width of the used count of a text or runs record for a row of n cells.
inline int used_width(int n) { return n < (1 << 14) ? 2 : n < (1 << 21) ? 3 : 5; }

inline std::uint32_t get_varint(const std::uint8_t*& p) {
  std::uint32_t v = *p++;
  if (v < 0x80) return v;
  v &= 0x7F;
  for (int shift = 7;; shift += 7) {
    const std::uint32_t b = *p++;
    v |= (b & 0x7F) << shift;
    if (b < 0x80 || shift >= 28) return v;
  }
}

// A run's style as the runs and code forms store it: the id * 4 for an id that says its style
// in every line (kStoredId), the record's table entry * 4 + kStoredEntry, and for a 24-bit
// foreground held in the id (Line::kDirectBits) its other 30 bits * 4 + kStoredDirect.
constexpr std::uint32_t kStoredId = 0, kStoredEntry = 1, kStoredDirect = 2;
inline std::uint32_t stored_style(std::uint32_t id) {  // an id that is not a table entry's
  return Line::is_direct_id(id) ? (id & ~Line::kDirectBits) << 2 | kStoredDirect : id << 2 | kStoredId;
}
inline std::uint32_t style_id_of(std::uint32_t stored) {
  static constexpr std::uint32_t kHigh[4] = {0, Line::kTableBit, Line::kDirectBits, 0};
  return stored >> 2 | kHigh[stored & 3];
}

std::uint8_t* put_table(std::uint8_t* p, const std::uint64_t* styles, std::size_t n) {
  p = put_varint(p, static_cast<std::uint32_t>(n));
  if (n) std::memcpy(p, styles, n * sizeof(std::uint64_t));
  return p + n * sizeof(std::uint64_t);
}

}  // namespace

struct ScrollbackStore::Block {
  explicit Block(std::size_t bytes) : size(bytes) {
    if (bytes == kHugePageBytes) data = static_cast<std::uint8_t*>(map_huge_pages(bytes));
    mapped = data != nullptr;
    if (!data) data = new std::uint8_t[bytes];
  }
  ~Block() {
    if (mapped) {
      unmap_huge_pages(data, size);
    } else {
      delete[] data;
    }
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint8_t* data = nullptr;
  std::size_t size;
  std::size_t used = 0;
  bool mapped;  // a huge page of its own rather than heap memory
};

ScrollbackStore::ScrollbackStore(std::size_t capacity) : capacity_(capacity) {}
ScrollbackStore::~ScrollbackStore() = default;

std::uint8_t* ScrollbackStore::reserve(std::size_t bytes, Entry& at) {
  if (blocks_.empty() || blocks_.back()->size - blocks_.back()->used < bytes) {
    // Blocks of a huge page each for a long scrollback, which fills tens of MiB in a flood: met
    // in 4 KiB pages, that is a page fault every 4 KiB, about a fifth of the time of a flood
    // into 100,000 lines. A store for fewer lines takes small blocks until it holds a huge
    // page's worth.
    const bool huge = capacity_ >= kHugeStoreLines || block_bytes_ >= kHugePageBytes;
    const std::size_t want = std::max(huge ? kHugePageBytes : kBlockBytes, bytes);
    if (spare_ && spare_->size >= want) {
      spare_->used = 0;
      blocks_.push_back(std::move(spare_));
    } else {
      spare_.reset();
      blocks_.push_back(std::make_unique<Block>(want));
    }
    block_bytes_ += blocks_.back()->size;
  }
  Block& b = *blocks_.back();
  at.block = first_seq_ + static_cast<std::uint32_t>(blocks_.size() - 1);
  at.offset = static_cast<std::uint32_t>(b.used);
  return b.data + b.used;
}

void ScrollbackStore::commit(std::size_t bytes) { blocks_.back()->used += bytes; }

void ScrollbackStore::add_entry(const Entry& e) {
  ++pushed_;
  if (count_ < capacity_) {
    if (index_.empty() && HugePageAllocator<Entry>::mapped_bytes(capacity_)) index_.reserve(capacity_);
    index_.push_back(e);
    ++count_;
    return;
  }
  index_[head_] = e;
  if (++head_ == index_.size()) head_ = 0;
  drop_oldest();
}

void ScrollbackStore::drop_oldest() {
  // Blocks before the oldest line's hold nothing any more (sequence numbers compared by their
  // distance, which survives their wrapping around).
  const std::uint32_t keep = index_[head_].block;
  while (keep - first_seq_ != 0 && blocks_.size() > 1) {
    block_bytes_ -= blocks_.front()->size;
    spare_ = std::move(blocks_.front());
    blocks_.pop_front();
    ++first_seq_;
  }
}

namespace {

// One pass over a row that every line of a flood goes through: the low byte of every cell's
// code into `out` (n bytes), and the OR of all the cells (codes with their flags in the low
// half, style ids in the high half). When the low half has no bit above 0x7F, the row is
// ASCII text without two-cell characters or marks and `out` is its text; when the high half
// is 0 as well, it is all in the default style. `used` (worked out by the vector code, else
// -1) counts the cells up to the last that is not a default blank.
#if KORVANEX_AVX512
// GCC 12 reports the intrinsics' own undefined start values as uninitialised (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// row_bytes sixteen cells a step: each cell's low byte is its text byte.
KORVANEX_AVX512_TARGET std::uint64_t row_bytes_avx512(const Cell* c, int n, std::uint8_t* out, int& used) {
  __m512i acc = _mm512_setzero_si512();
  // The low byte of each of the 16 cells of a and b, in one permutation.
  alignas(64) static constexpr std::uint8_t kLowBytes[64] = {0,  8,  16, 24, 32,  40,  48,  56,
                                                             64, 72, 80, 88, 96, 104, 112, 120};
  const __m512i low_bytes = _mm512_load_si512(kLowBytes);
  const __m512i blank = _mm512_set1_epi64(static_cast<long long>(kBlankRaw));
  used = 0;
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i a = _mm512_loadu_si512(c + x), b = _mm512_loadu_si512(c + x + 8);
    acc = _mm512_ternarylogic_epi64(acc, a, b, 0xFE);  // acc | a | b
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm512_castsi512_si128(_mm512_permutex2var_epi8(a, low_bytes, b)));
    const unsigned kept = static_cast<unsigned>(_mm512_cmpneq_epi64_mask(a, blank)) |
                          static_cast<unsigned>(_mm512_cmpneq_epi64_mask(b, blank)) << 8;
    used = kept ? x + 32 - __builtin_clz(kept) : used;
  }
  if (x < n) {  // the last few cells; the masked-off ones read as 0, which adds nothing
    const unsigned valid = (1u << (n - x)) - 1;
    const __m512i a = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid), c + x);
    const __m512i b = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid >> 8), c + x + 8);
    acc = _mm512_ternarylogic_epi64(acc, a, b, 0xFE);
    _mm_mask_storeu_epi8(out + x, static_cast<__mmask16>(valid),
                         _mm512_castsi512_si128(_mm512_permutex2var_epi8(a, low_bytes, b)));
    const unsigned kept = (static_cast<unsigned>(_mm512_cmpneq_epi64_mask(a, blank)) |
                           static_cast<unsigned>(_mm512_cmpneq_epi64_mask(b, blank)) << 8) &
                          valid;
    used = kept ? x + 32 - __builtin_clz(kept) : used;
  }
  return static_cast<std::uint64_t>(_mm512_reduce_or_epi64(acc));
}

// style_run_end eight cells a step: the styles are the odd 32-bit halves of the cells.
KORVANEX_AVX512_TARGET int style_run_end_avx512(const Cell* c, int x, int n, std::uint32_t sid) {
  const __m512i want = _mm512_set1_epi32(static_cast<int>(sid));
  for (; x + 8 <= n; x += 8) {
    const __mmask16 other = _mm512_mask_cmpneq_epi32_mask(0xAAAA, _mm512_loadu_si512(c + x), want);
    if (other) return x + __builtin_ctz(other) / 2;
  }
  while (x < n && c[x].style_id() == sid) ++x;
  return x;
}

// Cells up to the last that is not a default blank, sixteen a step from the end.
KORVANEX_AVX512_TARGET int used_cells_avx512(const Cell* c, int n) {
  const __m512i blank = _mm512_set1_epi64(static_cast<long long>(kBlankRaw));
  for (; n >= 16; n -= 16) {
    const unsigned kept = static_cast<unsigned>(_mm512_cmpneq_epi64_mask(_mm512_loadu_si512(c + n - 16), blank)) |
                          static_cast<unsigned>(_mm512_cmpneq_epi64_mask(_mm512_loadu_si512(c + n - 8), blank)) << 8;
    if (kept) return n - 16 + 32 - __builtin_clz(kept);
  }
  for (; n >= 8; n -= 8) {
    const unsigned kept = _mm512_cmpneq_epi64_mask(_mm512_loadu_si512(c + n - 8), blank);
    if (kept) return n - 8 + 32 - __builtin_clz(kept);
  }
  while (n > 0 && c[n - 1].raw() == kBlankRaw) --n;
  return n;
}

// The codes of the code form (see push_codes) for the 16 cells from c on (the `left` there
// are, when fewer: the end of a line), when they are the usual case: every cell a plain code
// point, a left half with its right half next, or a code point with marks, all in the style of
// the current run. Writes the codes at t (64 bytes may be written) and advances it, sets
// `codes` to how many were written, and returns the cells taken: 16 (or `left`). 0, with
// nothing written, when any of the cells is another case, for the cell-by-cell loop.
// `carry` says, on the way in, that the first cell is the right half of the last group's last
// cell (its code implies it), and on the way out whether that is so for the next group. The
// cells taken do not depend on what they hold, so that the next group's loads need not wait
// for this one's tests.
KORVANEX_AVX512_TARGET int wide_codes_step(const Cell* c, int left, std::uint32_t run_style, std::uint8_t*& t,
                                           std::uint32_t& codes, bool& carry) {
  const bool whole = left >= 16;
  const unsigned valid = whole ? 0xFFFFu : (1u << left) - 1;  // lanes that hold a cell
  // (The lanes past the end read as zero: code point 0 in style 0, and are left out below.)
  const __m512i a = whole ? _mm512_loadu_si512(c) : _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid), c);
  const __m512i b =
      whole ? _mm512_loadu_si512(c + 8) : _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid >> 8), c + 8);
  alignas(64) static constexpr std::uint32_t kLow[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  alignas(64) static constexpr std::uint32_t kHigh[16] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
  const __m512i bits = _mm512_permutex2var_epi32(a, _mm512_load_si512(kLow), b);
  const __m512i sids = _mm512_permutex2var_epi32(a, _mm512_load_si512(kHigh), b);
  const __m512i right_half = _mm512_set1_epi64(static_cast<long long>(kRightHalf));
  const unsigned halves = static_cast<unsigned>(_mm512_cmpeq_epi64_mask(a, right_half)) |
                          static_cast<unsigned>(_mm512_cmpeq_epi64_mask(b, right_half)) << 8;
  // Flags: bit 21 wide, 22 right half, 23 marks; anything above them is another case.
  const __m512i flags = _mm512_srli_epi32(bits, 21);
  const unsigned wide = _mm512_cmpeq_epi32_mask(flags, _mm512_set1_epi32(1));
  const unsigned marks = _mm512_cmpeq_epi32_mask(flags, _mm512_set1_epi32(4));
  const unsigned plain = _mm512_cmpeq_epi32_mask(flags, _mm512_setzero_si512()) & valid;
  // A left half in the last place implies the cell after the group, which must be its right
  // half (at the end of a line there is none).
  const bool last_wide = (wide >> (whole ? 15 : left - 1)) & 1;
  if (last_wide && (left < 17 || c[16].raw() != kRightHalf)) return 0;
  const unsigned implied = ((wide << 1) | unsigned{carry}) & valid;  // right halves the left halves imply
  if ((halves & implied) != implied) return 0;    // a left half without its right half
  if (((plain | wide | marks) | implied) != valid) return 0;  // a lone right half, other flags
  const unsigned own = ~implied & valid;  // the cells that have a code
  if (_mm512_mask_cmpneq_epi32_mask(static_cast<__mmask16>(own), sids, _mm512_set1_epi32(static_cast<int>(run_style))))
    return 0;
  // The code: code point * 4 + kind (plain 0, wide 1, marks 3).
  __m512i kind = _mm512_maskz_mov_epi32(static_cast<__mmask16>(wide), _mm512_set1_epi32(static_cast<int>(kCodeWide)));
  kind = _mm512_mask_mov_epi32(kind, static_cast<__mmask16>(marks), _mm512_set1_epi32(static_cast<int>(kCodeMarks)));
  const __m512i word = _mm512_or_si512(
      _mm512_slli_epi32(_mm512_and_si512(bits, _mm512_set1_epi32(static_cast<int>(Cell::kCodeMask))), 2), kind);
  const __m512i packed = _mm512_maskz_compress_epi32(static_cast<__mmask16>(own), word);
  // Three bytes of each code, one after another.
  alignas(64) static constexpr std::uint8_t kThree[64] = {
      0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
      29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
      58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  _mm512_storeu_si512(t, _mm512_permutexvar_epi8(_mm512_load_si512(kThree), packed));
  codes = static_cast<std::uint32_t>(__builtin_popcount(own));
  t += 3 * codes;
  carry = last_wide;
  return whole ? 16 : left;
}
#pragma GCC diagnostic pop
#endif

int used_cells(const Cell* c, int n) {
#if KORVANEX_AVX512
  if (kHaveAvx512) return used_cells_avx512(c, n);
#endif
  while (n > 0 && c[n - 1].raw() == kBlankRaw) --n;
  return n;
}

// The end of the run of cells in style `sid` that goes on at x (n at most).
int style_run_end(const Cell* c, int x, int n, std::uint32_t sid) {
#if KORVANEX_AVX512
  // A run that ends at once (text coloured cell by cell) is told by one look.
  if (kHaveAvx512) return x < n && c[x].style_id() == sid ? style_run_end_avx512(c, x + 1, n, sid) : x;
#endif
  while (x < n && c[x].style_id() == sid) ++x;
  return x;
}

std::uint64_t row_bytes(const Cell* c, int n, std::uint8_t* out, int& used) {
#if KORVANEX_AVX512
  if (kHaveAvx512) return row_bytes_avx512(c, n, out, used);
#endif
  used = -1;
  std::uint64_t all = 0;
  int x = 0;
#ifdef __SSE2__
  // Eight cells a step: four loads of two cells, the four codes of each pair of loads side by
  // side, packed down to bytes (wrongly for codes above 0x7F, whose rows take another path).
  __m128i acc = _mm_setzero_si128();
  for (; x + 8 <= n; x += 8) {
    const auto* v = reinterpret_cast<const __m128i*>(c + x);
    const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
    const __m128i d = _mm_loadu_si128(v + 2), e = _mm_loadu_si128(v + 3);
    acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e)));
    const __m128i lo = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i hi = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(d), _mm_castsi128_ps(e), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i words = _mm_packs_epi32(_mm_and_si128(lo, _mm_set1_epi32(0x7F)),
                                          _mm_and_si128(hi, _mm_set1_epi32(0x7F)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  alignas(16) std::uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  all = lanes[0] | lanes[1];
#endif
  for (; x < n; ++x) {
    all |= c[x].raw();
    out[x] = static_cast<std::uint8_t>(c[x].bits());
  }
  return all;
}

// Bytes before the trailing blanks of `b`, eight at a time.
int trimmed_length(const std::uint8_t* b, int n) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, b + n - 8, 8);
    if (w != kSpaces) break;
    n -= 8;
  }
  while (n > 0 && b[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int ScrollbackStore::push(const Line& line) {
  const Cell* c = line.cells_.data();
  const int n = line.size();
  if (capacity_ == 0) return n;  // nothing kept, nothing looked at
  const std::uint8_t wrap = line.wrapped_ ? kWrapped : 0;

  // A line with two-cell characters or marks (plain_ false) is not ASCII: no need to look.
  // Any other is read straight into the newest block, where the text of a text or runs record
  // goes (and stays, when the line turns out to be ASCII).
  if (line.plain_) {
    const int width = used_width(n);
    Entry e{0, 0, 0};
    std::uint8_t* const start = reserve(1 + static_cast<std::size_t>(width + n), e);
    std::uint8_t* const text = start + 1 + width;
    int text_used = -1;
    const std::uint64_t all = row_bytes(c, n, text, text_used);
    const auto codes = static_cast<std::uint32_t>(all), styles = static_cast<std::uint32_t>(all >> 32);
    if (codes < 0x80 && styles == 0) {
      // Text form: most lines are ASCII in the default style, where a blank byte is a
      // default blank cell.
      const int used = text_used >= 0 ? text_used : trimmed_length(text, n);
      start[0] = kTextForm | wrap;
      put_varint_fixed(start + 1, static_cast<std::uint32_t>(used), width);
      commit(1 + static_cast<std::size_t>(width + used));
      e.width = static_cast<std::uint32_t>(used);
      add_entry(e);
      return used;
    }
    const int used = text_used >= 0 ? text_used : used_cells(c, n);
    if (codes < 0x80) {
      e.width = static_cast<std::uint32_t>(used);
      if (push_runs(line, used, wrap, width, start, e)) return used;
    }
    return push_other(line, used, wrap);  // not ASCII, or a style id that names no entry
  }
  return push_other(line, used_cells(c, n), wrap);
}

bool ScrollbackStore::push_runs(const Line& line, int used, std::uint8_t wrap, int width, std::uint8_t* start,
                                Entry& e) {
  // Runs form: coloured ASCII (listings, compiler output). The text is in place after the
  // used count; the runs and the table entries that cells use are left to find.
  const Cell* c = line.cells_.data();
  const std::size_t table_size = line.rgb_ ? line.rgb_->size() : 0;
  runs_.clear();
  remap_.assign(table_size, 0xFFFFFFFFu);
  kept_styles_.clear();
  for (int x = 0; x < used;) {
    const std::uint32_t sid = c[x].style_id();
    const int end = style_run_end(c, x + 1, used, sid);
    std::uint32_t stored = stored_style(sid);
    if (Line::is_table_id(sid)) {
      const std::size_t i = sid & ~Line::kTableBit;
      if (i >= table_size) return false;
      if (remap_[i] == 0xFFFFFFFFu) {
        remap_[i] = static_cast<std::uint32_t>(kept_styles_.size());
        kept_styles_.push_back((*line.rgb_)[i]);
      }
      stored = remap_[i] * 4 + kStoredEntry;
    }
    runs_.push_back({static_cast<std::uint32_t>(end - x), stored});
    x = end;
  }
  const std::size_t bound = 1 + static_cast<std::size_t>(width + used) + runs_.size() * 2 * kMaxVarint +
                            kMaxVarint + kept_styles_.size() * sizeof(std::uint64_t);
  // The room for the whole record: where the text is when the block has it, else in a new
  // block, where the text is copied.
  std::uint8_t* const at = reserve(bound, e);
  if (at != start) std::memcpy(at + 1 + width, start + 1 + width, static_cast<std::size_t>(used));
  std::uint8_t* p = at;
  *p++ = kRunsForm | wrap;
  p = put_varint_fixed(p, static_cast<std::uint32_t>(used), width);
  p += used;
  p = put_varint(p, static_cast<std::uint32_t>(runs_.size()));
  for (const auto& [length, style] : runs_) {
    p = put_varint(p, length);
    p = put_varint(p, style);
  }
  p = put_table(p, kept_styles_.data(), kept_styles_.size());
  commit(static_cast<std::size_t>(p - at));
  add_entry(e);
  return true;
}

int ScrollbackStore::push_other(const Line& line, int used, std::uint8_t wrap) {
  const Cell* c = line.cells_.data();
  Entry e{0, 0, static_cast<std::uint32_t>(used)};
  const std::size_t table_size = line.rgb_ ? line.rgb_->size() : 0;

  // Code form: everything that is not ASCII (East Asian text, marks, two-cell characters).
  if (push_codes(line, used, wrap, e)) return used;

  // Raw form: the used cells as they are, with the line's table and marks.
  const std::size_t mark_words = line.marks_ ? line.marks_->size() : 0;
  const std::size_t bound = 1 + kMaxVarint + static_cast<std::size_t>(used) * sizeof(Cell) +
                            kMaxVarint + table_size * sizeof(std::uint64_t) + kMaxVarint +
                            mark_words * sizeof(char32_t);
  std::uint8_t* const start = reserve(bound, e);
  std::uint8_t* p = start;
  *p++ = kRawForm | wrap;
  p = put_varint(p, static_cast<std::uint32_t>(used));
  std::memcpy(p, c, static_cast<std::size_t>(used) * sizeof(Cell));
  p += static_cast<std::size_t>(used) * sizeof(Cell);
  p = put_table(p, table_size ? line.rgb_->data() : nullptr, table_size);
  p = put_varint(p, static_cast<std::uint32_t>(mark_words));
  if (mark_words) std::memcpy(p, line.marks_->data(), mark_words * sizeof(char32_t));
  p += mark_words * sizeof(char32_t);
  commit(static_cast<std::size_t>(p - start));
  add_entry(e);
  return used;
}

bool ScrollbackStore::push_codes(const Line& line, int used, std::uint8_t wrap, Entry& e) {
  const Cell* c = line.cells_.data();
  const std::size_t table_size = line.rgb_ ? line.rgb_->size() : 0;
  // The codes go to text_ first (their runs are written before them): three bytes a cell,
  // and four more for a cell kept whole; each is stored with one four-byte write.
  // (Grown only: a resize that grows fills the new bytes, and line lengths go up and down.)
  if (const std::size_t need = static_cast<std::size_t>(used) * 7 + 64; text_.size() < need)
    text_.resize(need);  // + a wide step's store past the end
  std::uint8_t* t = text_.data();
  runs_.clear();
  remap_.assign(table_size, 0xFFFFFFFFu);
  kept_styles_.clear();
  std::uint32_t run_style = used > 0 ? c[0].style_id() : 0;
  std::uint32_t run_length = 0;
  // By the flag bits (wide, right half, marks): the kind of a cell's code. East Asian text
  // mixes the kinds at random, so they are worked out without a branch.
  static constexpr std::uint8_t kKindOf[8] = {kCodePlain, kCodeWide, kCodeBits, kCodeBits,
                                              kCodeMarks, kCodeBits, kCodeBits, kCodeBits};
  int x = 0;
  int scalar_until = 0;  // after a group the wide step could not take, cells left to this loop
#if KORVANEX_AVX512
  bool carry = false;  // x is the right half of the character the last wide step ended with
#endif
  while (x < used) {
#if KORVANEX_AVX512
    if (kHaveAvx512 && x >= scalar_until) {
      std::uint32_t codes = 0;
      const int taken = wide_codes_step(c + x, used - x, run_style, t, codes, carry);
      if (taken > 0) {
        run_length += codes;
        x += taken;
        continue;
      }
      scalar_until = x + 16;
      if (carry) {  // its left half's code stands for it
        carry = false;
        ++x;
        continue;
      }
    }
#endif
    const std::uint32_t bits = c[x].bits();
    const std::uint32_t sid = c[x].style_id();
    if (sid != run_style) {
      runs_.push_back({run_length, run_style});
      run_style = sid;
      run_length = 0;
    }
    ++run_length;
    std::uint32_t kind = (bits >> 24) ? kCodeBits : kKindOf[(bits >> 21) & 7];
    // A left half takes the usual right half with it; without one it is kept whole.
    const int next = x + 1 < used ? x + 1 : x;
    const bool half_follows = next != x && c[next].raw() == kRightHalf;
    kind = (kind == kCodeWide && !half_follows) ? kCodeBits : kind;
    const std::uint32_t word = (bits & Cell::kCodeMask) << 2 | kind;
    std::memcpy(t, &word, 4);
    t += 3;
    if (kind == kCodeBits) {
      std::memcpy(t, &bits, 4);
      t += 4;
    }
    x += 1 + (kind == kCodeWide);
  }
  if (run_length) runs_.push_back({run_length, run_style});
  static_assert(std::endian::native == std::endian::little, "codes are stored little-endian");
  // Style ids as the runs form stores them.
  for (auto& run : runs_) {
    const std::uint32_t sid = run.second;
    if (!Line::is_table_id(sid)) {
      run.second = stored_style(sid);
      continue;
    }
    const std::size_t i = sid & ~Line::kTableBit;
    if (i >= table_size) return false;  // the raw form keeps it as it is
    if (remap_[i] == 0xFFFFFFFFu) {
      remap_[i] = static_cast<std::uint32_t>(kept_styles_.size());
      kept_styles_.push_back((*line.rgb_)[i]);
    }
    run.second = remap_[i] * 4 + kStoredEntry;
  }
  const std::size_t codes = static_cast<std::size_t>(t - text_.data());
  const std::size_t mark_words = line.marks_ ? line.marks_->size() : 0;
  const std::size_t bound = 1 + 2 * kMaxVarint + runs_.size() * 2 * kMaxVarint + codes +
                            kMaxVarint + kept_styles_.size() * sizeof(std::uint64_t) + kMaxVarint +
                            mark_words * kMaxVarint;
  std::uint8_t* const start = reserve(bound, e);
  std::uint8_t* p = start;
  *p++ = kCodeForm | wrap;
  p = put_varint(p, static_cast<std::uint32_t>(used));
  p = put_varint(p, static_cast<std::uint32_t>(runs_.size()));
  for (const auto& [length, style] : runs_) {
    p = put_varint(p, length);
    p = put_varint(p, style);
  }
  std::memcpy(p, text_.data(), codes);
  p += codes;
  p = put_table(p, kept_styles_.data(), kept_styles_.size());
  p = put_varint(p, static_cast<std::uint32_t>(mark_words));
  // Three bytes a word, each put with one four-byte store (the bound leaves room for the last
  // one's extra byte); through a pointer of our own, as a store through p may alias the vector.
  std::uint32_t all_words = 0;
  for (const char32_t *m = mark_words ? line.marks_->data() : nullptr, *end = m + mark_words; m != end; ++m) {
    const std::uint32_t w = *m;
    std::memcpy(p, &w, 4);
    p += 3;
    all_words |= w;
  }
  if (all_words >> 24) return false;  // (never: headers and code points take 21 bits) the raw form
  commit(static_cast<std::size_t>(p - start));
  add_entry(e);
  return true;
}

void ScrollbackStore::expand(std::size_t i, int cols, Line& out) const {
  const Entry& e = index_[(head_ + i) % index_.size()];
  const std::uint8_t* p = blocks_[e.block - first_seq_]->data + e.offset;
  const std::uint8_t flags = *p++;
  const int used = static_cast<int>(get_varint(p));
  out.cells_.resize(static_cast<std::size_t>(std::max(cols, used)));
  Cell* cells = out.cells_.data();
  bool wide_seen = false;
  auto read_table = [&] {
    const std::size_t n = get_varint(p);
    if (n == 0) {
      if (out.rgb_) out.rgb_->clear();
      return;
    }
    if (!out.rgb_) out.rgb_ = std::make_unique<std::vector<std::uint64_t>>();
    out.rgb_->resize(n);
    std::memcpy(out.rgb_->data(), p, n * sizeof(std::uint64_t));
    p += n * sizeof(std::uint64_t);
  };

  if (flags & kTextForm) {
    for (int x = 0; x < used; ++x) cells[x] = Cell::from_raw(p[x]);  // in style 0
    if (out.rgb_) out.rgb_->clear();
    out.marks_.reset();
  } else if (flags & kRunsForm) {
    const std::uint8_t* t = p;
    p += used;
    const std::size_t runs = get_varint(p);
    int x = 0;
    for (std::size_t r = 0; r < runs; ++r) {
      const int length = static_cast<int>(get_varint(p));
      const std::uint32_t style = get_varint(p);
      const std::uint64_t pen = std::uint64_t{style_id_of(style)} << 32;
      for (const int end = x + length; x < end; ++x) cells[x] = Cell::from_raw(pen | t[x]);
    }
    read_table();
    out.marks_.reset();
  } else if (flags & kCodeForm) {
    const std::size_t runs = get_varint(p);
    const std::uint8_t* codes = p;
    for (std::size_t r = 0; r < runs; ++r) {  // skipped here, read again below
      (void)get_varint(codes);
      (void)get_varint(codes);
    }
    int x = 0;
    for (std::size_t r = 0; r < runs; ++r) {
      const std::uint32_t length = get_varint(p);
      const std::uint32_t style = get_varint(p);
      const std::uint64_t pen = std::uint64_t{style_id_of(style)} << 32;
      for (std::uint32_t k = 0; k < length && x < used; ++k) {
        const std::uint32_t v = codes[0] | std::uint32_t{codes[1]} << 8 | std::uint32_t{codes[2]} << 16;
        codes += 3;
        switch (v & 3) {
          case kCodePlain:
            cells[x++] = Cell::from_raw(pen | (v >> 2));
            break;
          case kCodeWide:
            wide_seen = true;
            cells[x++] = Cell::from_raw(pen | (v >> 2) | Cell::kWide);
            if (x < used) cells[x++] = Cell::from_raw(kRightHalf);
            break;
          case kCodeMarks:
            cells[x++] = Cell::from_raw(pen | (v >> 2) | Cell::kCombining);
            break;
          default: {
            std::uint32_t bits;
            std::memcpy(&bits, codes, 4);
            codes += 4;
            wide_seen |= (bits & (Cell::kWide | Cell::kCont)) != 0;
            cells[x++] = Cell::from_raw(pen | bits);
            break;
          }
        }
      }
    }
    p = codes;
    read_table();
    const std::size_t marks = get_varint(p);
    if (marks == 0) {
      out.marks_.reset();
    } else {
      if (!out.marks_) out.marks_ = std::make_unique<std::vector<char32_t>>();
      out.marks_->resize(marks);
      for (std::size_t k = 0; k < marks; ++k, p += 3)
        (*out.marks_)[k] = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    }
  } else {
    std::memcpy(cells, p, static_cast<std::size_t>(used) * sizeof(Cell));
    p += static_cast<std::size_t>(used) * sizeof(Cell);
    for (int x = 0; x < used; ++x) wide_seen |= (cells[x].bits() & (Cell::kWide | Cell::kCont)) != 0;
    read_table();
    const std::size_t marks = get_varint(p);
    if (marks == 0) {
      out.marks_.reset();
    } else {
      if (!out.marks_) out.marks_ = std::make_unique<std::vector<char32_t>>();
      out.marks_->resize(marks);
      std::memcpy(out.marks_->data(), p, marks * sizeof(char32_t));
    }
  }
  std::fill(cells + used, cells + out.cells_.size(), Cell());
  out.wrapped_ = (flags & kWrapped) != 0;
  out.plain_ = !wide_seen && !out.marks_;
  if (static_cast<int>(e.width) < used) out.fit(static_cast<int>(e.width));
  if (out.size() != cols) out.fit(cols);
}

void ScrollbackStore::clip(int cols) {
  const auto w = static_cast<std::uint32_t>(std::max(0, cols));
  for (Entry& e : index_) e.width = std::min(e.width, w);
}

void ScrollbackStore::clear() {
  index_.clear();
  index_.shrink_to_fit();
  head_ = 0;
  count_ = 0;
  blocks_.clear();
  block_bytes_ = 0;
  spare_.reset();
  first_seq_ = 0;
}

std::size_t ScrollbackStore::memory_bytes() const {
  std::size_t n = sizeof(*this) + index_.size() * sizeof(Entry);
  for (const auto& b : blocks_) n += sizeof(Block) + b->size;
  if (spare_) n += sizeof(Block) + spare_->size;
  n += text_.capacity() + runs_.capacity() * sizeof(runs_[0]) + remap_.capacity() * 4 +
       kept_styles_.capacity() * sizeof(std::uint64_t);
  return n;
}

}  // namespace korvanex
