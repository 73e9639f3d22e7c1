// The UTF-8 decoder of session text and of the terminal's tools, and the encoder.
#include <gtest/gtest.h>

#include <random>

#include "text/utf8.h"

namespace korvanex {
namespace {

struct DecodeCase {
  std::string bytes;
  std::u32string text;
};

TEST(Utf8, DecodesAndReplacesMalformedInput) {
  const DecodeCase cases[] = {
      {"abc", U"abc"},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", U"\u00e9\u4e2d\U0001F600"},
      {"\xff", U"\uFFFD"},
      {"\xc0\xaf", U"\uFFFD\uFFFD"},              // overlong lead bytes are invalid
      {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xe4\xb8" "a", U"\uFFFDa"},              // cut sequence, next byte kept
      {"\xe4\xb8", U"\uFFFD"},                   // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, SequenceSplitBetweenCalls) {
  const std::string s = "a\xf0\x9f\x98\x80" "b\xe4\xb8\xad";
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    Utf8Decoder d;
    std::u32string out;
    d.decode(s.substr(0, cut), out);
    d.decode(s.substr(cut), out);
    d.finish(out);
    EXPECT_EQ(out, U"a\U0001F600b\u4e2d") << cut;
  }
}

TEST(Utf8, SequenceLeftOpenThenBroken) {
  Utf8Decoder d;
  std::u32string out;
  d.decode("x\xe4\xb8", out);
  d.decode("a\xf0", out);
  d.decode("\x9f\x98", out);
  d.decode("\xe4", out);
  d.finish(out);
  EXPECT_EQ(out, U"x\uFFFDa\uFFFD\uFFFD");
}

TEST(Utf8, WholeInputDecodesAsOneByteAtATime) {
  // The fast loops (ASCII words, sixteen-byte blocks, runs of whole sequences) against the
  // byte-by-byte state machine, on random mixes of valid text and malformed pieces: some
  // mostly malformed, some long valid runs with a rare fault, so that faults land at every
  // place of a block.
  static const char* const valid[] = {
      "a", "hello ", "\r\n", "\x1b[0m", "\x7f", "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xcc\x81",
      "\xe0\xa0\x80", "\xe0\xa4\x85", "\xe3\x81\x82", "\xe4\xb8\xad", "\xed\x9f\xbf",
      "\xee\x80\x80", "\xef\xbf\xbd", "\xef\xbf\xbf", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
  };
  static const char* const malformed[] = {
      "\xff", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80",
      "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80", "\xf8", "\xe4\xb8", "\x80", "\xbf\xbf",
      "\xc2", "\xf0\x9f\x98",
  };
  std::mt19937 rng(99);
  for (int round = 0; round < 6000; ++round) {
    const unsigned fault_per_mille = round % 2 ? 20 : 400;
    std::string bytes;
    const int n = std::uniform_int_distribution<int>(1, 120)(rng);
    for (int i = 0; i < n; ++i)
      bytes += rng() % 1000 < fault_per_mille ? malformed[rng() % std::size(malformed)]
                                              : valid[rng() % std::size(valid)];
    std::u32string slow;
    Utf8Decoder one;
    for (char b : bytes) one.decode(std::string_view(&b, 1), slow);
    one.finish(slow);
    ASSERT_EQ(decode_utf8(bytes), slow) << "round " << round;
  }
}

TEST(Utf8, LongRunsOfShortSequencesDecodeAsOneByteAtATime) {
  // Text of one- to three-byte sequences only, long enough for the 64-byte steps (where the
  // processor has them) to run for a while, with a rare fault or four-byte character that
  // lands at every place of a step, fed in pieces of random sizes.
  static const char* const valid[] = {
      "a", "word ", "\r\n", "\x1b[0m", "\xc3\xa9", "\xcc\x81", "\xdf\xbf", "\xe0\xa0\x80",
      "\xe3\x81\x82", "\xe4\xb8\xad", "\xea\xb0\x80", "\xed\x9f\xbf", "\xef\xbc\xa1",
      "\xef\xbf\xbf",
  };
  static const char* const rare[] = {
      "\xf0\x9f\x98\x80", "\xff", "\xc0\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\x80",
      "\xe4\xb8", "\xc2", "\xe4\x41\x42",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    const int n = std::uniform_int_distribution<int>(20, 1200)(rng);
    const unsigned rare_per_mille = round % 3 == 0 ? 0 : round % 3 == 1 ? 2 : 15;
    for (int i = 0; i < n; ++i)
      bytes += rng() % 1000 < rare_per_mille ? rare[rng() % std::size(rare)] : valid[rng() % std::size(valid)];
    std::u32string slow;
    Utf8Decoder one;
    for (char b : bytes) one.decode(std::string_view(&b, 1), slow);
    one.finish(slow);
    std::u32string pieces;
    Utf8Decoder d;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t len = std::min(bytes.size() - at, std::size_t{1} + rng() % 3000);
      d.decode(std::string_view(bytes).substr(at, len), pieces);
      at += len;
    }
    d.finish(pieces);
    ASSERT_EQ(slow, pieces) << "round " << round;
    ASSERT_EQ(slow, decode_utf8(bytes)) << "round " << round;
  }
}

TEST(Utf8, EncodeRoundTrip) {
  const std::u32string t = U"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(decode_utf8(encode_utf8(t)), t);
  EXPECT_EQ(encode_utf8(U"\xD800"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace korvanex
