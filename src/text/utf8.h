// UTF-8 to UTF-32 decoding of session text (the transports' UTF-8 decoder is this one) and of
// raw host bytes in the terminal's tools and tests. Malformed input becomes U+FFFD, one per
// maximal invalid subsequence; a sequence cut at the end of one call is completed by the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvanex {

class Utf8Decoder {
 public:
  // Appends the characters decoded from bytes to out.
  void decode(std::string_view bytes, std::u32string& out);
  // Ends the input: an unfinished sequence becomes U+FFFD.
  void finish(std::u32string& out);

 private:
  static constexpr std::size_t kBlock = 1024;
  // Decodes in[0, n) into o, which has room for n + 1 characters; returns the end of them.
  char32_t* decode_piece(const unsigned char* in, std::size_t n, char32_t* o);

  char32_t cp_ = 0;
  int need_ = 0;
  char32_t min_ = 0;
};

// Decodes a whole string.
std::u32string decode_utf8(std::string_view bytes);
// Encodes code points as UTF-8 (surrogates and values beyond U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

}  // namespace korvanex
