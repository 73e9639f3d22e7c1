// Decoders and encoders for session text; see text_codec.h for the rules they keep.
#include "transport/text_codec.h"

#include "text/strings.h"
#include "text/utf8.h"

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

// Expects a name already lower-cased and trimmed by normalize_encoding_name; "UTF-8" itself would
// not match and would go to ICU.
bool is_utf8_name(std::string_view n) { return n == "utf-8" || n == "utf8"; }

// UTF-8: the shared decoder (text/utf8.h), which keeps the Unicode Standard's well-formed byte
// sequences table (Table 3-7) and yields exactly one U+FFFD per maximal ill-formed subpart.
class Utf8TextDecoder final : public TextDecoder {
 public:
  void decode(std::string_view bytes, std::u32string& out) override { decoder_.decode(bytes, out); }
  void finish(std::u32string& out) override { decoder_.finish(out); }

 private:
  Utf8Decoder decoder_;
};

// Writes U+FFFD for every illegal, irregular or unassigned sequence; ICU's own substitute callback
// would use the code page's substitution character, which differs between converters.
void to_unicode_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kSub[1] = {0xFFFD};
  *err = U_ZERO_ERROR;
  // ICU calls in with the error already set, and clearing it first lets the conversion go on past
  // the bad bytes. The helper also copes with a full target buffer: the unit waits in the
  // converter and comes out on the next round of run's loop.
  ucnv_cbToUWriteUChars(args, kSub, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(std::string_view encoding) {
  UErrorCode err = U_ZERO_ERROR;
  // ucnv_open needs a terminated C string, which a string_view does not promise.
  std::string name(encoding);
  ConverterPtr conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err) || !conv) throw std::invalid_argument("Unknown encoding: " + name);
  return conv;
}

// Appends UTF-16 to UTF-32, carrying a high surrogate that ends one piece over to the next.
void append_utf16(const UChar* s, size_t n, char16_t& pending_high, std::u32string& out) {
  for (size_t i = 0; i < n; ++i) {
    char16_t u = s[i];
    // Zero can mean "nothing pending" because only values from D800 to DBFF are ever stored here.
    if (pending_high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // Example: D83D then DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hex.
        out.push_back(0x10000 + ((char32_t(pending_high) - 0xD800) << 10) + (u - 0xDC00));
        pending_high = 0;
        continue;
      }
      // The stranded high surrogate costs one U+FFFD, and u is then judged on its own below, since
      // it may be plain text or a new high surrogate.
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
    // Flushing comes first: it makes ICU report a cut-off byte sequence through the callback, and
    // whatever it writes still has to meet the pending surrogate, which ICU knows nothing about.
    run({}, true, out);
    if (pending_high_) out.push_back(kReplacement);
    pending_high_ = 0;
  }

 private:
  void run(std::string_view bytes, bool flush, std::u32string& out) {
    const char* src = bytes.data();
    const char* src_end = src + bytes.size();
    // The size is only a good guess, 2016 units for 1000 bytes and never under 256; the loop below
    // handles output that does not fit.
    buf_.resize(std::max<size_t>(bytes.size() * 2 + 16, 256));
    for (;;) {
      UChar* dst = buf_.data();
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(conv_.get(), &dst, buf_.data() + buf_.size(), &src, src_end, nullptr, flush, &err);
      append_utf16(buf_.data(), size_t(dst - buf_.data()), pending_high_, out);
      // A full buffer is the one status that calls for another round. ICU has moved src forward,
      // so the next call resumes there while dst starts again at the front.
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
  }

  ConverterPtr conv_;
  std::vector<UChar> buf_;
  // Either 0 or a high surrogate whose partner has not arrived; it must outlive a call because the
  // pair may be split between two rounds or chunks.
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
      // Example: 1F600 less 10000 leaves F600; its upper bits 3D give D83D and its low ten bits
      // 200 give DE00.
      units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(char16_t(c));
    }
  }
  std::string out;
  // The extra 16 bytes keep the buffer usable for empty text.
  std::vector<char> buf(units.size() * 4 + 16);
  const UChar* src = reinterpret_cast<const UChar*>(units.data());
  const UChar* src_end = src + units.size();
  for (;;) {
    char* dst = buf.data();
    err = U_ZERO_ERROR;
    // Flush is true from the first call because the whole text is present, so ICU can finish off
    // any state the encoding keeps.
    ucnv_fromUnicode(conv.get(), &dst, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    out.append(buf.data(), size_t(dst - buf.data()));
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

}  // namespace

std::string normalize_encoding_name(std::string_view name) { return lower(trim_view(name)); }

std::unique_ptr<TextDecoder> make_decoder(std::string_view encoding) {
  std::string name = normalize_encoding_name(encoding);
  if (is_utf8_name(name)) return std::make_unique<Utf8TextDecoder>();
  // Caught here so that the message says "(empty)" rather than ending at the colon.
  if (name.empty()) throw std::invalid_argument("Unknown encoding: (empty)");
  return std::make_unique<IcuDecoder>(name);
}

std::u32string decode_text(std::string_view bytes, std::string_view encoding) {
  auto decoder = make_decoder(encoding);
  std::u32string out;
  decoder->decode(bytes, out);
  // Without this step a text cut inside a character would lose its end silently: UTF-8 bytes 41 C3
  // give "A" from decode, and the U+FFFD only from here.
  decoder->finish(out);
  return out;
}

std::string to_utf8(std::u32string_view text) { return encode_utf8(text); }

std::u32string from_utf8(std::string_view bytes) {
  return decode_utf8(bytes);
}

std::string encode_text(std::u32string_view text, std::string_view encoding) {
  std::string name = normalize_encoding_name(encoding);
  if (is_utf8_name(name)) return to_utf8(text);
  if (name.empty()) throw std::invalid_argument("Unknown encoding: (empty)");
  return icu_encode(text, name);
}

}  // namespace korvanex
