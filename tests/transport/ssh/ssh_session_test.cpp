// SSHSession against a real OpenSSH server on loopback: the host-key decision and its store,
// every way of logging in, the shell (paste, resize, end), commands, SFTP and liveness.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "sshd_fixture.h"
#include "transport/ssh_session.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::shared_sshd;
using test::Sshd;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// How a test logs in.
struct Login {
  std::string password;
  std::string key_path;
};

Login ed25519_key() { return {"", shared_sshd().get("KEY_ED25519")}; }

// Builds a session to `server` whose known_hosts is `known_hosts`; counts host-key questions
// and answers them with `accept`.
struct Probe {
  std::vector<HostKeyQuestion> questions;
  bool accept = true;

  SshOptions options(const fs::path& known_hosts) {
    SshOptions o;
    o.known_hosts = known_hosts;
    o.confirm_host_key = [this](const HostKeyQuestion& q) {
      questions.push_back(q);
      return accept;
    };
    return o;
  }
};

std::unique_ptr<SSHSession> session_to(const Sshd& server, const Login& login, SshOptions options,
                                       std::string encoding = "utf-8", Cols cols = Cols{80},
                                       Rows rows = Rows{24}) {
  return std::make_unique<SSHSession>("127.0.0.1", server.port(), server.user(), login.password,
                                      login.key_path, std::move(encoding), cols, rows, std::move(options));
}

// A known_hosts that already trusts the server's keys.
fs::path trusted_known_hosts(const TempDir& dir, const Sshd& server = shared_sshd()) {
  auto file = dir.path() / "known_hosts";
  write_text(file, server.host_key_line("HOST_KEY_ED25519") + "\n" + server.host_key_line("HOST_KEY_RSA") + "\n");
  return file;
}

std::unique_ptr<SSHSession> connected(const Login& login = ed25519_key(), std::string encoding = "utf-8",
                                      Cols cols = Cols{80}, Rows rows = Rows{24}) {
  static TempDir dir("kvx-kh");
  static fs::path kh = trusted_known_hosts(dir);
  SshOptions o;
  o.known_hosts = kh;
  auto s = session_to(shared_sshd(), login, o, std::move(encoding), cols, rows);
  s->connect();
  return s;
}

// A shell without a pty: what arrives is exactly the commands' output, no prompt and no echo.
std::unique_ptr<SSHSession> connected_without_pty() {
  static TempDir dir("kvx-kh");
  static fs::path kh = trusted_known_hosts(dir);
  SshOptions o;
  o.known_hosts = kh;
  o.request_pty = false;
  auto s = session_to(shared_sshd(), ed25519_key(), o);
  s->connect();
  return s;
}

// Long outputs are compared whole; a failure names the first byte that differs.
void expect_same_bytes(const std::string& got, const std::string& want) {
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::distance(got.begin(),
                                            std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first);
}

std::string utf8(const std::u32string& s) { return to_utf8(s); }

// Drains the session until `needle` has appeared in what was received, or `limit` passes.
std::string read_until(SSHSession& s, const std::string& needle, std::chrono::milliseconds limit = 10s) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::u32string part = s.drain_text(16, 65536);
    if (part.empty()) std::this_thread::sleep_for(2ms);
    got += utf8(part);
  }
  return got;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// The message of what `f` threw, and the kind of connect failure it was.
std::string message_of(const std::function<void()>& f, ConnectFailure* failure = nullptr) {
  try {
    f();
  } catch (const std::exception& e) {
    if (failure) *failure = connect_failure_of(e);
    return e.what();
  }
  return "(no exception)";
}

// ---- host keys --------------------------------------------------------------------------------

