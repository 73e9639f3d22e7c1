// UTF-8 decoding after the Unicode "maximal subpart" rule: each invalid sequence yields one
// U+FFFD and decoding restarts at the first byte that cannot continue it.
#include "text/utf8.h"
#include "text/avx512.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KORVANEX_UTF8_SSSE3 1
#endif

namespace korvanex {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of a sequence by its lead byte, for the leads the fast loop takes (0: the others).
constexpr auto kSequenceLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0x00; b <= 0x7F; ++b) t[b] = 1;
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = 2;
  for (int b = 0xE1; b <= 0xEF; ++b) t[b] = b == 0xED ? 0 : 3;
  return t;
}();
// Bits of the next bytes (as a little-endian word) that must read 10xxxxxx.
constexpr std::uint32_t kContinuationMask[4] = {0, 0, 0xC000, 0xC0C000};
constexpr std::uint32_t kContinuationWant[4] = {0, 0, 0x8000, 0x808000};

// By length: how far the big-endian word moves down to keep just the sequence, and where the
// payload of the lead byte and of the first continuation byte sit in what is left.
//   1: 0xxxxxxx                    2: 110yyyyy 10xxxxxx         3: 1110zzzz 10yyyyyy 10xxxxxx
constexpr unsigned kShift[4] = {0, 24, 16, 8};
constexpr std::uint32_t kHigh[4] = {0, 0, 0, 0x0F0000};    // zzzz, moved down 4
constexpr std::uint32_t kMiddle[4] = {0, 0, 0x1F00, 0x3F00};  // yyyyy(y), moved down 2
constexpr std::uint32_t kLow[4] = {0, 0x7F, 0x3F, 0x3F};

inline std::uint32_t le32(std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
  return v;
}

#if KORVANEX_UTF8_SSSE3
// Sixteen bytes at a time: an all-ASCII block is widened directly; otherwise the boundaries of
// the next (up to) four characters of one to three bytes are read from where the continuation
// bytes are, and one byte shuffle puts each character's bytes into its own 32-bit lane, last
// byte lowest, where the same few operations give every code point. The lanes are checked
// before anything is kept (the right lead byte for the length, no overlong form, no
// surrogate); four-byte sequences and malformed input are left to the byte-wise decoder.
//
// Tables: by the mask of "a character ends here" bits over the first 12 bytes, which shape the
// first characters have (how many, of which lengths) and how many bytes they take; by shape,
// the shuffle and the values the lanes are checked against.
struct Shape {
  alignas(16) std::uint8_t shuffle[16];
  alignas(16) std::uint32_t lead_mask[4];
  alignas(16) std::uint32_t lead_want[4];
  alignas(16) std::uint32_t min[4];
};

constexpr int kShapes = 3 + 9 + 27 + 81;  // one to four characters of one to three bytes
constexpr int kNoShape = kShapes;         // the first character is longer than three bytes

struct BlockTables {
  Shape shapes[kShapes + 1];
  std::uint8_t shape_of[4096];
  std::uint8_t bytes_of[4096];
  std::uint8_t chars_of[4096];
};

const BlockTables& block_tables() {
  static const BlockTables* const tables = [] {
    auto* t = new BlockTables{};
    auto shape_id = [](const int* len, int count) {
      static constexpr int kFirst[5] = {0, 0, 3, 12, 39};
      int id = 0;
      for (int k = 0; k < count; ++k) id = id * 3 + (len[k] - 1);
      return kFirst[count] + id;
    };
    for (Shape& s : t->shapes) std::memset(s.shuffle, 0x80, sizeof s.shuffle);  // zero bytes
    for (int mask = 0; mask < 4096; ++mask) {
      int len[4];
      int count = 0, pos = 0;
      while (count < 4) {
        int end = pos;
        while (end < 12 && !(mask >> end & 1)) ++end;
        if (end == 12 || end - pos + 1 > 3) break;
        len[count++] = end - pos + 1;
        pos = end + 1;
      }
      if (count == 0) {
        t->shape_of[mask] = kNoShape;
        continue;
      }
      const int id = shape_id(len, count);
      t->shape_of[mask] = static_cast<std::uint8_t>(id);
      t->bytes_of[mask] = static_cast<std::uint8_t>(pos);
      t->chars_of[mask] = static_cast<std::uint8_t>(count);
      Shape& s = t->shapes[id];
      static constexpr std::uint32_t kLeadMask[4] = {0, 0x80, 0xE000, 0xF00000};
      static constexpr std::uint32_t kLeadWant[4] = {0, 0x00, 0xC000, 0xE00000};
      static constexpr std::uint32_t kMin[4] = {0, 0, 0x80, 0x800};
      int start = 0;
      for (int k = 0; k < count; ++k) {
        for (int b = 0; b < len[k]; ++b)  // lane byte b: the b-th byte from the end
          s.shuffle[4 * k + b] = static_cast<std::uint8_t>(start + len[k] - 1 - b);
        s.lead_mask[k] = kLeadMask[len[k]];
        s.lead_want[k] = kLeadWant[len[k]];
        s.min[k] = kMin[len[k]];
        start += len[k];
      }
    }
    return t;
  }();
  return *tables;
}

