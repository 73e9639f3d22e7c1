// drain_text: the byte and chunk limits, the leftover they create, and characters split by
// either a chunk boundary or the byte limit.
#include <gtest/gtest.h>

#include "probe_transport.h"

namespace korvanex {
namespace {

using test::ProbeTransport;

std::u32string u32(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

TEST(Drain, ByteLimitSplitsAChunkAndTheRestComesFirstNextTime) {
  ProbeTransport t;
  t.push(std::string(8192, 'a'));
  t.push(std::string(8192, 'b'));
  t.push(std::string(8192, 'c'));

  EXPECT_EQ(t.drain_text(32, 10000), u32(std::string(8192, 'a') + std::string(1808, 'b')));
  EXPECT_EQ(t.queued_bytes(), 8192u);  // the third chunk was not touched

  EXPECT_EQ(t.drain_text(32, 10000), u32(std::string(6384, 'b') + std::string(3616, 'c')));
  EXPECT_EQ(t.queued_bytes(), 0u);
  EXPECT_EQ(t.drain_text(32, 10000), u32(std::string(4576, 'c')));
  EXPECT_FALSE(t.has_pending());
}

TEST(Drain, LongLeftoverComesInPiecesBeforeTheQueue) {
  ProbeTransport t;
  t.push(std::string(100, 'x'));
  EXPECT_EQ(t.drain_text(32, 1), U"x");  // 99 bytes of leftover now
  t.push("tail");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.drain_text(32, 30), u32(std::string(30, 'x')));
    EXPECT_EQ(t.queued_bytes(), 4u) << "queue touched while leftover remained";
  }
  // 9 bytes of leftover, then the queue fills the rest of the limit.
  EXPECT_EQ(t.drain_text(32, 30), u32(std::string(9, 'x') + "tail"));
}

TEST(Drain, LeftoverExactlyAtTheLimitLeavesTheQueueAlone) {
  ProbeTransport t;
  t.push("0123456789");
  EXPECT_EQ(t.drain_text(32, 4), U"0123");
  t.push("next");
  EXPECT_EQ(t.drain_text(32, 6), U"456789");
  EXPECT_EQ(t.queued_bytes(), 4u);
  EXPECT_EQ(t.drain_text(), U"next");
}

TEST(Drain, ChunkLimitAndNoByteLimit) {
  ProbeTransport t;
  for (int i = 0; i < 5; ++i) t.push(std::string(100000, char('0' + i)));
  // max_bytes 0 (and negative) means no byte limit: whole chunks whatever their size.
  std::u32string two = t.drain_text(2, 0);
  EXPECT_EQ(two, u32(std::string(100000, '0') + std::string(100000, '1')));
  EXPECT_EQ(t.drain_text(1, -5), u32(std::string(100000, '2')));
  EXPECT_EQ(t.drain_text(0, 0), U"");
  EXPECT_EQ(t.queued_bytes(), 200000u);
}

TEST(Drain, LeftoverDoesNotCountAgainstTheChunkLimit) {
  ProbeTransport t;
  t.push("abcdef");
  EXPECT_EQ(t.drain_text(1, 2), U"ab");
  t.push("gh");
  EXPECT_EQ(t.drain_text(1, 100), U"cdefgh");
}

TEST(Drain, EmptyQueueReturnsEmptyAtOnce) {
  ProbeTransport t;
  EXPECT_EQ(t.drain_text(), U"");
  EXPECT_FALSE(t.has_pending());
}

TEST(Drain, CharacterSplitAcrossChunksComesOnceWhole) {
  ProbeTransport t;
  // U+4E2D (E4 B8 AD): first byte ends one chunk, the other two start the next.
  t.push("a\xE4");
  EXPECT_EQ(t.drain_text(1, 0), U"a");
  t.push("\xB8\xAD" "b");
  EXPECT_EQ(t.drain_text(), U"\u4E2Db");
}

TEST(Drain, CharacterSplitByTheByteLimitComesOnceWhole) {
  ProbeTransport t;
  t.push("\xE4\xB8\xAD\xE6\x96\x87");  // two CJK characters
  EXPECT_EQ(t.drain_text(32, 4), U"\u4E2D");  // 4th byte is held by the decoder
  EXPECT_EQ(t.drain_text(32, 1), U"");
  EXPECT_EQ(t.drain_text(32, 1), U"\u6587");
}

TEST(Drain, MalformedByteBecomesReplacementAndDecodingGoesOn) {
  ProbeTransport t;
  t.push("a\xFF" "b");
  EXPECT_EQ(t.drain_text(), U"a\uFFFDb");
}

TEST(Drain, GbkSessionDecodesAcrossChunks) {
  ProbeTransport t("GBK");
  t.push("\xD6");  // first byte of U+4E2D in GBK
  EXPECT_EQ(t.drain_text(), U"");
  t.push("\xD0\xCE\xC4");
  EXPECT_EQ(t.drain_text(), U"\u4E2D\u6587");
}

TEST(Drain, UnknownEncodingFailsTheConstructor) {
  EXPECT_THROW(ProbeTransport("no-such-encoding"), std::invalid_argument);
  EXPECT_THROW(ProbeTransport(""), std::invalid_argument);
}

}  // namespace
}  // namespace korvanex