TEST(SshHostKey, FirstContactAcceptedStoresOneLineAndIsNotAskedAgain) {
  TempDir dir;
  auto kh = dir.path() / "known_hosts";
  Probe probe;
  auto s = session_to(shared_sshd(), ed25519_key(), probe.options(kh));
  s->connect();
  ASSERT_EQ(probe.questions.size(), 1u);
  const auto& q = probe.questions[0];
  EXPECT_EQ(q.host, "127.0.0.1");
  EXPECT_EQ(q.port, shared_sshd().port());
  std::string stored = read_text(kh);
  // The stored line is the server's key under [host]:port, and the fingerprint is OpenSSH's.
  std::string expected_fp = test::run("ssh-keygen -E sha256 -lf '" + shared_sshd().get(q.key_type == "ssh-rsa" ? "HOST_KEY_RSA" : "HOST_KEY_ED25519") + "' | cut -d' ' -f2");
  EXPECT_EQ(q.fingerprint + "\n", expected_fp);
  EXPECT_EQ(stored, "[127.0.0.1]:" + std::to_string(shared_sshd().port()) + " " +
                        shared_sshd().host_key_blob(q.key_type == "ssh-rsa" ? "HOST_KEY_RSA" : "HOST_KEY_ED25519") + "\n");
  s->close();

  auto again = session_to(shared_sshd(), ed25519_key(), probe.options(kh));
  again->connect();
  EXPECT_EQ(probe.questions.size(), 1u);
  EXPECT_EQ(read_text(kh), stored);
}

TEST(SshHostKey, FirstContactRefusedLeavesTheFileAlone) {
  TempDir dir;
  auto kh = dir.path() / "known_hosts";
  const std::string before = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKeyOtherKe";
  write_text(kh, before);
  Probe probe;
  probe.accept = false;
  auto s = session_to(shared_sshd(), ed25519_key(), probe.options(kh));
  std::string msg = message_of([&] { s->connect(); });
  EXPECT_NE(msg.find("was not accepted"), std::string::npos) << msg;
  EXPECT_EQ(probe.questions.size(), 1u);
  EXPECT_EQ(read_text(kh), before);
  EXPECT_FALSE(s->is_alive());
}

TEST(SshHostKey, RefusedWithoutAskingWhenTheStoreDisagrees) {
  const auto& srv = shared_sshd();
  const std::string hostfield = "[127.0.0.1]:" + std::to_string(srv.port());
  TempDir keys;
  test::run("ssh-keygen -q -t ed25519 -N '' -f '" + (keys.path() / "other_ed").string() + "'");
  test::run("ssh-keygen -q -t ecdsa -N '' -f '" + (keys.path() / "other_ecdsa").string() + "'");
  auto pub = [&](const char* name) {
    std::istringstream in(read_text(keys.path() / (std::string(name) + ".pub")));
    std::string t, b;
    in >> t >> b;
    return t + " " + b;
  };
  struct Case {
    const char* name;
    std::string known_hosts;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"changed key", hostfield + " " + pub("other_ed") + "\n", "has changed"},
      {"key of another type", hostfield + " " + pub("other_ecdsa") + "\n", "another type"},
      {"revoked key",
       hostfield + " " + srv.host_key_blob() + "\n@revoked * " + srv.host_key_blob() + "\n@revoked * " +
           srv.host_key_blob("HOST_KEY_RSA") + "\n",
       "revoked"},
      {"unreadable entry for the host", hostfield + " ssh-ed25519 !!not-base64!!\n", "Cannot check"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto kh = dir.path() / "known_hosts";
    write_text(kh, c.known_hosts);
    Probe probe;
    auto s = session_to(srv, ed25519_key(), probe.options(kh));
    ConnectFailure failure = ConnectFailure::other;
    std::string msg = message_of([&] { s->connect(); }, &failure);
    EXPECT_NE(msg.find(c.message_part), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(failure, std::string(c.name) == "changed key" ? ConnectFailure::host_key_changed
                                                            : ConnectFailure::host_key_refused)
        << c.name;
    if (std::string(c.name) == "changed key") {
      EXPECT_NE(msg.find("127.0.0.1:" + std::to_string(srv.port())), std::string::npos) << msg;
    }
    EXPECT_TRUE(probe.questions.empty()) << c.name;
    EXPECT_EQ(read_text(kh), c.known_hosts) << c.name;
    EXPECT_FALSE(s->is_alive()) << c.name;
  }
}

TEST(SshHostKey, StoreWithoutFinalNewlineAndPercentInPathStayIntact) {
  // A program folder whose name contains "%" sequences libssh would expand.
  TempDir dir("kvx%d%u%%");
  auto kh = dir.path() / "known_hosts";
  const std::string before = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKeyOtherKe";
  write_text(kh, before);
  Probe probe;
  session_to(shared_sshd(), ed25519_key(), probe.options(kh))->connect();
  ASSERT_EQ(probe.questions.size(), 1u);
  std::string after = read_text(kh);
  EXPECT_EQ(after.substr(0, before.size() + 1), before + "\n");
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);

  session_to(shared_sshd(), ed25519_key(), probe.options(kh))->connect();
  EXPECT_EQ(probe.questions.size(), 1u) << "the stored key was not found again";
}

