// UTF-8 decoding after the Unicode "maximal subpart" rule: each invalid sequence yields one
// U+FFFD and decoding restarts at the first byte that cannot continue it.
#include "terminal/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace

void Utf8Decoder::decode(std::string_view bytes, std::u32string& out) {
  const std::size_t n = bytes.size();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t base = out.size();
  // At most one character per byte, plus one for a sequence left open by the previous call.
  out.resize(base + n + 1);
  char32_t* o = out.data() + base;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = in[i];
    if (need_ == 0) {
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
      std::size_t j = i;
      while (j + 4 <= n) {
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
  out.resize(static_cast<std::size_t>(o - out.data()));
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
