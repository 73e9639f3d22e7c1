// Input to a far end that reads nothing, for every transport: SSH (the private sshd), serial (a
// socat pair) and the local shell (a pty). send() must hand a large paste over and return while
// the far end takes nothing, and the bytes must arrive whole and in order once it reads.
//
// The far ends: the shells run `stty raw -echo` and then wait on a FIFO before `exec cat`, so
// nothing reads the terminal's input until the test opens the FIFO, and cat then returns every
// byte exactly once; the serial board is the test itself, which does not read its side until then.
// The paste must be larger than everything between us and the reader: OpenSSH's channel window
// is 2 MiB, a pty pair buffers a few dozen KiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "../local/socat_pair.h"
#include "sshd_fixture.h"
#include "transport/local_shell_session.h"
#include "transport/serial_session.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded two-core machine; the time taken is printed. Waiting for the far end
// would take until the test opens the gate, i.e. for ever.
constexpr auto kSendLimit = 500ms;

// Printable lines, numbered, so that a lost, repeated or moved block shows.
std::string paste_of(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%07d the quick brown fox jumps over the lazy dog\n", i);
    out += line;
  }
  out.resize(size);
  return out;
}

std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) +
         " bytes, first difference at byte " + std::to_string(i);
}

// Drains `t` into `text` until it holds `size` bytes after `start`, or the deadline passes.
void drain_into(SessionTransport& t, std::string& text, std::size_t want, Clock::time_point deadline) {
  while (text.size() < want && Clock::now() < deadline) {
    const std::string part = to_utf8(t.drain_text(16, 65536));
    if (part.empty()) std::this_thread::sleep_for(2ms);
    text += part;
  }
}

// A far end that reads nothing until open_gate(); received() is what it got.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual SessionTransport& transport() = 0;
  virtual void open_gate() = 0;
  virtual std::string received(std::size_t size, Clock::time_point deadline) = 0;
};

// A shell far end (SSH or local) that echoes once the gate FIFO is opened.
class ShellFarEnd : public FarEnd {
 public:
  ShellFarEnd() {
    // The SSH server's shell runs as the fixture's test user, not as us.
    ::chmod(dir_.path().c_str(), 0777);
    gate_ = (dir_.path() / "gate").string();
    if (::mkfifo(gate_.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
    ::chmod(gate_.c_str(), 0666);
  }
  std::string command() const { return "stty raw -echo; echo RE''ADY; cat '" + gate_ + "' >/dev/null; exec cat"; }

  // Starts the far program and waits for it to be ready.
  void start(std::unique_ptr<SessionTransport> t, const std::string& line_end) {
    transport_ = std::move(t);
    transport_->send(command() + line_end);
    std::string seen;
    const auto deadline = Clock::now() + 20s;
    while (seen.find("READY\n") == std::string::npos && Clock::now() < deadline) {
      const std::string part = to_utf8(transport_->drain_text(16, 65536));
      if (part.empty()) std::this_thread::sleep_for(2ms);
      seen += part;
    }
    ASSERT_NE(seen.find("READY\n"), std::string::npos) << seen;
    // Whatever followed READY (nothing is expected) would be in the way of the comparison.
    after_ready_ = seen.substr(seen.find("READY\n") + 6);
  }

  SessionTransport& transport() override { return *transport_; }

  void open_gate() override {
    // Blocks until the far `cat` has opened its end; closing it at once lets `exec cat` run.
    const int fd = ::open(gate_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  std::string received(std::size_t size, Clock::time_point deadline) override {
    std::string text = after_ready_;
    drain_into(*transport_, text, size, deadline);
    return text;
  }

 private:
  test::TempDir dir_{"kvx-gate"};
  std::string gate_;
  std::string after_ready_;
  std::unique_ptr<SessionTransport> transport_;
};

std::unique_ptr<FarEnd> ssh_far_end() {
  static test::TempDir kh_dir("kvx-kh");
  const auto& server = test::shared_sshd();
  auto kh = kh_dir.path() / "known_hosts";
  test::write_text(kh, server.host_key_line("HOST_KEY_ED25519") + "\n");
  SshOptions o;
  o.known_hosts = kh;
  auto t = std::make_unique<SSHSession>("127.0.0.1", server.port(), server.user(), "", server.get("KEY_ED25519"),
                                        "utf-8", Cols{80}, Rows{24}, o);
  t->connect();
  auto far = std::make_unique<ShellFarEnd>();
  far->start(std::move(t), "\r");
  return far;
}

std::unique_ptr<FarEnd> local_far_end() {
  auto far = std::make_unique<ShellFarEnd>();
  auto t = std::make_unique<LocalShellSession>("/bin/sh");
  t->connect();
  far->start(std::move(t), "\r");
  return far;
}

// The board on the other side of a socat pair: the test reads its side only after the gate.
class SerialFarEnd : public FarEnd {
 public:
  SerialFarEnd() {
    if (!pair_.ready()) throw std::runtime_error("socat is not available");
    board_ = pair_.open_far_end();
    if (board_ < 0) throw std::runtime_error("cannot open the far side of the socat pair");
    transport_ = std::make_unique<SerialSession>(pair_.port_a(), 115200);
    transport_->connect();
  }
  ~SerialFarEnd() override {
    transport_->close();
    if (board_ >= 0) ::close(board_);
  }
  SessionTransport& transport() override { return *transport_; }
  void open_gate() override {}
  std::string received(std::size_t size, Clock::time_point deadline) override {
    std::string text;
    char buffer[65536];
    while (text.size() < size && Clock::now() < deadline) {
      pollfd p{board_, POLLIN, 0};
      ::poll(&p, 1, 100);
      const ssize_t n = ::read(board_, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, std::size_t(n));
    }
    return text;
  }

 private:
  testing::SocatPair pair_;
  int board_ = -1;
  std::unique_ptr<SerialSession> transport_;
};

struct Case {
  const char* name;
  std::function<std::unique_ptr<FarEnd>()> far_end;
  std::size_t size;
};

TEST(UnreadInput, SendReturnsAtOnceAndTheBytesArriveWholeAndInOrderOnceTheFarEndReads) {
  const std::vector<Case> cases = {
      {"ssh, 256 KiB", ssh_far_end, 256u << 10},
      {"ssh, beyond the server's channel window", ssh_far_end, 5u << 20},
      {"serial", [] { return std::make_unique<SerialFarEnd>(); }, 256u << 10},
      {"local shell", local_far_end, 256u << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FarEnd> far;
    try {
      far = c.far_end();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot set up the far end: " << e.what();
      continue;
    }
    if (::testing::Test::HasFatalFailure()) return;
    const std::string paste = paste_of(c.size);
    const auto t0 = Clock::now();
    far->transport().send(paste);
    const auto took = Clock::now() - t0;
    // A key typed after the paste waits behind it, and the session is still usable.
    far->transport().send("!");
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    std::printf("[ measured ] %s: send of %zu KiB returned after %.2f ms\n", c.name, c.size >> 10, ms);
    EXPECT_LT(took, kSendLimit);
    EXPECT_TRUE(far->transport().is_alive());

    far->open_gate();
    const std::string want = paste + "!";
    const std::string got = far->received(want.size(), Clock::now() + 60s);
    EXPECT_TRUE(got == want) << first_difference(got, want);
  }
}

}  // namespace
}  // namespace korvanex