// Asked while static objects are built: the CPU detection is run first, whatever the order of
// initialisation.
const bool kHaveSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

// The characters of one shape from the 16 bytes in v, written to dst (all four lanes); false,
// with nothing to keep, when a lane breaks a rule.
__attribute__((target("ssse3"))) inline bool decode_shape(__m128i v, const Shape& s, char32_t* dst) {
  const __m128i low7 = _mm_set1_epi32(0x7F), mid6 = _mm_set1_epi32(0x3F00),
                high4 = _mm_set1_epi32(0x0F0000);
  const __m128i lanes =
      _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(s.shuffle)));
  const __m128i cp = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(lanes, low7), _mm_srli_epi32(_mm_and_si128(lanes, mid6), 2)),
      _mm_srli_epi32(_mm_and_si128(lanes, high4), 4));
  const __m128i good_lead =
      _mm_cmpeq_epi32(_mm_and_si128(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(s.lead_mask))),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(s.lead_want)));
  const __m128i overlong = _mm_cmplt_epi32(cp, _mm_load_si128(reinterpret_cast<const __m128i*>(s.min)));
  const __m128i in_surrogates = _mm_cmpeq_epi32(
      _mm_and_si128(cp, _mm_set1_epi32(static_cast<int>(0xFFFFF800u))), _mm_set1_epi32(0xD800));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), cp);
  return _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(overlong, in_surrogates), good_lead)) == 0xFFFF;
}

__attribute__((target("ssse3"))) inline void widen_ascii(__m128i v, char32_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  auto* d = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(d, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(hi, zero));
}

// Decodes whole blocks from in[i] while enough bytes remain and each block is valid text of
// sequences of one to three bytes, and blocks that are not ASCII only from below limit;
// advances i and o past what it decoded.
//
// Where a block starts depends on the lengths in the one before, and that chain (load, find
// the boundaries, look up the shape) is what limits the speed. So the boundaries of 32 bytes
// are found at once, and two shapes are read from them in a row: the second one's place
// follows from the first one's length without another load and search.
__attribute__((target("ssse3"))) void decode_blocks(const unsigned char* in, std::size_t& i,
                                                     std::size_t n, std::size_t limit, char32_t*& o) {
  const BlockTables& t = block_tables();
  const __m128i cont_below = _mm_set1_epi8(-64);  // bytes 0x80..0xBF, read as signed
  std::size_t at = i;
  char32_t* dst = o;
  while (at + 16 <= n) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    if (_mm_movemask_epi8(v0) == 0) {
      widen_ascii(v0, dst);
      dst += 16;
      at += 16;
      continue;
    }
    if (at >= limit) break;
    unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v0, cont_below)));
    const bool two_steps = at + 32 <= n;
    if (two_steps) {
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16));
      cont |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v1, cont_below))) << 16;
    }
    // Bit k: byte k + 1 starts a character (k < 15, or k < 31 with the second half).
    const unsigned ends = ~cont >> 1;
    const unsigned first = ends & 0xFFF;
    const unsigned id = t.shape_of[first];
    if (id == kNoShape || !decode_shape(v0, t.shapes[id], dst)) break;
    dst += t.chars_of[first];
    at += t.bytes_of[first];
    if (!two_steps) continue;
    const unsigned second = (ends >> t.bytes_of[first]) & 0xFFF;
    const unsigned id2 = t.shape_of[second];
    if (id2 == kNoShape) continue;  // the next round stops there
    if (!decode_shape(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), t.shapes[id2], dst))
      continue;
    dst += t.chars_of[second];
    at += t.bytes_of[second];
  }
  i = at;
  o = dst;
}

