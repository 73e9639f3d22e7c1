// Text in and out of a session's byte stream.
//
// Incoming bytes are decoded incrementally: a transport owns one decoder for its whole life, feeds
// it chunks exactly as they arrive, and a multi-byte character split across chunks comes out once,
// whole, with the chunk that completes it. Malformed input becomes U+FFFD, one per maximal
// ill-formed subpart (the Unicode Standard's recommended practice, which is also what WHATWG
// decoders do). The decoder is never flushed: an incomplete character at the end of the stream
// stays pending, since more bytes may still follow.
//
// Outgoing text is encoded with "?" for every character the encoding cannot represent. UTF-8 can
// represent every character, so there code points that are none (lone surrogates, values beyond
// U+10FFFF) become U+FFFD, as the Unicode Standard recommends.
//
// UTF-8 is decoded and encoded by our own code (text/utf8.h for decoding): it is the hot path of
// every session, and a decoder that takes sixteen bytes at a time beats a general converter. Other encodings (GBK first of all) go through ICU
// converters rather than iconv: ICU keeps partial characters between calls, lets us substitute
// U+FFFD per ill-formed sequence through a callback and resynchronise on the next byte, and works
// the same on every platform (its "gbk" is the Windows code page 936 table, so
// boards configured for Windows clients decode as there), whereas glibc's iconv can only stop at a bad byte (EILSEQ) or drop
// it (//IGNORE), never substitute, and its GBK tables differ between C libraries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvanex {

class TextDecoder {
 public:
  virtual ~TextDecoder() = default;
  // Decodes `bytes`, appending complete characters to `out`; incomplete trailing bytes are kept
  // and completed by later calls.
  virtual void decode(std::string_view bytes, std::u32string& out) = 0;
  // Ends the stream: an incomplete character still pending becomes one U+FFFD. Transports never
  // call this (their stream may always go on); one-shot decoding of a finished text does.
  virtual void finish(std::u32string& out) = 0;
};

// Lower-cases and trims an encoding name ("UTF-8 " -> "utf-8").
std::string normalize_encoding_name(std::string_view name);

// A fresh decoder for `encoding` ("utf-8", "gbk", or any other name ICU knows).
// Throws std::invalid_argument with a readable message for a name that no converter knows.
std::unique_ptr<TextDecoder> make_decoder(std::string_view encoding);

// Decodes a complete byte string at once (malformed input becomes U+FFFD; an incomplete
// character at the end becomes one U+FFFD as well, since nothing more follows).
std::u32string decode_text(std::string_view bytes, std::string_view encoding);

// Encodes text in `encoding`, one "?" for each character the encoding lacks (and, except in
// UTF-8, where they become U+FFFD, for code points that are not characters at all, such as lone
// surrogates). Throws std::invalid_argument for an unknown encoding.
std::string encode_text(std::u32string_view text, std::string_view encoding);

// UTF-8 helpers for the layers that keep text as UTF-8 std::string: text/utf8.h's encoder and
// decoder under the names the transports and pages use.
std::string to_utf8(std::u32string_view text);
std::u32string from_utf8(std::string_view bytes);

}  // namespace korvanex
