// The bounded receive queue between a reader thread and the draining consumer: back-pressure
// without loss or reordering, the stop flag freeing a waiting reader, and the wake-up hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "probe_transport.h"
#include "transport/echo_transport.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using test::ProbeTransport;

// Drains until `want` characters have arrived or a few seconds have passed.
std::u32string drain_until(SessionTransport& t, std::size_t want) {
  std::u32string got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    std::u32string part = t.drain_text(16, 65536);
    // An empty drain means nothing is queued yet, so the loop sleeps a millisecond instead of
    // spinning. Since a part is appended whole, the result can run past `want`.
    if (part.empty()) std::this_thread::sleep_for(1ms);
    got += part;
  }
  // On a timeout the short text is returned, so the caller's comparison fails and shows what
  // arrived.
  return got;
}

bool eventually_true(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Asked once more after the loop, so a condition that came true during the last sleep still
  // counts.
  return pred();
}

TEST(Queue, FullQueueHoldsTheReaderBackAndLosesNothing) {
  constexpr std::size_t kCapacity = 64;
  ProbeTransport t("utf-8", kCapacity);
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent += "line " + std::to_string(i) + "\n";

  std::atomic<std::size_t> max_seen{0};
  std::thread reader([&] {
    for (std::size_t i = 0; i < sent.size(); i += 10) {
      // ASSERT_TRUE returns from this lambda only: a refused push ends the reader, and the
      // comparison after the join shows the missing text.
      ASSERT_TRUE(t.push(sent.substr(i, 10)));
      // Only the reader writes max_seen, so loading and storing in two steps loses no update.
      max_seen = std::max(max_seen.load(), t.queued_bytes());
    }
  });
  // The text is plain ASCII, so its byte count is also the number of characters to wait for.
  std::u32string got = drain_until(t, sent.size());
  reader.join();
  EXPECT_EQ(got, std::u32string(sent.begin(), sent.end()));
  EXPECT_LE(max_seen.load(), kCapacity);
}

TEST(Queue, OversizedChunkStillPassesWhenTheQueueIsEmpty) {
  ProbeTransport t("utf-8", 8);
  // 100 bytes can never fit into 8, so waiting for room would hang this push, which runs on the
  // test's own thread.
  ASSERT_TRUE(t.push(std::string(100, 'z')));
  EXPECT_EQ(t.drain_text(32, 0), std::u32string(100, U'z'));
}

