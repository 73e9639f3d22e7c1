// Following the far end, without a window: a serial page waits for its port through board
// resets and unplugs (a socat pair restarted at the same path, and the board simulator), keeps
// its scrollback, marks the loss and the return, sends the keys typed meanwhile and logs each
// connection to a file of its own; an SSH page retries with back-off, tells a reboot from a
// dropped link by the boot id, stops at a refusal and on Stop, and comes back to a server killed
// and started again on its port. Work the session posts to the GUI thread is run by the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/terminal_session.h"
#include "platform/serial_port.h"
#include "terminal/screen_text.h"
#include "transport/echo_transport.h"
#include "transport/ssh_session.h"
#include "post_queue.h"
#include "../support/board_sim.h"
#include "../support/threads.h"

extern char** environ;

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using korvanex::testing::thread_count;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a test can poll a log file before it
  // exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A null-modem pair made by socat at fixed paths, which can be taken away and brought back at
// the same paths: a board's adapter pulled out and plugged in again.
class PluggablePair {
 public:
  PluggablePair() {
    // The process id keeps test programs that run at the same time apart; the removal clears what
    // an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("korvanex-plug-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    plug();
  }
  ~PluggablePair() {
    unplug();
    fs::remove_all(dir_);
  }
  // Starts socat with two joined pseudo-terminals, each reachable through a link at a fixed path,
  // and answers true once both links are there. It waits for at most 500 × 10 ms = 5 s.
  bool plug() {
    const std::string a = "pty,raw,echo=0,link=" + port(), b = "pty,raw,echo=0,link=" + far();
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With the id at -1 the wait loop below is not entered, so a failed start answers false at
    // once, and `unplug` has nothing to kill.
    if (posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      // `exists` follows links, so a link left behind that points to no device does not count as
      // ready.
      if (fs::exists(port()) && fs::exists(far())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void unplug() {
    // The board's descriptor belongs to the pair that is going away. Resetting it to -1 makes
    // `board` open the new device after the next plug.
    if (far_fd_ >= 0) ::close(far_fd_), far_fd_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    // Makes a second call harmless: the destructor unplugs again after a test has already done so.
    // Waiting for the process first means its ends are closed by the time this returns.
    pid_ = -1;
  }
  std::string port() const { return (dir_ / "ttyUSB0").string(); }
  std::string far() const { return (dir_ / "board").string(); }
  // The board's end, opened on first use after each plug.
  int board() {
    if (far_fd_ < 0) {
      // Non-blocking, so that `board_read` can stop when nothing is left, and close-on-exec, so
      // that a socat started later does not hold the old device open. Raw mode then keeps the
      // terminal layer from echoing or changing bytes.
      far_fd_ = ::open(far().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      termios tio{};
      ::tcgetattr(far_fd_, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(far_fd_, TCSANOW, &tio);
    }
    return far_fd_;
  }
  std::string board_read() {
    std::string out;
    char buf[4096];
    // Reads until nothing is waiting, which a non-blocking descriptor reports as an error; an
    // empty result therefore means no data yet, and callers poll.
    for (ssize_t n; (n = ::read(board(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // The negation before the cast silences the compiler's warning about an unused result of
  // `write`.
  void board_write(const std::string& s) { (void)!::write(board(), s.data(), s.size()); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int far_fd_ = -1;
};

class ReattachTest : public ::testing::Test {
 protected:
  void TearDown() override {
    queue->detach();
    session.reset();
    run_until_threads_end();
    fs::remove_all(data_dir);
  }
  // The page closes: what its session posted and the window has not run yet is dropped, as the
  // page's anchor drops it; the next session gets a queue of its own.
  void close_session() {
    queue->detach();
    session.reset();
    run_until_threads_end();
    queue = std::make_shared<testing::PostQueue>();
  }
  // A stopped reconnect thread may still post once on its way out, after the page closed. The
  // window runs such a post's orphan handler whenever it comes; this queue runs it only when
  // asked, and a post left in it holds the thread's state, which holds the queue: neither would
  // ever be freed. So the queue is run until the threads the test started have ended.
  void run_until_threads_end() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (thread_count() > threads_at_start && std::chrono::steady_clock::now() < give_up) queue->run(10ms);
    queue->run();
  }
  const int threads_at_start = thread_count();
  void open(const std::string& kind, const std::string& host, SessionTransportFactory make = {}) {
    if (session) close_session();
    config.session_type = kind;
    config.host = host;
    config.port = 115200;
    if (!make) make = [](const SessionConfig& c, Cols cols, Rows rows) {
      return make_transport_for_kind(c, cols, rows, [] { return SshOptions{}; });
    };
    session = std::make_unique<TerminalSession>(
        term, config, [q = queue](std::function<void()> w, std::function<void()> o) { return q->post(w, o); },
        std::move(make));
    session->events.pump_later = [this] { queue->post([this] { session->pump(); }, {}); };
    session->events.ended = [this] { ++ended; };
    session->events.reattached = [this](const ReattachReport& r) { reports.push_back(r); };
    session->events.gave_up = [this](const std::string& m, ConnectFailure failure) {
      gave_up.push_back(m);
      gave_up_kinds.push_back(failure);
      refusals += is_refusal(failure);
    };
  }
  // An SSH session on a simulated board (password login, the board's known_hosts), retrying
  // after `retry` when its link is lost.
  void open_on_board(const testing::BoardSim& board, std::chrono::milliseconds retry) {
    const fs::path known_hosts = board["KNOWN_HOSTS"];
    open("SSH", board["HOST"], [known_hosts](const SessionConfig& c, Cols cols, Rows rows) {
      return make_transport_for_kind(c, cols, rows, [known_hosts] {
        SshOptions o;
        o.known_hosts = known_hosts;
        return o;
      });
    });
    config.port = board.port();
    config.username = board["USER"];
    config.password = board["PASSWORD"];
    ReattachOptions quick;
    quick.ssh_delays = {retry};
    session->set_reattach(quick);
  }
  void connect() {
    ASSERT_TRUE(session->begin_connect(config, Cols{100}, Rows{30}));
    session->start_connect(Cols{100}, Rows{30});
    ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  }
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      queue->run(5ms);
      if (session) session->tick();
    }
    return true;
  }
  std::string text() const { return screen_text(term); }
  bool screen_has(const std::string& s, std::chrono::milliseconds limit = 20s) {
    return run_until([&] { return text().find(s) != std::string::npos; }, limit);
  }

  std::shared_ptr<testing::PostQueue> queue = std::make_shared<testing::PostQueue>();
  SessionConfig config;
  TerminalBuffer term{100, 30, 8000};
  // Declared after `term` and so destroyed before it, because the session writes to that buffer.
  // TearDown normally ends it earlier, while the members its events fill still exist.
  std::unique_ptr<TerminalSession> session;
  std::vector<ReattachReport> reports;
  std::vector<std::string> gave_up;
  std::vector<ConnectFailure> gave_up_kinds;
  int refusals = 0, ended = 0;
  fs::path data_dir = fs::temp_directory_path() / ("korvanex-reattach-" + std::to_string(::getpid()));
};

TEST_F(ReattachTest, AnUnpluggedPortIsWaitedForAndTheKeysTypedMeanwhileGoOutOnReturn) {
  PluggablePair pair;
  open("SERIAL", pair.port());
  connect();
  pair.board_write("before the reset\r\n");
  ASSERT_TRUE(screen_has("before the reset"));

  pair.unplug();
  ASSERT_TRUE(run_until([&] { return session->status() == SessionStatus::Waiting; }));
  // The session must not report an end here: for a serial page the loss only begins a wait.
  EXPECT_EQ(ended, 0) << "no hang-up box for a serial page that waits";
  EXPECT_EQ(session->waiting_for(), pair.port());
  EXPECT_TRUE(std::regex_search(text(), std::regex("— port lost \\d\\d:\\d\\d:\\d\\d —"))) << text();
  session->send_key("v");
  session->send_key("\r");
  // Counts keys, not bytes: the two keys here arrive as three bytes, since Enter goes out as CR
  // LF.
  EXPECT_EQ(session->pending_key_count(), 2u);

  ASSERT_TRUE(pair.plug());
  ASSERT_TRUE(run_until([&] { return session->status() == SessionStatus::Connected; }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, ReattachReport::Kind::port_back);
  EXPECT_EQ(reports[0].where, pair.port());
  EXPECT_TRUE(std::regex_search(text(), std::regex("— port back \\d\\d:\\d\\d:\\d\\d \\(\\d+\\.\\d s\\) —"))) << text();
  std::string typed;
  ASSERT_TRUE(run_until([&] {
    // The bytes may arrive in pieces, so they are collected over several reads. The first read
    // opens the board's end of the newly plugged pair.
    typed += pair.board_read();
    return typed.size() >= 3;
  }));
  EXPECT_EQ(typed, "v\r\n") << "keys typed while waiting, Enter as CR LF";
  pair.board_write("after the reset\r\n");
  ASSERT_TRUE(screen_has("after the reset"));
  // Positions in one snapshot prove the order: old output, loss marker, return marker, new output,
  // with the scrollback kept across the reconnect.
  const std::string t = text();
  EXPECT_LT(t.find("before the reset"), t.find("port lost"));
  EXPECT_LT(t.find("port lost"), t.find("port back"));
  EXPECT_LT(t.find("port back"), t.find("after the reset"));
}

TEST_F(ReattachTest, DisconnectStopsTheWaitAndFreesThePortForOthers) {
  PluggablePair pair;
  // Taken before the session exists, so that a waiter thread left over later raises the count
  // above it.
  const int threads_before = thread_count();
  open("SERIAL", pair.port());
  connect();
  // Released for a flasher: another program opens the port at once, and Connect opens it again.
  ASSERT_TRUE(session->disconnect());
  EXPECT_EQ(session->status(), SessionStatus::Closed);
  {
    // The inner scope closes this second opening of the port before `connect` needs it.
    SerialPort other(pair.port(), 115200);
  }
  connect();

  pair.unplug();
  ASSERT_TRUE(run_until([&] { return session->waiting(); }));
  session->send_key("x");
  ASSERT_TRUE(session->disconnect()) << "Disconnect while waiting stops the wait";
  EXPECT_FALSE(session->waiting());
  EXPECT_EQ(session->status(), SessionStatus::Closed);
  // Keys held for the port's return are dropped with the wait, so a later connection does not
  // receive them.
  EXPECT_EQ(session->pending_key_count(), 0u);
  ASSERT_TRUE(run_until([&] { return thread_count() <= threads_before; }, 10s)) << "the waiter thread ended";
  ASSERT_TRUE(pair.plug());
  // Gives a waiter that had not really stopped time to notice the port; the run afterwards would
  // carry out what it had posted.
  std::this_thread::sleep_for(300ms);
  queue->run();
  EXPECT_FALSE(session->has_transport()) << "a stopped wait does not reopen the port";
  EXPECT_TRUE(reports.empty());
}

TEST_F(ReattachTest, EveryConnectionIsLoggedToAFileOfItsOwn) {
  PluggablePair pair;
  open("SERIAL", pair.port());
  connect();
  // An empty string means success; otherwise the answer is shown by the failed assertion.
  ASSERT_EQ(session->set_logging(true, true, data_dir), "");
  const fs::path first = session->log_file();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.parent_path(), data_dir / "logs" / "serial");
  // The colour sequences must not reach the log, where the line is expected as plain "boot one".
  pair.board_write("\x1b[32mboot one\x1b[0m\r\nline two\r\n");
  ASSERT_TRUE(screen_has("line two"));
  pair.unplug();
  ASSERT_TRUE(run_until([&] { return session->waiting(); }));
  ASSERT_TRUE(pair.plug());
  ASSERT_TRUE(run_until([&] { return session->status() == SessionStatus::Connected; }));
  const fs::path second = session->log_file();
  // The return of the port begins a new log file, so the path has to be asked for again after each
  // reconnect.
  EXPECT_NE(second, first);
  pair.board_write("U-Boot again\r\n");
  ASSERT_TRUE(screen_has("U-Boot again"));

  const std::regex stamped("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] (.*)");
  auto lines_of = [&](const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // Each line must start with a time stamp; only what follows it is kept for the comparison.
      EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
      lines.push_back(m[1]);
    }
    return lines;
  };
  const auto one = lines_of(first), two = lines_of(second);
  // The loss marker closes the first file, after the two board lines, and the return marker opens
  // the second. Asserting the sizes first keeps the indexing below within range.
  ASSERT_EQ(one.size(), 3u) << read_file(first);
  EXPECT_EQ(one[0], "boot one");
  EXPECT_EQ(one[1], "line two");
  EXPECT_EQ(one[2].rfind("— port lost", 0), 0u);
  ASSERT_EQ(two.size(), 2u) << read_file(second);
  EXPECT_EQ(two[0].rfind("— port back", 0), 0u);
  EXPECT_EQ(two[1], "U-Boot again");

  session->set_logging(false, true, data_dir);
  EXPECT_TRUE(session->log_file().empty());
}

TEST_F(ReattachTest, ABoardResetIsFollowedFromTheFirstLineOfTheNewBoot) {
  testing::BoardSim board("serial", {"--fast-boot", "--autoboot-delay", "1"}, "reattach");
  BOARD_SIM_OR_SKIP(board);
  open("SERIAL", board["PORT"]);
  connect();
  ASSERT_EQ(session->set_logging(true, true, data_dir), "");
  ASSERT_TRUE(screen_has("U-Boot", 30s));
  ASSERT_TRUE(board.command("reboot", {"2"}));
  ASSERT_TRUE(run_until([&] { return !reports.empty(); }, 30s)) << text();
  ASSERT_TRUE(run_until([&] {
    // The path is asked for in each round because the reconnect changes it.
    std::string log = read_file(session->log_file());
    return log.find("Starting kernel") != std::string::npos;
  }, 60s)) << read_file(session->log_file());

  // The new boot's log file: the return marker, then the board's lines from the SPL banner on,
  // every one of them a line the board printed, stamped in order.
  std::istringstream in(read_file(session->log_file()));
  const std::string console = read_file(board["CONSOLE_LOG"]);
  std::vector<std::string> lines;
  std::string last_stamp;
  for (std::string line; std::getline(in, line);) {
    // A stamp such as "[12:34:56.789] " is 15 characters long with its space. The check guards the
    // two `substr` calls that split the line there.
    ASSERT_GE(line.size(), 15u) << line;
    const std::string stamp = line.substr(0, 15);
    // The stamps have a fixed width and leading zeros, so comparing them as text compares the
    // times.
    EXPECT_GE(stamp, last_stamp) << "stamps in order";
    last_stamp = stamp;
    lines.push_back(line.substr(15));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("— port back", 0), 0u) << lines[0];
  std::size_t first = 1;
  while (first < lines.size() && lines[first].empty()) ++first;
  // Blank lines after the marker are skipped, and this makes sure that a line is left to look at.
  ASSERT_LT(first, lines.size());
  EXPECT_EQ(lines[first].rfind("U-Boot SPL", 0), 0u) << "the first line of the new boot:\n" << read_file(session->log_file());
  // The countdown line rewrites its digits in place (backspaces), so it is the one line that
  // reads differently in the board's own record.
  for (std::size_t i = first; i < lines.size(); ++i)
    if (!lines[i].empty() && lines[i].find("autoboot") == std::string::npos) EXPECT_NE(console.find(lines[i]), std::string::npos) << "not printed by the board: " << lines[i];
}

TEST_F(ReattachTest, AnIdleWaitCostsNoCpuAndThePlugEndsIt) {
  testing::BoardSim board("serial", {"--fast-boot"}, "idle");
  BOARD_SIM_OR_SKIP(board);
  open("SERIAL", board["PORT"]);
  connect();
  ASSERT_TRUE(board.command("unplug"));
  ASSERT_TRUE(run_until([&] { return session->waiting(); }, 10s));
  auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system time together, in microseconds, for all threads of this process, so the
    // waiter's work is included.
    return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
  };
  const double before = cpu();
  std::this_thread::sleep_for(10s);  // the waiter alone: the test's own loop sleeps too
  const double used_ms = (cpu() - before) / 1000.0;
  std::printf("[ figure ] CPU time of a waiting serial page over 10 s: %.1f ms\n", used_ms);
  // 500 ms over 10 s is a twentieth of one processor, far below what a busy loop would use.
  EXPECT_LT(used_ms, 500.0) << "a waiting page must not poll busily";
  ASSERT_TRUE(board.command("plug"));
  ASSERT_TRUE(run_until([&] { return session->status() == SessionStatus::Connected; }, 20s));
}

// SSH: transports from the test, boot ids from a list.
class SshReconnectTest : public ReattachTest {
 protected:
  void open_ssh(std::vector<std::string> boot_ids) {
    open("SSH", "board", [this](const SessionConfig&, Cols, Rows) -> std::shared_ptr<SessionTransport> {
      ++attempts;
      // Tested before `fail_first`, so a refusal wins when both apply. Zero means no refusals;
      // with 2, the first connect succeeds and the first retry is refused.
      if (refuse_from && attempts >= refuse_from) return std::make_shared<FailingTransport>(refusal, refusal_kind);
      // Attempts up to and including this number fail in an ordinary way, which the session may
      // retry.
      if (attempts <= fail_first)
        return std::make_shared<FailingTransport>("Cannot connect to board:22: Connection refused");
      // Each success replaces `echo`, so tests inject into and hang up the connection that is
      // current.
      echo = std::make_shared<EchoTransport>("utf-8");
      return echo;
    });
    ReattachOptions options;
    // Pauses of milliseconds and a retry period of 2 s let the tests see several tries, and the
    // giving up, quickly.
    options.ssh_delays = {10ms, 20ms};
    options.ssh_give_up = 2s;
    session->set_reattach(options);
    // The counter is shared because copies of the reader must continue one sequence, and it starts
    // at zero for each session opened.
    auto n = std::make_shared<std::atomic<std::size_t>>(0);
    session->set_boot_id_reader([ids = std::move(boot_ids), n](SessionTransport&) {
      const std::size_t i = (*n)++;
      // Past the end of the list the board counts as having no boot id, so an empty list stands
      // for such a board throughout.
      return i < ids.size() ? ids[i] : std::string();
    });
  }
  struct FailingTransport final : SessionTransport {
    explicit FailingTransport(std::string why, ConnectFailure kind = ConnectFailure::other)
        : SessionTransport("utf-8"), why_(std::move(why)), kind_(kind) {}
    // Fails in `connect`, as a real transport does, with the kind and the words given separately,
    // so a test can make them disagree.
    void connect() override { throw ConnectError(kind_, why_); }
    void close() override {}
    void send(std::string_view) override {}
    void resize_pty(Cols, Rows) override {}
    bool is_alive() const noexcept override { return false; }
    std::string why_;
    ConnectFailure kind_;
  };
  std::shared_ptr<EchoTransport> echo;
  int attempts = 0, fail_first = 0, refuse_from = 0;
  std::string refusal;
  ConnectFailure refusal_kind = ConnectFailure::host_key_refused;
};

TEST_F(SshReconnectTest, ABlipAndARebootAreToldApartByTheBootId) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    ReattachReport::Kind kind;
    const char* marker;
  };
  const Case cases[] = {
      {"same boot", {"11111111-1111-1111-1111-111111111111", "11111111-1111-1111-1111-111111111111"},
       ReattachReport::Kind::link_back, "— reconnected \\d\\d:\\d\\d:\\d\\d \\(link was down \\d+ s\\) —"},
      {"new boot", {"11111111-1111-1111-1111-111111111111", "22222222-2222-2222-2222-222222222222"},
       ReattachReport::Kind::rebooted, "— board rebooted; back at \\d\\d:\\d\\d:\\d\\d \\(down \\d+ s\\) —"},
      {"no boot id on the board", {"", ""}, ReattachReport::Kind::link_back, "— reconnected "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    attempts = 0;
    fail_first = 0;
    // Clears the screen and moves the cursor home, so that markers from the previous case cannot
    // satisfy this one's searches.
    term.feed(U"\x1b[2J\x1b[H");
    open_ssh(c.ids);
    connect();
    fail_first = 3;  // refused twice while the board reboots, then back
    // Counting starts again because `connect` has already used one attempt. Tries 1 to 3 are
    // within `fail_first` and fail; try 4 gets a working transport.
    attempts = 0;
    echo->inject("old shell\r\n");
    ASSERT_TRUE(screen_has("old shell"));
    echo->hang_up();
    ASSERT_TRUE(run_until([&] { return session->waiting(); }));
    EXPECT_TRUE(std::regex_search(text(), std::regex("— connection lost \\d\\d:\\d\\d:\\d\\d —"))) << text();
    // Typed while there is no connection. The echo transport sends back what it receives, so "ls"
    // on the screen later shows that the new connection got it.
    session->send_key("ls\r");
    ASSERT_TRUE(run_until([&] { return !reports.empty(); }));
    EXPECT_EQ(attempts, 4) << "three failed tries, the fourth stands";
    EXPECT_EQ(reports[0].kind, c.kind);
    EXPECT_TRUE(std::regex_search(text(), std::regex(c.marker))) << text();
    ASSERT_TRUE(screen_has("ls")) << "keys typed while reconnecting reach the new shell";
    EXPECT_EQ(ended, 0);
    close_session();
  }
}

TEST_F(SshReconnectTest, AChangedHostKeyStopsAtOnceAndStopStops) {
  open_ssh({});
  connect();
  refusal = "The host key of board:22 (ssh-ed25519 SHA256:new) does not match the key stored in known_hosts.";
  // The connect above was attempt 1, so the very first retry, attempt 2, meets the refusal.
  refuse_from = 2;
  echo->hang_up();
  ASSERT_TRUE(run_until([&] { return !gave_up.empty(); }));
  EXPECT_EQ(refusals, 1) << "no retry after a refusal";
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(session->status(), SessionStatus::Closed);
  EXPECT_FALSE(session->waiting());

  // Stop while it waits between tries: no further attempt, no thread left.
  refuse_from = 0;
  gave_up.clear();
  const int threads_before = thread_count();
  connect();
  ReattachOptions slow = session->reattach_options();
  // The pause is long enough for Stop to fall within it. The thread must be gone within 10 s,
  // which is possible only if stopping wakes the waiter before its 30 s are over.
  slow.ssh_delays = {30s};
  session->set_reattach(slow);
  echo->hang_up();
  ASSERT_TRUE(run_until([&] { return session->waiting(); }));
  const int tries = attempts;
  session->disconnect();
  ASSERT_TRUE(run_until([&] { return thread_count() <= threads_before; }, 10s));
  // Compared with the count taken before Stop, so a try made while stopping would show.
  EXPECT_EQ(attempts, tries);
  EXPECT_TRUE(gave_up.empty());
}

TEST_F(SshReconnectTest, ARetryStopsOnTheKindOfTheFailureNotItsWords) {
  struct Case {
    const char* name;
    ConnectFailure kind;
    const char* message;
    bool stops;
  };
  // The last two rows use words that sound like a refusal with the kind `other`; they must be
  // retried, while the rows above them must stop.
  const Case cases[] = {
      {"host key", ConnectFailure::host_key_refused, "The server board:22 presented a ssh-rsa host key, but ...", true},
      {"changed host key", ConnectFailure::host_key_changed, "The board's key is another one now", true},
      {"login", ConnectFailure::login_refused, "Authentication as pi failed: wrong password?", true},
      {"a changed key in its words only", ConnectFailure::other, "Cannot connect: the route has changed", false},
      {"a refusal in its words only", ConnectFailure::other,
       "Cannot connect to board:22: Authentication agent host key went away", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gave_up.clear();
    gave_up_kinds.clear();
    refusals = 0;
    attempts = 0;
    refuse_from = 0;
    open_ssh({});
    connect();
    refusal = c.message;
    refusal_kind = c.kind;
    refuse_from = 2;
    echo->hang_up();
    // A case that goes on produces no event to wait for, so the test waits for attempt 4: the
    // first connect and three retries, with each retry failing.
    ASSERT_TRUE(run_until([&] { return c.stops ? !gave_up.empty() : attempts >= 4; }));
    EXPECT_EQ(refusals, c.stops ? 1 : 0);
    if (c.stops) {
      EXPECT_EQ(attempts, 2) << "no retry after a refusal";
      ASSERT_EQ(gave_up_kinds.size(), 1u);
      EXPECT_EQ(gave_up_kinds[0], c.kind) << "the page hears the kind that stopped it";
    } else {
      EXPECT_TRUE(session->waiting()) << "still retrying";
    }
    close_session();
  }
}

// The transport's word on how the connection ended decides: a shell that exited ends the page
// as before; a shell killed, a channel the server closed without a word and a lost link are
// followed.
TEST_F(SshReconnectTest, AShellThatExitedIsNotFollowedAndEverythingElseIs) {
  struct Case {
    const char* name;
    TransportEnd::Kind kind;
    bool followed;
  };
  const Case cases[] = {
      {"exit", TransportEnd::Kind::shell_exited, false},
      {"killed by a signal", TransportEnd::Kind::shell_killed, true},
      {"closed by the server", TransportEnd::Kind::closed_by_server, true},
      {"link lost", TransportEnd::Kind::link_lost, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ended = 0;
    reports.clear();
    term.feed(U"\x1b[2J\x1b[H");
    open_ssh({});
    connect();
    echo->inject("last words\r\n");
    TransportEnd end;
    end.kind = c.kind;
    // Only a shell that exited has a status. The 3 is checked below to show that it reaches
    // `last_end` unchanged.
    end.exit_status = c.kind == TransportEnd::Kind::shell_exited ? 3 : -1;
    echo->hang_up(end);
    // Waits for either outcome, so that a wrong one fails at the checks below and not by running
    // out of time.
    ASSERT_TRUE(run_until([&] { return ended == 1 || session->waiting(); }));
    EXPECT_TRUE(screen_has("last words")) << "the last output is shown either way";
    EXPECT_EQ(session->last_end().kind, c.kind);
    if (c.followed) {
      EXPECT_EQ(ended, 0);
      ASSERT_TRUE(run_until([&] { return !reports.empty(); })) << "reconnected";
    } else {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(session->last_end().exit_status, 3);
      EXPECT_EQ(session->status(), SessionStatus::Closed);
      // Ten times the first retry pause of 10 ms, so a reconnect started by mistake would have
      // happened by now.
      std::this_thread::sleep_for(100ms);
      queue->run();
      EXPECT_FALSE(session->waiting());
      EXPECT_FALSE(session->has_transport()) << "no reconnect";
      EXPECT_EQ(text().find("connection lost"), std::string::npos) << text();
    }
    close_session();
  }
}

// Real boards, real servers (OpenSSH on the debian kind, dropbear on busybox): a shell ended with
// `exit` ends the page with its status and is not reconnected; a reboot typed in the shell and a
// board that loses power are followed back. What reaches the page on a typed reboot is what each
// server sends while the board goes down: no exit-status for the shell, so the link counts as lost.
TEST_F(ReattachTest, OnRealBoardsExitEndsThePageAndRebootsAreFollowed) {
  for (const char* kind : {"debian", "busybox"}) {
    SCOPED_TRACE(kind);
    testing::BoardSim board("ssh", {"--kind", kind, "--reboot-seconds", "2"}, std::string("exit-") + kind);
    BOARD_SIM_OR_SKIP(board);
    open_on_board(board, 500ms);
    ended = 0;
    reports.clear();

    struct Step {
      const char* name;
      const char* typed;  // empty: the board loses power (board-sim reboot)
      bool followed;
    };
    const Step steps[] = {
        {"exit 5", "exit 5\r", false},
        {"reboot typed in the shell", std::string(kind) == "debian" ? "sudo reboot\r" : "reboot\r", true},
        {"power cut", "", true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // Needed after the exit step, which leaves the page closed; after a followed step the
      // session has already come back by itself.
      if (!session->is_connected()) connect();
      // Reports add up over the steps, so a new one is recognised by the count and not by the list
      // being non-empty.
      const std::size_t reports_before = reports.size();
      ended = 0;
      // The shell works out 42. The echo of the typed line shows the formula instead, so
      // "ready-42" is output of a command that ran.
      session->send_key("echo ready-$((6*7))\r");
      ASSERT_TRUE(screen_has("ready-42")) << text();
      if (*step.typed)
        session->send_key(step.typed);
      else
        ASSERT_TRUE(board.command("reboot", {"2"}));
      ASSERT_TRUE(run_until([&] { return ended > 0 || session->waiting(); }, 30s)) << text();
      const TransportEnd end = session->last_end();
      std::printf("[ figure ] %s, %s: reason %d status %d signal '%s'\n", kind, step.name, static_cast<int>(end.kind),
                  end.exit_status, end.signal.c_str());
      if (step.followed) {
        EXPECT_EQ(ended, 0);
        // The link must count as lost and not as a shell that ended, or the page would close
        // without trying again.
        EXPECT_FALSE(end.shell_ended());
        ASSERT_TRUE(run_until([&] { return reports.size() > reports_before; }, 60s)) << text();
        EXPECT_EQ(reports.back().kind, ReattachReport::Kind::rebooted) << text();
      } else {
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(end.kind, TransportEnd::Kind::shell_exited);
        EXPECT_EQ(end.exit_status, 5);
        EXPECT_EQ(session->status(), SessionStatus::Closed);
        std::this_thread::sleep_for(1s);  // longer than the first retry pause
        queue->run();
        EXPECT_FALSE(session->waiting());
        EXPECT_FALSE(session->has_transport()) << "no reconnect after exit";
      }
    }
    queue->detach();
    // The session has to go before this round's board is destroyed at the end of the loop body, or
    // it would see its server vanish and start to follow it.
    session.reset();
    queue->run();
    queue = std::make_shared<testing::PostQueue>();
  }
}

// The server killed outright (the board's power cut: every process of the board gets SIGKILL, so
// no exit status reaches the client) and started again later on the same port: the page waits
// through the refused tries, reconnects by itself and a command typed afterwards runs.
TEST_F(ReattachTest, AServerKilledAndStartedAgainOnItsPortIsReconnectedAndTakesCommands) {
  for (const char* kind : {"debian", "busybox"}) {
    SCOPED_TRACE(kind);
    testing::BoardSim board("ssh", {"--kind", kind}, std::string("killed-") + kind);
    BOARD_SIM_OR_SKIP(board);
    open_on_board(board, 300ms);
    ended = 0;
    reports.clear();
    gave_up.clear();
    connect();
    session->send_key("echo before-$((6*7))\r");
    ASSERT_TRUE(screen_has("before-42")) << text();

    ASSERT_TRUE(board.command("poweroff"));
    ASSERT_TRUE(run_until([&] { return ended > 0 || session->waiting(); }, 30s)) << text();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(session->last_end().kind, TransportEnd::Kind::link_lost);
    // The condition is never true, so this serves as a pause of 1.5 s that keeps the session
    // running; at 300 ms between tries that leaves room for about five.
    run_until([] { return false; }, 1500ms);  // a few tries meet a closed port
    EXPECT_TRUE(session->waiting());
    // The message is built only when the check fails, and then `gave_up` has an element, so the
    // index is valid.
    EXPECT_TRUE(gave_up.empty()) << gave_up[0];
    EXPECT_TRUE(reports.empty());

    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(board.command("poweron"));
    ASSERT_TRUE(run_until([&] { return !reports.empty(); }, 60s)) << text();
    std::printf("[ measured ] %s: reconnected %.1f s after the server was started again\n", kind,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    EXPECT_TRUE(session->is_connected());
    // The formula again separates the command's output from its echo, which proves that the new
    // shell takes input.
    session->send_key("echo after-$((6*7))\r");
    EXPECT_TRUE(screen_has("after-42")) << text();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(gave_up.empty()) << gave_up[0];
    queue->detach();
    session.reset();
    queue->run();
    queue = std::make_shared<testing::PostQueue>();
  }
}

TEST_F(SshReconnectTest, ItGivesUpAfterTheRetryPeriodAndAFirstConnectIsNeverRetried) {
  open_ssh({});
  fail_first = 1;
  // Done step by step because `connect` would assert a connection, and this first attempt has to
  // fail.
  ASSERT_TRUE(session->begin_connect(config, Cols{80}, Rows{24}));
  session->start_connect(Cols{80}, Rows{24});
  ASSERT_TRUE(run_until([&] { return session->status() == SessionStatus::ConnectFailed; }));
  std::this_thread::sleep_for(100ms);
  queue->run();
  EXPECT_EQ(attempts, 1) << "a failed first connect is not retried";
  EXPECT_FALSE(session->waiting());

  connect();  // the second attempt stands
  // Raised only after the connect above, which as attempt 2 lay beyond the old limit of 1.
  fail_first = 1000000;  // the board never comes back
  echo->hang_up();
  ASSERT_TRUE(run_until([&] { return !gave_up.empty(); }, 20s));
  EXPECT_EQ(refusals, 0);
  // The message on giving up includes the reason of a failed try, so the user learns why the board
  // could not be reached.
  EXPECT_NE(gave_up[0].find("Connection refused"), std::string::npos) << gave_up[0];
  // Two attempts were made before the link was lost, so more than three in all means at least two
  // retries.
  EXPECT_GT(attempts, 3);
  EXPECT_EQ(session->status(), SessionStatus::Closed);
}

TEST_F(SshReconnectTest, ReconnectOffHangsUpAsBefore) {
  open_ssh({});
  // Starts from the options `open_ssh` has set, so that only the SSH switch differs from the other
  // tests.
  ReattachOptions off = session->reattach_options();
  off.ssh = false;
  session->set_reattach(off);
  connect();
  echo->hang_up();
  // With reconnecting off, the loss is reported as the end of the session, once, and no wait
  // begins.
  ASSERT_TRUE(run_until([&] { return ended == 1; }));
  EXPECT_FALSE(session->waiting());
  EXPECT_EQ(session->status(), SessionStatus::Closed);
}

}  // namespace
}  // namespace korvanex