TEST(SshHostKey, UserSshConfigCannotSwitchCheckingOff) {
  TempDir dir;
  TempDir ssh_dir;
  write_text(ssh_dir.path() / "config",
             "Host *\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
             "  GlobalKnownHostsFile /dev/null\n  Port 1\n  HostName 192.0.2.1\n");
  Probe probe;
  SshOptions o = probe.options(dir.path() / "known_hosts");
  o.ssh_dir = ssh_dir.path();
  auto s = session_to(shared_sshd(), ed25519_key(), o);
  s->connect();  // would fail if Port/HostName were taken from the file
  EXPECT_EQ(probe.questions.size(), 1u) << "the question must still be asked";
  EXPECT_TRUE(fs::exists(dir.path() / "known_hosts"));
}

TEST(SshHostKey, CloseWhileTheQuestionIsOpenAbandonsTheConnection) {
  TempDir dir;
  auto kh = dir.path() / "known_hosts";
  std::promise<bool> answer;
  std::promise<void> asked;
  SshOptions o;
  o.known_hosts = kh;
  o.confirm_host_key = [&](const HostKeyQuestion&) {
    asked.set_value();
    return answer.get_future().get();  // the user answers late, after the page was closed
  };
  auto s = session_to(shared_sshd(), ed25519_key(), o);
  std::string msg;
  std::thread worker([&] { msg = message_of([&] { s->connect(); }); });
  asked.get_future().wait();
  s->close();
  answer.set_value(true);
  worker.join();
  EXPECT_EQ(msg, "Connection closed.");
  EXPECT_FALSE(fs::exists(kh)) << "a key accepted for a closed page must not be stored";
  EXPECT_FALSE(s->is_alive());
  EXPECT_EQ(s->state(), SshState::Closed);
}

TEST(SshHostKey, NoQuestionCallbackRefusesANewKey) {
  TempDir dir;
  SshOptions o;
  o.known_hosts = dir.path() / "known_hosts";
  auto s = session_to(shared_sshd(), ed25519_key(), o);
  EXPECT_NE(message_of([&] { s->connect(); }).find("was not accepted"), std::string::npos);
  EXPECT_FALSE(fs::exists(o.known_hosts));
}

// ---- logging in -------------------------------------------------------------------------------

