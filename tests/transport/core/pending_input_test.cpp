// The input backlog between send() and the transport's writer: bytes leave in the order they were
// handed over however little each write takes, a failed write drops the rest, and a push never
// waits for a write in progress (a slow write must not reach back to the GUI thread).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "transport/session_transport.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using Flush = PendingInput::Flush;

TEST(PendingInput, PartialWritesKeepTheOrderAndAFailureDropsTheRest) {
  struct Case {
    const char* name;
    std::vector<long> takes;  // what each write call takes at most; -1 fails; once used up: all
    std::vector<Flush> results;  // of successive flush() calls
    std::string written;
    std::size_t left;
  };
  const std::vector<Case> cases = {
      {"one byte at a time", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {Flush::Done}, "abcdefghijkl", 0},
      {"blocked, then all", {3, 0}, {Flush::Blocked, Flush::Done}, "abcdefghijkl", 0},
      {"each write is offered one send's bytes", {5, 0}, {Flush::Blocked}, "abcd", 8},
      {"failure drops what is left", {2, -1}, {Flush::Failed}, "ab", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingInput input;
    input.push("abcd");
    input.push("");  // nothing to send: no entry
    input.push("efgh");
    input.push("ijkl");
    std::string written;
    std::size_t call = 0;
    auto write = [&](const char* data, std::size_t size) -> long {
      const long take = call < c.takes.size() ? c.takes[call] : long(size);
      ++call;
      if (take < 0) return -1;
      const std::size_t n = std::min(size, std::size_t(take));
      written.append(data, n);
      return long(n);
    };
    for (Flush expected : c.results) EXPECT_EQ(input.flush(write), expected);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(input.size(), c.left);
    EXPECT_EQ(input.empty(), c.left == 0);
  }
}

TEST(PendingInput, APushDoesNotWaitForAWriteInProgress) {
  PendingInput input;
  input.push("first");
  std::mutex m;
  std::condition_variable cv;
  bool writing = false, release = false;
  std::string written;
  auto writer = std::async(std::launch::async, [&] {
    return input.flush([&](const char* data, std::size_t size) -> long {
      std::unique_lock lock(m);
      if (written.empty()) {  // the first write stalls like a far end that takes its time
        writing = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      written.append(data, size);
      return long(size);
    });
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return writing; }));
  }
  // Would deadlock (and time out below) if push waited for the stalled write.
  auto pusher = std::async(std::launch::async, [&] { input.push(" second"); });
  EXPECT_EQ(pusher.wait_for(10s), std::future_status::ready);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(writer.get(), Flush::Done);
  EXPECT_EQ(written, "first second");
}

}  // namespace
}  // namespace korvanex
