// Decoders and encoders for session text; see text_codec.h for the rules they keep.
#include "transport/text_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace korvanex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_utf8_name(std::string_view n) { return n == "utf-8" || n == "utf8"; }

// UTF-8 after the well-formed byte sequences table of the Unicode Standard (Table 3-7): the
// first byte fixes how many continuation bytes follow and the range the first of them must lie
// in (this is what rules out overlong forms, surrogates and values above U+10FFFF). A byte that
// breaks a sequence ends it with one U+FFFD and is then looked at again as a new start, which
// yields exactly one U+FFFD per maximal ill-formed subpart.
class Utf8Decoder final : public TextDecoder {
 public:
  void decode(std::string_view bytes, std::u32string& out) override {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    // Decoded into a small block on the stack and appended from there: sizing `out` up front
    // would first fill it with zeros, a pass over four bytes per input byte for nothing.
    char32_t block[kBlock];
    const std::size_t most = out.size() + bytes.size() + 1;
    if (out.capacity() < most) out.reserve(std::max(most, 2 * out.capacity()));
    while (p < end) {
      // Every byte yields at most one character, and a sequence left open before the step at
      // most one U+FFFD more: kBlock - 1 bytes cannot overflow the block.
      const auto* stop = p + std::min<std::size_t>(std::size_t(end - p), kBlock - 1);
      char32_t* dst = step(p, stop, block);
      out.append(block, std::size_t(dst - block));
    }
  }

  void finish(std::u32string& out) override {
    if (need_ != 0) out.push_back(kReplacement);
    need_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 1024;

  // Decodes [p, end) into dst; returns the end of what was written.
  char32_t* step(const unsigned char*& p, const unsigned char* end, char32_t* dst) {
    while (p < end) {
      if (need_ == 0) {
        // ASCII runs dominate terminal output: 16 bytes at a time while none has its high bit
        // set, widened in a loop the compiler vectorises, then byte by byte up to the next
        // non-ASCII byte.
        while (end - p >= 16) {
          std::uint64_t lo, hi;
          std::memcpy(&lo, p, 8);
          std::memcpy(&hi, p + 8, 8);
          if ((lo | hi) & 0x8080808080808080ull) break;
          for (int i = 0; i < 16; ++i) dst[i] = p[i];
          p += 16;
          dst += 16;
        }
        while (p < end && *p < 0x80) *dst++ = *p++;
        if (p == end) break;
        start(*p++, dst);
        continue;
      }
      unsigned char b = *p;
      if (b < lo_ || b > hi_) {
        *dst++ = kReplacement;
        need_ = 0;
        continue;  // the same byte starts afresh
      }
      ++p;
      cp_ = (cp_ << 6) | (b & 0x3F);
      lo_ = 0x80;
      hi_ = 0xBF;
      if (--need_ == 0) *dst++ = cp_;
    }
    return dst;
  }

  void start(unsigned char b, char32_t*& dst) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
      cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      cp_ = b & 0x0F;
      if (b == 0xE0) lo_ = 0xA0;
      if (b == 0xED) hi_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      cp_ = b & 0x07;
      if (b == 0xF0) lo_ = 0x90;
      if (b == 0xF4) hi_ = 0x8F;
    } else {
      *dst++ = kReplacement;  // a lone continuation byte, C0, C1 or F5..FF
    }
  }

  int need_ = 0;          // continuation bytes still expected
  char32_t cp_ = 0;       // code point assembled so far
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
};

// Writes U+FFFD for every illegal, irregular or unassigned sequence; ICU's own substitute callback
// would use the code page's substitution character, which differs between converters.
void to_unicode_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kSub[1] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kSub, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(std::string_view encoding) {
  UErrorCode err = U_ZERO_ERROR;
  std::string name(encoding);
  ConverterPtr conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err) || !conv) throw std::invalid_argument("Unknown encoding: " + name);
  return conv;
}

// Appends UTF-16 to UTF-32, carrying a high surrogate that ends one piece over to the next.
void append_utf16(const UChar* s, size_t n, char16_t& pending_high, std::u32string& out) {
  for (size_t i = 0; i < n; ++i) {
    char16_t u = s[i];
    if (pending_high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        out.push_back(0x10000 + ((char32_t(pending_high) - 0xD800) << 10) + (u - 0xDC00));
        pending_high = 0;
        continue;
      }
      out.push_back(kReplacement);
      pending_high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending_high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
}

class IcuDecoder final : public TextDecoder {
 public:
  explicit IcuDecoder(std::string_view encoding) : conv_(open_converter(encoding)) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv_.get(), to_unicode_replace, nullptr, nullptr, nullptr, &err);
  }

  void decode(std::string_view bytes, std::u32string& out) override { run(bytes, false, out); }
  void finish(std::u32string& out) override {
    run({}, true, out);
    if (pending_high_) out.push_back(kReplacement);
    pending_high_ = 0;
  }

 private:
  void run(std::string_view bytes, bool flush, std::u32string& out) {
    const char* src = bytes.data();
    const char* src_end = src + bytes.size();
    buf_.resize(std::max<size_t>(bytes.size() * 2 + 16, 256));
    for (;;) {
      UChar* dst = buf_.data();
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(conv_.get(), &dst, buf_.data() + buf_.size(), &src, src_end, nullptr, flush, &err);
      append_utf16(buf_.data(), size_t(dst - buf_.data()), pending_high_, out);
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
  }

  ConverterPtr conv_;
  std::vector<UChar> buf_;
  char16_t pending_high_ = 0;
};

std::string icu_encode(std::u32string_view text, std::string_view encoding) {
  ConverterPtr conv = open_converter(encoding);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setSubstChars(conv.get(), "?", 1, &err);
  err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  std::u16string units;
  units.reserve(text.size());
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      units.push_back(u'?');
    } else if (c >= 0x10000) {
      units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(char16_t(c));
    }
  }
  std::string out;
  std::vector<char> buf(units.size() * 4 + 16);
  const UChar* src = reinterpret_cast<const UChar*>(units.data());
  const UChar* src_end = src + units.size();
  for (;;) {
    char* dst = buf.data();
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(conv.get(), &dst, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    out.append(buf.data(), size_t(dst - buf.data()));
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

}  // namespace

std::string normalize_encoding_name(std::string_view name) {
  size_t b = 0, e = name.size();
  while (b < e && std::isspace(static_cast<unsigned char>(name[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(name[e - 1]))) --e;
  std::string out(name.substr(b, e - b));
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::unique_ptr<TextDecoder> make_decoder(std::string_view encoding) {
  std::string name = normalize_encoding_name(encoding);
  if (is_utf8_name(name)) return std::make_unique<Utf8Decoder>();
  if (name.empty()) throw std::invalid_argument("Unknown encoding: (empty)");
  return std::make_unique<IcuDecoder>(name);
}

std::u32string decode_text(std::string_view bytes, std::string_view encoding) {
  auto decoder = make_decoder(encoding);
  std::u32string out;
  decoder->decode(bytes, out);
  decoder->finish(out);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back('?');
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string from_utf8(std::string_view bytes) {
  Utf8Decoder d;
  std::u32string out;
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

std::string encode_text(std::u32string_view text, std::string_view encoding) {
  std::string name = normalize_encoding_name(encoding);
  if (is_utf8_name(name)) return to_utf8(text);
  if (name.empty()) throw std::invalid_argument("Unknown encoding: (empty)");
  return icu_encode(text, name);
}

}  // namespace korvanex