TEST(SshLogin, EveryWayOfLoggingIn) {
  const auto& srv = shared_sshd();
  TempDir dir;
  auto kh = trusted_known_hosts(dir);
  TempDir empty_ssh_dir;
  TempDir default_keys_dir;
  fs::copy_file(srv.get("KEY_ED25519"), default_keys_dir.path() / "id_ed25519");

  struct Case {
    const char* name;
    Login login;
    bool use_agent;
    fs::path ssh_dir;
    bool needs_root_password;
    const char* failure;  // nullptr: login must succeed
    // What a retry makes of the failure: a refused login is final, a key file that cannot be
    // read yet may be there on the next try.
    ConnectFailure kind = ConnectFailure::other;
  };
  const std::string pass = srv.password();
  const std::vector<Case> cases = {
      {"key without passphrase", {"", srv.get("KEY_ED25519")}, false, empty_ssh_dir.path(), false, nullptr},
      {"key with passphrase", {srv.get("KEY_PASSPHRASE"), srv.get("KEY_RSA_PASS")}, false, empty_ssh_dir.path(), false, nullptr},
      {"key with wrong passphrase", {"wrong", srv.get("KEY_RSA_PASS")}, false, empty_ssh_dir.path(), false, "key file"},
      {"missing key file", {"", (dir.path() / "nope").string()}, false, empty_ssh_dir.path(), false, "key file"},
      {"password", {pass, ""}, false, empty_ssh_dir.path(), true, nullptr},
      {"wrong password", {"wrong-" + pass, ""}, false, empty_ssh_dir.path(), true, "failed", ConnectFailure::login_refused},
      {"agent", {"", ""}, true, empty_ssh_dir.path(), false, nullptr},
      {"default key file", {"", ""}, false, default_keys_dir.path(), false, nullptr},
      {"nothing to offer", {"", ""}, false, empty_ssh_dir.path(), false, "no key file or password",
       ConnectFailure::login_refused},
  };
  const char* saved_sock = std::getenv("SSH_AUTH_SOCK");
  std::string saved = saved_sock ? saved_sock : "";
  for (const auto& c : cases) {
    if (c.needs_root_password && pass.empty()) {
      std::cout << "skipped \"" << c.name << "\": password logins need the fixture to run as root\n";
      continue;
    }
    if (c.use_agent) setenv("SSH_AUTH_SOCK", srv.get("AGENT_SOCK").c_str(), 1);
    else unsetenv("SSH_AUTH_SOCK");
    SshOptions o;
    o.known_hosts = kh;
    o.ssh_dir = c.ssh_dir;
    auto s = session_to(srv, c.login, o);
    ConnectFailure failure = ConnectFailure::other;
    std::string msg = message_of([&] { s->connect(); }, &failure);
    EXPECT_EQ(failure, c.kind) << c.name << ": " << msg;
    if (c.failure == nullptr) {
      EXPECT_EQ(msg, "(no exception)") << c.name;
      if (s->is_alive()) {
        EXPECT_EQ(s->exec_command("id -un"), srv.user()) << c.name;
      }
    } else {
      EXPECT_NE(msg.find(c.failure), std::string::npos) << c.name << ": " << msg;
      EXPECT_FALSE(s->is_alive()) << c.name;
    }
  }
  if (saved_sock) setenv("SSH_AUTH_SOCK", saved.c_str(), 1);
  else unsetenv("SSH_AUTH_SOCK");
}

TEST(SshLogin, KeyboardInteractiveOnlyServerGetsThePassword) {
  if (shared_sshd().password().empty()) GTEST_SKIP() << "password logins need the fixture to run as root";
  Sshd kbd({"-o", "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=yes", "-o", "UsePAM=yes"});
  TempDir dir;
  SshOptions o;
  o.known_hosts = trusted_known_hosts(dir, kbd);
  auto s = session_to(kbd, Login{kbd.password(), ""}, o);
  ASSERT_NO_THROW(s->connect());
  EXPECT_EQ(s->exec_command("id -un"), kbd.user());

  auto wrong = session_to(kbd, Login{"wrong-" + kbd.password(), ""}, o);
  EXPECT_NE(message_of([&] { wrong->connect(); }).find("failed"), std::string::npos);
}