// With AVX-512 (the byte-granular VBMI and VBMI2 instructions), 64 bytes at a time: an
// all-ASCII block is widened directly; otherwise the places of the first 17 characters'
// first bytes are packed together with one instruction, one byte permutation brings the
// bytes of each of the first 16 characters into its own lane, and their code points come out
// as in decode_shape. The lane checks are those of decode_shape plus one on the lengths: each
// character's length by its lead byte must be the distance to the next lead, so every
// sequence is whole and there is no stray continuation byte. Nothing here depends on a table
// lookup whose result gives the next position, which is what bounds the block decoder above.
// GCC 12 reports the intrinsics' own undefined start values as uninitialised (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Decodes in[i...] while at least 64 bytes remain and each step is valid text of sequences of
// one to three bytes and not all ASCII; advances i and o past what it decoded.
KORVANEX_AVX512_TARGET void decode_wide_blocks(const unsigned char* in, std::size_t& i,
                                               std::size_t n, char32_t*& o) {
  alignas(64) static constexpr std::uint8_t kIota[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i iota = _mm512_load_si512(kIota);
  const __m512i one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2), three = _mm512_set1_epi32(3);
  std::size_t at = i;
  char32_t* dst = o;
  while (at + 64 <= n) {
    const __m512i v = _mm512_loadu_si512(in + at);
    // ASCII goes to the block decoder, which widens it sixteen bytes at a time: the output is
    // rarely aligned, and stores of 64 bytes across cache lines cost ASCII more than they save.
    if (_mm512_movepi8_mask(v) == 0) break;
    // Lead bytes: all but 10xxxxxx. The block must start on one and hold 17 of them.
    const __mmask64 cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
                                                  _mm512_set1_epi8(static_cast<char>(0x80)));
    const __mmask64 leads = ~cont;
    if (!(leads & 1) || _mm_popcnt_u64(leads) < 17) break;
    const __m512i places = _mm512_maskz_compress_epi8(leads, iota);
    const __m128i first16 = _mm512_castsi512_si128(places);
    const __m128i next16 = _mm512_extracti32x4_epi32(places, 1);
    const __m512i start = _mm512_cvtepu8_epi32(first16);
    const __m512i after = _mm512_cvtepu8_epi32(_mm_alignr_epi8(next16, first16, 1));
    const __m512i length = _mm512_sub_epi32(after, start);
    // Per lane: the character's bytes, lead highest, as in decode_shape (bytes past the
    // sequence are moved out below); the top byte of each lane is zero.
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(start, _mm512_set1_epi32(0x010101)),
                                           _mm512_set1_epi32(0x000102));
    const __m512i bytes = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, index, v);
    const __m512i lead = _mm512_srli_epi32(bytes, 16);
    const __mmask16 len1 = _mm512_cmplt_epu32_mask(lead, _mm512_set1_epi32(0x80));
    const __mmask16 len2 =
        _mm512_cmpeq_epi32_mask(_mm512_and_si512(lead, _mm512_set1_epi32(0xE0)), _mm512_set1_epi32(0xC0));
    const __mmask16 len3 =
        _mm512_cmpeq_epi32_mask(_mm512_and_si512(lead, _mm512_set1_epi32(0xF0)), _mm512_set1_epi32(0xE0));
    if (static_cast<__mmask16>(len1 | len2 | len3) != 0xFFFF) break;  // four bytes, or no lead
    const __m512i want = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(three, len2, two), len1, one);
    if (_mm512_cmpneq_epi32_mask(length, want) != 0) break;
    const __m512i word = _mm512_srlv_epi32(bytes, _mm512_slli_epi32(_mm512_sub_epi32(three, want), 3));
    const __m512i mid = _mm512_mask_mov_epi32(_mm512_set1_epi32(0x1F00), len3, _mm512_set1_epi32(0x3F00));
    const __m512i low = _mm512_mask_mov_epi32(_mm512_set1_epi32(0x3F), len1, _mm512_set1_epi32(0x7F));
    const __m512i cp = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(_mm512_and_si512(word, _mm512_set1_epi32(0x0F0000)), 4),
                        _mm512_srli_epi32(_mm512_and_si512(word, mid), 2)),
        _mm512_and_si512(word, low));
    const __m512i min = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(_mm512_setzero_si512(), len2,
                                                                    _mm512_set1_epi32(0x80)),
                                              len3, _mm512_set1_epi32(0x800));
    const __mmask16 overlong = _mm512_cmplt_epu32_mask(cp, min);
    const __mmask16 surrogate = _mm512_cmpeq_epi32_mask(
        _mm512_and_si512(cp, _mm512_set1_epi32(static_cast<int>(0xFFFFF800u))), _mm512_set1_epi32(0xD800));
    if ((overlong | surrogate) != 0) break;
    _mm512_storeu_si512(dst, cp);
    dst += 16;
    at += static_cast<std::size_t>(_mm_extract_epi8(next16, 0));  // where the 17th begins
  }
  i = at;
  o = dst;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void Utf8Decoder::decode(std::string_view bytes, std::u32string& out) {
  // Decoded into a block on the stack and appended from there: sizing `out` for the worst case
  // up front would first fill it with zeros, four bytes per input byte for nothing.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  const std::size_t most = out.size() + left + 1;
  if (out.capacity() < most) out.reserve(std::max(most, 2 * out.capacity()));
  char32_t block[kBlock];
  while (left > 0) {
    const std::size_t n = std::min(left, kBlock - 1);
    const char32_t* end = decode_piece(in, n, block);
    out.append(block, static_cast<std::size_t>(end - block));
    in += n;
    left -= n;
  }
}

