// Decoders and encoders: malformed UTF-8 handled per maximal ill-formed subpart, the same result
// whether bytes come whole or one at a time, GBK through ICU, and "?" for what an encoding lacks.
#include <gtest/gtest.h>

#include "transport/text_codec.h"

namespace korvanex {
namespace {

constexpr char32_t R = 0xFFFD;

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string text;  // after decoding a finished stream
};

std::u32string decode_whole(const std::string& enc, std::string_view bytes) {
  auto d = make_decoder(enc);
  std::u32string out;
  d->decode(bytes, out);
  d->finish(out);
  return out;
}

std::u32string decode_bytewise(const std::string& enc, std::string_view bytes) {
  auto d = make_decoder(enc);
  std::u32string out;
  for (char c : bytes) d->decode(std::string_view(&c, 1), out);
  d->finish(out);
  return out;
}

const std::vector<DecodeCase>& utf8_cases() {
  static const std::vector<DecodeCase> cases = {
      {"ascii", "hello\r\n", U"hello\r\n"},
      {"two three four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E9\u4E2D\U0001F600"},
      {"lone FF", "a\xFF" "b", std::u32string{U'a', R, U'b'}},
      {"lone continuation", "\x80\xBF", std::u32string{R, R}},
      {"overlong two-byte", "\xC0\x80", std::u32string{R, R}},
      {"overlong three-byte", "\xE0\x80\x80", std::u32string{R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", std::u32string{R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::u32string{R, R, R, R}},
      {"F5 and up", "\xF5\x80", std::u32string{R, R}},
      {"truncated three-byte then ascii", "\xE4\xB8" "x", std::u32string{R, U'x'}},
      {"truncated four-byte then ascii", "\xF0\x9F\x98" "x", std::u32string{R, U'x'}},
      {"start byte interrupts", "\xE4\xC3\xA9", std::u32string{R, U'\u00E9'}},
      // The example of the Unicode Standard's chapter 3 (U+FFFD substitution of maximal subparts).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       std::u32string{U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
      {"incomplete at end of a finished text", "ok\xE4\xB8", std::u32string{U'o', U'k', R}},
  };
  return cases;
}

TEST(Utf8Decoder, Table) {
  for (const auto& c : utf8_cases()) {
    EXPECT_EQ(decode_whole("utf-8", c.bytes), c.text) << c.name;
    EXPECT_EQ(decode_bytewise("utf-8", c.bytes), c.text) << c.name << " (byte by byte)";
  }
}

TEST(Utf8Decoder, NonAsciiAtEveryPlaceInALongAsciiRun) {
  // ASCII is decoded several bytes at a time: a multi-byte character, a bad byte or a sequence
  // cut short must be found wherever it falls within such a block.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string head(at, 'a'), tail(19 - at, 'b');
    struct Case {
      std::string middle;
      std::u32string text;
    };
    for (const Case& c : {Case{"\xC3\xA9", U"\u00E9"}, Case{"\xF0\x9F\x98\x80", U"\U0001F600"},
                          Case{"\xFF", std::u32string{R}}, Case{"\xE4\xB8", std::u32string{R}}}) {
      const std::string bytes = head + c.middle + tail;
      const std::u32string want = std::u32string(at, U'a') + c.text + std::u32string(19 - at, U'b');
      EXPECT_EQ(decode_whole("utf-8", bytes), want) << "at " << at << ", " << c.middle.size() << " bytes";
    }
  }
}

TEST(Utf8Decoder, MixedTextIsTheSameWholeOrSplitAnywhere) {
  // Long ASCII runs with characters of every length, bad bytes and cut sequences in between;
  // decoding it one byte per call takes the plain state machine only, so it is the reference.
  std::string bytes;
  const char* pieces[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xE4\xB8", "\xF0\x9F"};
  unsigned seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 400; ++i) {
    bytes.append(next() % 24, char('a' + next() % 26));
    bytes += pieces[next() % std::size(pieces)];
  }
  const std::u32string want = decode_bytewise("utf-8", bytes);
  EXPECT_EQ(decode_whole("utf-8", bytes), want);
  for (std::size_t cut = 1; cut < 64; ++cut) {
    auto d = make_decoder("utf-8");
    std::u32string out = U"before";
    for (std::size_t off = 0; off < bytes.size(); off += cut)
      d->decode(std::string_view(bytes).substr(off, cut), out);
    d->finish(out);
    EXPECT_EQ(out, U"before" + want) << "pieces of " << cut << " bytes";
  }
}

TEST(Utf8Decoder, IncompleteCharacterStaysPendingWithoutFinish) {
  auto d = make_decoder("UTF-8");
  std::u32string out;
  d->decode("x\xF0\x9F", out);
  EXPECT_EQ(out, U"x");
  d->decode("\x98", out);
  EXPECT_EQ(out, U"x");
  d->decode("\x80", out);
  EXPECT_EQ(out, U"x\U0001F600");
}

TEST(GbkDecoder, Table) {
  const std::vector<DecodeCase> cases = {
      {"ascii", "ls -l\n", U"ls -l\n"},
      {"two characters", "\xD6\xD0\xCE\xC4", U"\u4E2D\u6587"},
      {"mixed", "a\xC4\xE3\xBA\xC3" "b", U"a\u4F60\u597D" "b"},
      {"euro as in the Windows code page", "\x80", U"\u20AC"},
      {"lead byte at end of text", "a\xD6", std::u32string{U'a', R}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_whole("gbk", c.bytes), c.text) << c.name;
    EXPECT_EQ(decode_bytewise("gbk", c.bytes), c.text) << c.name << " (byte by byte)";
  }
}

TEST(GbkDecoder, BadTrailByteYieldsOneReplacementAndResynchronises) {
  // 0x81 starts a double-byte character, but a control character cannot end one.
  std::u32string out = decode_whole("gbk", "\x81\x0A" "ok");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], R);
  EXPECT_EQ(out.substr(out.size() - 3), U"\nok");
}

TEST(Decoder, UnknownNameThrows) {
  EXPECT_THROW(make_decoder("no-such-encoding"), std::invalid_argument);
  EXPECT_THROW(encode_text(U"x", "no-such-encoding"), std::invalid_argument);
}

struct EncodeCase {
  const char* name;
  const char* encoding;
  std::u32string text;
  std::string bytes;
};

TEST(Encoder, Table) {
  const std::vector<EncodeCase> cases = {
      {"utf-8 ascii", "utf-8", U"a\r\nb", "a\r\nb"},
      {"utf-8 wide", "utf-8", U"\u00E9\u4E2D\U0001F600", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"utf-8 lone surrogate", "utf-8", std::u32string{U'a', 0xD800, U'b'}, "a\xef\xbf\xbd" "b"},
      {"utf-8 beyond unicode", "UTF8", std::u32string{0x110000}, "\xef\xbf\xbd"},
      {"gbk chinese", "gbk", U"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
      {"gbk lacks emoji", "gbk", U"a\U0001F600b", "a?b"},
      {"gbk lacks hangul", "GBK", U"\uD55C", "?"},
      {"gbk keeps control characters", "gbk", U"\x1b[A\r", "\x1b[A\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_text(c.text, c.encoding), c.bytes) << c.name;
}

TEST(Encoder, RoundTripThroughDecoder) {
  const std::u32string text = U"\u4E2D\u6587 mixed ascii \u00B7 \u3042";
  for (const char* enc : {"utf-8", "gbk"}) {
    EXPECT_EQ(decode_text(encode_text(text, enc), enc), text) << enc;
  }
}

}  // namespace
}  // namespace korvanex
