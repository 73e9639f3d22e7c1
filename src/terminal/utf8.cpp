// UTF-8 decoding after the Unicode "maximal subpart" rule: each invalid sequence yields one
// U+FFFD and decoding restarts at the first byte that cannot continue it.
#include "terminal/utf8.h"

namespace korvanex {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

void Utf8Decoder::decode(std::string_view bytes, std::u32string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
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
        out.push_back(kReplacement);
        need_ = 0;
        --i;  // this byte starts afresh
        continue;
      }
      if (min_ != 0) {
        cp_ = cp_ & (cp_ >= 0xF0 ? 0x07 : cp_ >= 0xE0 ? 0x0F : 0x1F);
        min_ = 0;
      }
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--need_ == 0) out.push_back(cp_);
      continue;
    }
    if (b < 0x80) {
      out.push_back(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp_ = b; need_ = 1; min_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp_ = b; need_ = 2; min_ = 1;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp_ = b; need_ = 3; min_ = 1;
    } else {
      out.push_back(kReplacement);
    }
  }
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