char32_t* Utf8Decoder::decode_piece(const unsigned char* in, std::size_t n, char32_t* o) {
  // At most one character per byte, plus one for a sequence left open by the previous call.
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = in[i];
    if (need_ == 0) {
#if KORVANEX_UTF8_SSSE3
      if (kHaveAvx512 && i + 64 <= n) {
        std::size_t j = i;
        decode_wide_blocks(in, j, n, o);
        if (j > i) {
          i = j - 1;
          continue;
        }
      }
      if (kHaveSsse3 && i + 16 <= n) {
        // Where the wide steps can go on, this one takes ASCII and a block or two of other
        // text, and hands back.
        std::size_t j = i;
        decode_blocks(in, j, n, kHaveAvx512 ? i + 16 : n, o);
        if (j > i) {
          i = j - 1;
          continue;
        }
      }
#endif
      // Fast paths: ASCII runs, and whole two- and three-byte sequences inside this piece.
      if (b < 0x80) {
        *o++ = b;
        std::size_t j = i + 1;
        // Eight bytes at a time while all of them are ASCII.
        while (j + 8 <= n) {
          std::uint64_t word;
          std::memcpy(&word, in + j, 8);
          if (word & 0x8080808080808080ull) break;
          for (int k = 0; k < 8; ++k) o[k] = in[j + k];
          o += 8;
          j += 8;
        }
        while (j < n && in[j] < 0x80) *o++ = in[j++];
        i = j - 1;
        continue;
      }
      // Whole one- to three-byte sequences, one after another, without a branch on their
      // length (mixed text such as CJK with Latin letters and marks would mispredict it).
      // Leads whose second byte has a narrower range (E0, ED) and four-byte sequences take
      // the general path below.
      // Where the block decoder can go on, this loop takes one block's worth and hands back.
      std::size_t j = i;
#if KORVANEX_UTF8_SSSE3
      const std::size_t stop = kHaveSsse3 ? std::min(n, i + 16) : n;
#else
      const std::size_t stop = n;
#endif
      while (j + 4 <= n && j < stop) {
        std::uint32_t word;
        std::memcpy(&word, in + j, 4);
        word = le32(word);
        const unsigned b0 = word & 0xFF;
        const unsigned len = kSequenceLength[b0];
        if (len == 0 || (word & kContinuationMask[len]) != kContinuationWant[len]) break;
        // The sequence's bytes as one big-endian number, then its payload bits moved together:
        // the same few operations whatever the length (a branch on it would mispredict).
        const std::uint32_t v = __builtin_bswap32(word) >> kShift[len];
        *o++ = ((v & kHigh[len]) >> 4) | ((v & kMiddle[len]) >> 2) | (v & kLow[len]);
        j += len;
      }
      if (j > i) {
        i = j - 1;
        continue;
      }
    }
    if (need_ > 0) {
      // The second byte of E0, ED, F0 and F4 sequences has a narrower range; checking the
      // assembled value at the end covers those cases except that the error must be found
      // as early as the byte that makes it, so the ranges are tested here.
      bool ok = (b & 0xC0) == 0x80;
      if (ok && min_ != 0) {
        const char32_t lead = cp_;
        if ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b > 0x9F) ||
            (lead == 0xF0 && b < 0x90) || (lead == 0xF4 && b > 0x8F))
          ok = false;
      }
      if (!ok) {
        *o++ = kReplacement;
        need_ = 0;
        --i;  // this byte starts afresh
        continue;
      }
      if (min_ != 0) {
        cp_ = cp_ & (cp_ >= 0xF0 ? 0x07 : cp_ >= 0xE0 ? 0x0F : 0x1F);
        min_ = 0;
      }
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--need_ == 0) *o++ = cp_;
      continue;
    }
    if (b < 0x80) {
      *o++ = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp_ = b; need_ = 1; min_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp_ = b; need_ = 2; min_ = 1;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp_ = b; need_ = 3; min_ = 1;
    } else {
      *o++ = kReplacement;
    }
  }
  return o;
}

void Utf8Decoder::finish(std::u32string& out) {
  if (need_ > 0) out.push_back(kReplacement);
  need_ = 0;
  min_ = 0;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  Utf8Decoder d;
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace korvanex