TEST(SshLogin, UnreachableServerFailsWithAMessage) {
  TempDir dir;
  SshOptions o;
  o.known_hosts = dir.path() / "known_hosts";
  SSHSession s("127.0.0.1", 1, "nobody", "", "", "utf-8", Cols{80}, Rows{24}, o);
  ConnectFailure failure = ConnectFailure::login_refused;
  std::string msg = message_of([&] { s.connect(); }, &failure);
  EXPECT_NE(msg.find("127.0.0.1:1"), std::string::npos) << msg;
  EXPECT_EQ(failure, ConnectFailure::other) << "an unreachable board may come back";
  EXPECT_FALSE(s.is_alive());
  s.close();
}

// ---- shell ------------------------------------------------------------------------------------

TEST(SshShell, PasteOfAHundredThousandCharactersComesBackInOrder) {
  auto s = connected();
  // Raw mode without echo: cat returns each byte exactly once, however long the "line".
  s->send("stty raw -echo; echo RE''ADY; exec cat\r");
  ASSERT_NE(read_until(*s, "READY").find("READY"), std::string::npos);
  std::string paste;
  for (int i = 0; paste.size() < 100000; ++i) paste += "line " + std::to_string(i) + " \u4E2D\u6587 ";
  paste.resize(100000);
  while ((static_cast<unsigned char>(paste.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(paste.back()) >= 0xC0)
    paste.pop_back();  // end on a whole character
  std::string got;
  s->drain_text(0, 0);
  (void)read_until(*s, "\n", 300ms);  // whatever follows READY
  s->send(paste);
  got = read_until(*s, paste.substr(paste.size() - 20), 20s);
  auto start = got.find(paste.substr(0, 20));
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(got.substr(start), paste);
}

TEST(SshShell, WithoutPtyTheShellHasNoTerminalAndLongOutputArrivesWholeAndInOrder) {
  auto s = connected_without_pty();
  // No prompt and no echo: what arrives is exactly the commands' output. Far more than one read
  // batch (and many SSH packets) must come through complete, in order, with nothing repeated.
  s->send("tty; seq 1 300000; echo END\n");
  std::string want = "not a tty\n";
  for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\n";
  want += "END\n";
  std::string got = read_until(*s, "END\n", 20s);
  EXPECT_EQ(got.size(), want.size());
  expect_same_bytes(got, want);
  s->resize_pty(Cols{100}, Rows{30});  // nothing to resize: ignored
  s->send("echo AL''IVE\n");
  EXPECT_EQ(read_until(*s, "ALIVE\n"), "ALIVE\n");
}

TEST(SshShell, WithoutPtyStandardErrorBeyondTheWindowArrivesWholeAndTheShellGoesOn) {
  // Standard error shares the channel's window with standard output: left unread it would fill
  // the window and stop the shell's output altogether. Several windows' worth of it must arrive
  // in order (merged with standard output, whose END may come between two of its packets).
  auto s = connected_without_pty();
  s->send("seq 1 1000000 >&2; echo END\n");
  std::string want;
  for (int i = 1; i <= 1000000; ++i) want += std::to_string(i) + "\n";
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (got.size() < want.size() + 4 && std::chrono::steady_clock::now() < deadline) {
    const std::u32string part = s->drain_text(16, 65536);
    if (part.empty()) std::this_thread::sleep_for(2ms);
    got += utf8(part);
  }
  const auto end = got.find("END\n");
  ASSERT_NE(end, std::string::npos) << "standard output stalled after " << got.size() << " bytes";
  got.erase(end, 4);
  EXPECT_EQ(got.size(), want.size());
  expect_same_bytes(got, want);
  s->send("echo AL''IVE >&2\n");
  EXPECT_EQ(read_until(*s, "ALIVE\n"), "ALIVE\n");
}

TEST(SshShell, OutputReadByOtherCallsWhileThePageTakesNothingArrivesWholeAndInOrder) {
  // The shell's packets are taken by whichever libssh call reads them, also a command's on
  // another thread while the reader waits for room in a full queue. What is taken then must
  // wait, bounded, and come after what the queue holds, and once that bound is reached libssh
  // keeps the rest: nothing lost, repeated or moved once the page drains again.
  auto s = connected_without_pty();
  s->send("seq 1 1500000; echo END\n");
  std::string want;
  for (int i = 1; i <= 1500000; ++i) want += std::to_string(i) + "\n";
  want += "END\n";
  // Nearly full: the next batch (up to about 100 KiB) finds no room.
  ASSERT_TRUE(eventually([&] { return s->queued_bytes() + (256u << 10) >= SessionTransport::kDefaultQueueCapacity; },
                         20s));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s->exec_command("echo c" + std::to_string(i)), "c" + std::to_string(i));
  std::string got = read_until(*s, "END\n", 30s);
  EXPECT_EQ(got.size(), want.size());
  expect_same_bytes(got, want);
}

TEST(SshShell, OutputInQuickSmallPiecesReachesAPageThatDrainsOnlyWhenWoken) {
  // A page drains when the data callback wakes it, and the reader leaves out the wake-ups of a
  // burst that follows one closely, delivering one later instead. The output of many small
  // writes in a row must all reach a page that never looks on its own.
  auto s = connected_without_pty();
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  s->set_data_callback([&] {
    {
      std::lock_guard l(m);
      woken = true;
    }
    cv.notify_one();
  });
  std::string want;
  for (int round = 0; round < 3; ++round) {
    s->send("for i in $(seq 1 400); do echo $i; done; echo END\n");
    for (int i = 1; i <= 400; ++i) want += std::to_string(i) + "\n";
    want += "END\n";
  }
  std::string got;
  while (got.size() < want.size()) {
    {
      std::unique_lock l(m);
      ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return woken; })) << "never woken after " << got.size() << " bytes";
      woken = false;
    }
    for (std::u32string part; !(part = s->drain_text(16, 65536)).empty();) got += utf8(part);
  }
  expect_same_bytes(got, want);
  s->set_data_callback({});
}

