// The serial transport against a socat pty pair: the test plays the board on the far side.
#include "transport/serial_session.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "socat_pair.h"
#include "test_support.h"
#include "transport/serial_ports.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using testing::SocatPair;

#define REQUIRE_SOCAT(pair) \
  if (!(pair).ready()) GTEST_SKIP() << "socat is not installed or did not start (scripts/deps.sh test installs it)"

// A byte pattern that holds every byte value, NUL and XON/XOFF included.
std::string all_bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

std::string read_far_end(int fd, std::size_t size, std::chrono::milliseconds timeout = 5000ms) {
  std::string got;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void write_far_end(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

TEST(SerialSession, CarriesEveryByteBothWaysAt115200) {
  SocatPair pair;
  REQUIRE_SOCAT(pair);
  // ISO-8859-1 maps each byte to one character, so the drained text shows the bytes exactly.
  SerialSession session(pair.port_a(), 115200, "iso-8859-1");
  session.connect();
  ASSERT_TRUE(session.is_alive());
  const int far = pair.open_far_end();
  ASSERT_GE(far, 0);

  // More than the ptys and socat buffer between them, so send() has to wait for the board to
  // read, as a write to a real UART waits for the line.
  const std::string payload = all_bytes(64 * 1024);
  std::string at_far_end;
  std::thread board([&] { at_far_end = read_far_end(far, payload.size()); });
  session.send(payload);
  board.join();
  EXPECT_EQ(at_far_end, payload);

  write_far_end(far, payload);
  std::string received;
  std::u32string text;
  ASSERT_TRUE(testing::eventually(
      [&] {
        text += session.drain_text(16, 65536);
        return text.size() >= payload.size();
      },
      5000ms));
  for (const char32_t c : text) received += static_cast<char>(c);
  EXPECT_EQ(received, payload);

  ::close(far);
  session.close();
  EXPECT_FALSE(session.is_alive());
}

TEST(SerialSession, FarEndVanishingEndsSessionAndLeavesReaderIdle) {
  SocatPair pair;
  REQUIRE_SOCAT(pair);
  SerialSession session(pair.port_a(), 115200);
  session.connect();
  const auto reader = testing::wait_for_thread("serial-reader");
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(session.is_alive());

  pair.stop();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::eventually([&] { return !session.is_alive(); }, 1000ms));
  const auto noticed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(noticed, 1000ms);

  // A reader that retried on a dead port would wake up dozens of times a second.
  std::this_thread::sleep_for(100ms);
  const auto before = testing::thread_usage(*reader);
  std::this_thread::sleep_for(1000ms);
  const auto after = testing::thread_usage(*reader);
  EXPECT_LE(after.voluntary_switches - before.voluntary_switches, 1);
  EXPECT_LE(after.cpu_ticks - before.cpu_ticks, 1);

  // Writing to the dead port is traced, not thrown.
  ::testing::internal::CaptureStdout();
  session.send("abc");
  const std::string trace = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(trace.find("Serial write failed port=" + pair.port_a() + " bytes=3 error="), std::string::npos) << trace;

  session.close();
  EXPECT_FALSE(testing::find_thread("serial-reader").has_value());
}

TEST(SerialSession, DeviceNodeDisappearingEndsSession) {
  SocatPair pair;
  REQUIRE_SOCAT(pair);
  // Our own link to the pty stands for a /dev/ttyUSB node that goes when the adapter is pulled.
  const auto node = pair.dir() / "ttyUSB-test";
  std::filesystem::create_symlink(std::filesystem::read_symlink(pair.port_a()), node);
  SerialSession session(node.string(), 115200);
  session.connect();
  EXPECT_TRUE(session.is_alive());
  const auto reader = testing::wait_for_thread("serial-reader");
  ASSERT_TRUE(reader.has_value());

  std::filesystem::remove(node);
  EXPECT_FALSE(session.is_alive());
  // The reader notices on its own too, and then stops waking up.
  std::this_thread::sleep_for(700ms);
  const auto before = testing::thread_usage(*reader);
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(testing::thread_usage(*reader).voluntary_switches - before.voluntary_switches, 1);
  session.close();
}

TEST(SerialSession, OpenFailuresRaiseAndLeaveNothingOpen) {
  SocatPair pair;
  REQUIRE_SOCAT(pair);
  const auto plain_file = pair.dir() / "not-a-port";
  { std::FILE* f = std::fopen(plain_file.c_str(), "w"); std::fclose(f); }
  SerialSession holder(pair.port_a(), 115200);
  holder.connect();

  struct Case {
    std::string port;
    int baud;
    std::string message_part;
  };
  // Any rate the driver takes is used; a pseudo-terminal takes every rate, so no refused rate can
  // be shown here.
  const Case cases[] = {
      {pair.dir().string() + "/missing", 115200, "No such file or directory"},
      {plain_file.string(), 115200, "Inappropriate ioctl"},
      {pair.port_a(), 115200, "busy"},  // held by `holder`
  };
  for (const auto& c : cases) {
    SerialSession session(c.port, c.baud);
    try {
      session.connect();
      ADD_FAILURE() << "opened " << c.port;
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
      EXPECT_NE(message.find(c.port), std::string::npos) << message;
    }
    EXPECT_FALSE(session.is_alive());
    session.send("ignored");
    session.close();
  }
  // The failed attempt on the held port did not disturb its holder.
  EXPECT_TRUE(holder.is_alive());
  const int far = pair.open_far_end();
  holder.send("still here");
  EXPECT_EQ(read_far_end(far, 10), "still here");
  ::close(far);
}

TEST(SerialSession, CloseIsSafeInAnyState) {
  SerialSession never_connected("/dev/null", 115200);
  never_connected.close();
  never_connected.close();
  EXPECT_FALSE(never_connected.is_alive());

  SocatPair pair;
  REQUIRE_SOCAT(pair);
  SerialSession session(pair.port_a(), 9600);
  session.connect();
  session.close();
  session.close();
  session.send("after close");
  EXPECT_FALSE(session.is_alive());
  EXPECT_THROW(session.connect(), std::runtime_error);  // transports are never reopened
}

// A break is the reader's: asking returns at once, a second ask while one runs is refused, the
// board's output keeps arriving during the break, input handed over meanwhile waits for the line's
// release and then goes out whole, and close() or a vanishing port never waits for the break.
TEST(SerialSession, BreakRunsOnTheReaderAndInputWaitsForTheRelease) {
  using clock = std::chrono::steady_clock;
  SocatPair pair;
  REQUIRE_SOCAT(pair);
  SerialSession session(pair.port_a(), 115200);
  EXPECT_FALSE(session.send_break()) << "not open yet";
  session.connect();
  const int far = pair.open_far_end();
  ASSERT_GE(far, 0);

  auto start = clock::now();
  ASSERT_TRUE(session.send_break());
  EXPECT_LT(clock::now() - start, 50ms) << "send_break() waited for the line";
  EXPECT_TRUE(session.breaking());
  EXPECT_FALSE(session.send_break()) << "a second break overlapped the first";

  session.send("typed during the break");
  write_far_end(far, "board output");
  std::string text;
  EXPECT_TRUE(testing::drain_until_contains(session, text, "board output", 200ms)) << "reading stopped during the break";
  EXPECT_TRUE(session.breaking()) << "the break ended before its quarter second";
  EXPECT_EQ(read_far_end(far, 1, 50ms), "") << "input went out while the line was held";

  EXPECT_TRUE(testing::eventually([&] { return !session.breaking(); }, 2000ms));
  EXPECT_GE(clock::now() - start, 240ms);
  EXPECT_EQ(read_far_end(far, 22), "typed during the break");
  session.send("after");
  EXPECT_EQ(read_far_end(far, 5), "after") << "input stayed held after the break";
  EXPECT_TRUE(session.send_break()) << "the next break was refused";

  // Closing in the middle of a break releases the line without waiting out the quarter second.
  start = clock::now();
  session.close();
  EXPECT_LT(clock::now() - start, 150ms);
  EXPECT_FALSE(session.breaking());
  EXPECT_FALSE(session.send_break());
  ::close(far);

  // The port vanishing during a break: the session is dead, the break is over, close is prompt.
  SocatPair pair2;
  REQUIRE_SOCAT(pair2);
  SerialSession lost(pair2.port_a(), 115200);
  lost.connect();
  ASSERT_TRUE(lost.send_break());
  pair2.stop();
  EXPECT_TRUE(testing::eventually([&] { return !lost.is_alive() && !lost.breaking(); }, 2000ms));
  EXPECT_FALSE(lost.send_break());
  start = clock::now();
  lost.close();
  EXPECT_LT(clock::now() - start, 150ms);
}

TEST(SerialPorts, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"/dev/ttyUSB2", "/dev/ttyUSB10", true},  {"/dev/ttyUSB10", "/dev/ttyUSB2", false},
      {"/dev/ttyACM0", "/dev/ttyUSB0", true},   {"/dev/ttyS1", "/dev/ttyS01", false},
      {"/dev/ttyS01", "/dev/ttyS1", false},     {"/dev/ttyS", "/dev/ttyS0", true},
      {"/dev/ttyS0", "/dev/ttyS0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(SerialPorts, EveryPortHasNameAndDescription) {
  const auto ports = list_serial_ports();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_FALSE(ports[i].name.empty());
    EXPECT_FALSE(ports[i].description.empty()) << ports[i].name;
    if (i > 0) {
      EXPECT_FALSE(natural_less(ports[i].name, ports[i - 1].name));
    }
  }
}

}  // namespace
}  // namespace korvanex