TEST(Queue, StopReleasesAReaderWaitingOnAFullQueue) {
  ProbeTransport t("utf-8", 4);
  ASSERT_TRUE(t.push("full"));
  std::atomic<int> result{-1};
  // -1 stands for a push that has not returned yet; 1 and 0 are its two answers.
  std::thread reader([&] { result = t.push("more") ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), -1) << "the reader should be waiting for room";
  // Has to come before the join: nobody drains here, so the reader would wait forever.
  t.stop();
  reader.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(Queue, DataCallbackFiresOnlyWhenTheQueueTurnsNonEmpty) {
  ProbeTransport t;
  std::atomic<int> calls{0};
  t.set_data_callback([&] { ++calls; });
  t.push("a");
  t.push("b");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(t.drain_text(), U"ab");
  t.push("c");
  EXPECT_EQ(calls.load(), 2);

  // A hook set while data waits is told at once; a cleared hook is never called again.
  ProbeTransport u;
  u.push("waiting");
  int late = 0;
  u.set_data_callback([&] { ++late; });
  EXPECT_EQ(late, 1);
  u.set_data_callback({});
  // Emptied first, so that the next push turns the queue non-empty, the very case in which a hook
  // still set would fire.
  u.drain_text();
  u.push("x");
  EXPECT_EQ(late, 1);
}

TEST(Queue, DeferredWakeUpIsOwedUntilDeliveredAndAFullQueueDeliversItBeforeWaiting) {
  ProbeTransport t("utf-8", 8);
  std::atomic<int> calls{0};
  t.set_data_callback([&] { ++calls; });
  ASSERT_TRUE(t.push_later("abcd"));
  EXPECT_EQ(calls.load(), 0);
  t.deliver_wake();
  t.deliver_wake();  // owed once, told once
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(t.drain_text(), U"abcd");

  // The next push that may wake tells of the owed wake-up too, though the queue was not empty.
  ASSERT_TRUE(t.push_later("ab"));
  ASSERT_TRUE(t.push("cd"));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(t.drain_text(), U"abcd");

  // A reader about to wait for room must not leave the consumer untold: nobody would drain.
  ASSERT_TRUE(t.push_later("efgh"));
  // efgh and ijkl fill the 8 bytes exactly, so mnop has to wait and is pushed from a second
  // thread, leaving this one free to drain.
  ASSERT_TRUE(t.push_later("ijkl"));
  std::thread reader([&] { ASSERT_TRUE(t.push_later("mnop")); });
  // Checked before anything is drained, so the third call can only come from the reader that found
  // no room.
  ASSERT_TRUE(eventually_true([&] { return calls.load() == 3; }));
  EXPECT_EQ(t.drain_text(), U"efghijkl");
  reader.join();
  EXPECT_EQ(drain_until(t, 4), U"mnop");
}

TEST(Queue, MemoryGivenBackToTheReaderComesEmptySoNothingIsRepeated) {
  ProbeTransport t;
  std::string sent, spare;
  std::u32string got;
  struct Case {
    const char* name;
    std::int64_t drain_bytes;  // 0: whole chunks; otherwise chunks are split and finished as leftovers
  };
  for (const Case& c : {Case{"whole chunks", 0}, Case{"leftovers", 20000}}) {
    for (int i = 0; i < 6; ++i) {
      std::string chunk = std::move(spare);
      // A moved-from string holds unspecified content, so it is cleared before it is handed out
      // again.
      spare.clear();
      chunk.reserve(65536);
      // Each round has its own letter, so bytes left over from an earlier chunk would show up in
      // the comparison.
      chunk.append(std::string(40000, char('a' + i)));
      sent += chunk;
      ASSERT_TRUE(t.push_taking_spare(std::move(chunk), spare));
      EXPECT_TRUE(spare.empty()) << c.name;
      for (std::u32string part; !(part = t.drain_text(4, c.drain_bytes)).empty();) got += part;
    }
  }
  EXPECT_EQ(got, std::u32string(sent.begin(), sent.end()));
  EXPECT_GE(spare.capacity(), 40000u) << "a drained chunk's memory should come back";
}

TEST(EchoTransport, RoundTripsLargeSendInOrderThroughASmallQueue) {
  EchoTransport t("utf-8", 1024);
  t.connect();
  std::string big;
  for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i) + ",";
  // Nothing drains until send() returns, so it must take about 100 times the queue's capacity
  // without waiting for the consumer.
  t.send(big);
  EXPECT_EQ(drain_until(t, big.size()), std::u32string(big.begin(), big.end()));
  t.close();
  EXPECT_FALSE(t.is_alive());
}

TEST(EchoTransport, TextIsEncodedInTheSessionEncoding) {
  EchoTransport t("gbk");
  t.connect();
  // GBK has U+4E2D but not U+1F600, so the second character comes back as a question mark.
  t.send_text(U"\u4E2D\U0001F600");
  EXPECT_EQ(drain_until(t, 2), U"\u4E2D?");
}

TEST(EchoTransport, HangUpEndsTheReaderAfterDeliveringEverything) {
  EchoTransport t;
  t.connect();
  t.send("last words");
  t.hang_up();
  EXPECT_EQ(drain_until(t, 10), U"last words");
  // Having all the text does not mean the reader has finished, so its end is polled for
  // separately.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (t.is_alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(t.is_alive());
  EXPECT_THROW(t.send("x"), std::runtime_error);
}

TEST(EchoTransport, CloseIsSafeInAnyState) {
  EchoTransport never_connected;
  never_connected.close();
  never_connected.close();
  EXPECT_FALSE(never_connected.is_alive());

  EchoTransport t;
  t.connect();
  t.resize_pty(Cols{100}, Rows{30});
  ASSERT_EQ(t.sizes().size(), 1u);
  EXPECT_EQ(t.sizes()[0].cols, 100);
  EXPECT_EQ(t.sizes()[0].rows, 30);
  t.close();
  t.close();
}

}  // namespace
}  // namespace korvanex