TEST(SshShell, EchoStaysPromptWhileACommandIsReadOnAnotherThread) {
  // A status probe reads its command's output on another thread, and its libssh calls read the
  // shell's packets too whenever they come first; the reader, asleep on the socket, must still
  // learn of them at once (it used to sleep on for up to a second).
  auto s = connected_without_pty();
  std::atomic<bool> stop{false};
  auto probe = s->start_command("while true; do echo x; sleep 0.5; done");
  std::thread reader([&] {
    while (!stop) (void)probe->read(50ms);
  });
  std::chrono::steady_clock::duration worst{};
  for (int i = 0; i < 200; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    s->send("echo e" + std::to_string(i) + "\n");
    const std::string got = read_until(*s, "e" + std::to_string(i) + "\n", 5s);
    ASSERT_EQ(got, "e" + std::to_string(i) + "\n");
    worst = std::max(worst, std::chrono::steady_clock::now() - t0);
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  reader.join();
  EXPECT_LT(worst, 500ms);
}

TEST(SshShell, ResizeIsSeenByTheFarEnd) {
  auto s = connected(ed25519_key(), "utf-8", Cols{80}, Rows{24});
  s->send("stty size\r");
  EXPECT_NE(read_until(*s, "24 80").find("24 80"), std::string::npos);
  s->resize_pty(Cols{132}, Rows{43});
  s->send("stty size\r");
  EXPECT_NE(read_until(*s, "43 132").find("43 132"), std::string::npos);
}

TEST(SshShell, ServerEndingTheShellEndsTheSession) {
  auto s = connected();
  EXPECT_TRUE(s->is_alive());
  // The reader also wakes the page when output arrives.
  std::atomic<int> wakeups{0};
  s->set_data_callback([&] { ++wakeups; });
  s->send("echo wa''ke\r");
  EXPECT_NE(read_until(*s, "wake").find("wake"), std::string::npos);
  EXPECT_GT(wakeups.load(), 0);
  s->set_data_callback({});
  s->send("exit\r");
  EXPECT_TRUE(eventually([&] { return !s->is_alive(); }, 5s));
  EXPECT_THROW(s->send("x"), std::runtime_error);
  auto t0 = std::chrono::steady_clock::now();
  s->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// How the shell ended, as the server told it or not: `exit` carries its status; a shell killed
// by a signal says which; the connection's own server process killed is a lost link (no word
// from the shell arrives, as when a board loses power).
TEST(SshShell, TheEndOfTheShellIsToldFromALostLink) {
  struct Case {
    const char* name;
    const char* typed;  // what ends it; empty: the session's server process is killed
    TransportEnd::Kind kind;
    int exit_status;
    const char* signal;
  };
  const Case cases[] = {
      {"exit 0", "exit\r", TransportEnd::Kind::shell_exited, 0, ""},
      {"exit 7", "exit 7\r", TransportEnd::Kind::shell_exited, 7, ""},
      {"logout after a failed command", "false; logout\r", TransportEnd::Kind::shell_exited, 1, ""},
      {"shell killed", "kill -KILL $$\r", TransportEnd::Kind::shell_killed, -1, "KILL"},
      {"server process killed", "", TransportEnd::Kind::link_lost, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connected();
    EXPECT_EQ(s->end_reason().kind, TransportEnd::Kind::unknown) << "nothing to tell while it stands";
    if (*c.typed) {
      s->send(c.typed);
    } else {
      // The shell's parent is the server process of this connection.
      s->send("echo server-pid=\"<$PPID>\"\r");
      std::string got;
      std::smatch m;
      ASSERT_TRUE(eventually([&] {
        got += utf8(s->drain_text(16, 65536));
        return std::regex_search(got, m, std::regex("server-pid=<(\\d+)>"));
      }, 10s)) << got;
      const int pid = std::stoi(m[1]);
      ASSERT_GT(pid, 1) << got;
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    ASSERT_TRUE(eventually([&] { return !s->is_alive(); }, 10s));
    const TransportEnd end = s->end_reason();
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.exit_status, c.exit_status);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(end.shell_ended(), c.kind == TransportEnd::Kind::shell_exited);
    s->close();
    EXPECT_EQ(s->end_reason().kind, c.kind) << "closing afterwards keeps the reason";
  }
}

TEST(SshShell, EncodingAppliesBothWays) {
  auto s = connected(ed25519_key(), "gbk");
  // U+4E2D is D6 D0 in GBK: what we type arrives as those bytes (od shows them), and those bytes
  // printed by the far end come back as the character ("X\u4E2DY" occurs only in the output; the
  // echoed command line shows the escapes).
  s->send_text(U"printf '%s' '\u4E2D' | od -An -tx1; printf 'X\\326\\320Y\\n'\r");
  std::string got = read_until(*s, "X\u4E2DY");
  EXPECT_NE(got.find("d6 d0"), std::string::npos) << got;
  EXPECT_NE(got.find("X\u4E2DY"), std::string::npos) << got;
}

// ---- commands and SFTP ------------------------------------------------------------------------

TEST(SshExec, OutputThenErrorTrimmed) {
  auto s = connected();
  struct Case {
    const char* command;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"printf a; printf b >&2", "a\nb"},
      {"true", ""},
      {"printf '  \\n x y \\n\\n'", "x y"},
      {"echo only-error >&2; exit 3", "only-error"},  // the LF before the error text is trimmed away
  };
  for (const auto& c : cases) EXPECT_EQ(s->exec_command(c.command), c.result) << c.command;
  // Several commands on one connection, and the shell is undisturbed.
  s->send("echo sh''ell-ok\r");
  EXPECT_NE(read_until(*s, "shell-ok").find("shell-ok"), std::string::npos);
}

TEST(SshExec, SilentCommandTimesOutAndTheConnectionGoesOn) {
  auto s = connected();
  auto t0 = std::chrono::steady_clock::now();
  std::string msg = message_of([&] { s->exec_command("sleep 10", 1s); });
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_NE(msg.find("timed out"), std::string::npos) << msg;
  EXPECT_LT(took, 5s);
  EXPECT_EQ(s->exec_command("echo still"), "still");
  EXPECT_TRUE(s->is_alive());
}

TEST(SshExec, GbkOutputIsDecoded) {
  auto s = connected(ed25519_key(), "gbk");
  EXPECT_EQ(s->exec_command("printf '\\326\\320\\316\\304'"), "\u4E2D\u6587");
}

TEST(SshSftp, OneSessionReusedAndGoneAfterClose) {
  auto s = connected();
  auto a = s->open_sftp();
  auto b = s->open_sftp();
  EXPECT_EQ(a, b);
  std::string home = a->run([](sftp_session sftp) {
    char* p = sftp_canonicalize_path(sftp, ".");
    std::string out = p ? p : "";
    ssh_string_free_char(p);
    return out;
  });
  EXPECT_EQ(home, s->exec_command("pwd"));
  s->close();
  EXPECT_EQ(s->open_sftp(), a);
  EXPECT_THROW(a->run([](sftp_session) { return 0; }), std::runtime_error);
}

TEST(SshSession, NotConnectedOperations) {
  TempDir dir;
  SshOptions o;
  o.known_hosts = dir.path() / "known_hosts";
  SSHSession s("127.0.0.1", shared_sshd().port(), "u", "", "", "utf-8", Cols{80}, Rows{24}, o);
  EXPECT_EQ(message_of([&] { s.open_sftp(); }), "SSH session is not connected.");
  EXPECT_EQ(message_of([&] { s.exec_command("true"); }), "SSH session is not connected.");
  EXPECT_EQ(message_of([&] { s.send("x"); }), "SSH session is not connected.");
  s.send("");  // empty data does nothing
  s.resize_pty(Cols{100}, Rows{40});
  EXPECT_FALSE(s.is_alive());
  s.close();
  s.close();
  EXPECT_THROW(s.connect(), std::runtime_error);  // never reopened
}

// ---- liveness ---------------------------------------------------------------------------------

TEST(SshLiveness, IdleSessionStaysAliveAndAFrozenServerIsReportedDead) {
  Sshd own;  // frozen below, so not the shared one
  TempDir dir;
  SshOptions o;
  o.known_hosts = trusted_known_hosts(dir, own);
  // Short enough for a quick test, long enough that a busy machine's sshd still answers in time.
  o.keepalive_interval = 1s;
  o.keepalive_count = 3;
  auto s = session_to(own, Login{"", own.get("KEY_ED25519")}, o);
  s->connect();
  // Keepalives are answered: many intervals of silence do not kill a live session, however the
  // replies are read (on loopback a reply often arrives while the next keepalive is being sent,
  // and libssh consumes it there, so the socket never looks readable to the reader). And the idle
  // reader sleeps in poll(): the whole process uses next to no CPU meanwhile.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double cpu0 = cpu();
  for (int second = 0; second < 10; ++second) {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s->is_alive()) << "declared dead after " << second + 1 << " s of idling";
  }
  EXPECT_LT(cpu() - cpu0, 0.2) << "an idle session should not poll busily";

  auto pids = own.process_tree();
  for (int pid : pids) ::kill(pid, SIGSTOP);
  auto t0 = std::chrono::steady_clock::now();
  bool dead = eventually([&] { return !s->is_alive(); }, 20s);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(dead);
  EXPECT_LT(took, 10s);
  // Nothing that waits on the connection hangs now.
  EXPECT_THROW(s->exec_command("true", 30s), std::runtime_error);
  EXPECT_THROW(s->send("x"), std::runtime_error);
  for (int pid : pids) ::kill(pid, SIGCONT);
  s->close();
}

}  // namespace
}  // namespace korvanex
