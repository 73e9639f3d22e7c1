// A serial page keeps every byte the board sends, in order, at a real console's speed and at the
// pseudo-terminal's full speed: the board simulator's boot log at 115200 baud and its `flood`
// command (numbered lines), compared with the simulator's own record of what it sent
// (CONSOLE_LOG). The session runs without a window; the work it posts to the GUI thread is run by
// the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/terminal_session.h"
#include "terminal/screen_text.h"
#include "transport/ssh_session.h"
#include "post_queue.h"
#include "../support/board_sim.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// What the log should hold for a line of the board's plain output: the line without CR and BS.
std::string as_logged(const std::string& raw) {
  std::string out;
  for (char c : raw)
    if (c != '\r' && c != '\b') out += c;
  return out;
}

// What the screen should show for such a line: CR goes back to the start, BS one column (only
// ASCII lines use it here), trailing blanks are not shown.
std::string as_shown(const std::string& raw) {
  std::string out;
  std::size_t x = 0;
  for (char c : raw) {
    if (c == '\r') {
      x = 0;
    } else if (c == '\b') {
      if (x > 0) --x;
    } else {
      if (x < out.size())
        out[x] = c;
      else
        out += c;
      ++x;
    }
  }
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// The log's lines without their "[hh:mm:ss.mmm] " stamps; fails the test on an unstamped line or
// on stamps that go backwards.
std::vector<std::string> unstamped(const std::string& log) {
  std::vector<std::string> lines;
  std::string last;
  for (const std::string& line : split_lines(log)) {
    const bool stamped = line.size() >= 15 && line[0] == '[' && line[3] == ':' && line[6] == ':' &&
                         line[9] == '.' && line[13] == ']' && line[14] == ' ';
    EXPECT_TRUE(stamped) << line;
    if (!stamped) continue;
    EXPECT_GE(line.substr(0, 14), last) << "stamps in order";
    last = line.substr(0, 14);
    lines.push_back(line.substr(15));
  }
  return lines;
}

class SerialOutputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    queue->detach();
    session.reset();
    queue->run();
    fs::remove_all(data_dir);
  }
  // Opens a serial page on `port` with logging (timestamps on) from the first byte.
  void open_and_connect(const std::string& port) {
    config.session_type = "SERIAL";
    config.host = port;
    config.port = 115200;
    session = std::make_unique<TerminalSession>(
        term, config, [q = queue](std::function<void()> w, std::function<void()> o) { return q->post(w, o); },
        [](const SessionConfig& c, Cols cols, Rows rows) -> std::shared_ptr<SessionTransport> {
          return make_transport_for_kind(c, cols, rows, [] { return SshOptions{}; });
        });
    session->events.pump_later = [this] { queue->post([this] { session->pump(); }, {}); };
    ASSERT_EQ(session->set_logging(true, true, data_dir), "");
    ASSERT_TRUE(session->begin_connect(config, Cols{term.cols()}, Rows{term.rows()}));
    session->start_connect(Cols{term.cols()}, Rows{term.rows()});
    ASSERT_TRUE(run_until([&] { return session->is_connected(); }, 20s));
    ASSERT_FALSE(session->log_file().empty());
  }
  // Runs the page's work; looks at `done` every 100 ms (it may read files or the whole buffer).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto next_look = Clock::now();
    for (;;) {
      if (Clock::now() >= next_look) {
        if (done()) return true;
        next_look = Clock::now() + 100ms;
      }
      if (Clock::now() >= deadline) return false;
      queue->run(5ms);
      session->tick();
    }
  }
  std::vector<std::string> buffer_lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < term.total_lines(); ++i) lines.push_back(line_text(term.get_line(i)));
    return lines;
  }
  std::string log_text() const { return read_file(session->log_file()); }

  std::shared_ptr<testing::PostQueue> queue = std::make_shared<testing::PostQueue>();
  SessionConfig config;
  TerminalBuffer term{200, 30, 8000};  // wide enough for the kernel's longest boot line
  std::unique_ptr<TerminalSession> session;
  fs::path data_dir = fs::temp_directory_path() / ("korvanex-serial-out-" + std::to_string(::getpid()));
};

TEST_F(SerialOutputTest, TheBootLogAt115200IsLoggedAndShownLineForLine) {
  testing::BoardSim board("serial", {"--boot-on-open", "--fast-boot", "--autoboot-delay", "1", "--baud-limit",
                                     "115200"}, "bootlog");
  BOARD_SIM_OR_SKIP(board);
  const std::string prompt = board["LOGIN_PROMPT"];
  ASSERT_FALSE(prompt.empty());
  const auto start = Clock::now();
  open_and_connect(board["PORT"]);
  ASSERT_TRUE(run_until([&] {
    const std::string log = log_text();
    return log.size() >= prompt.size() && log.compare(log.size() - prompt.size(), prompt.size(), prompt) == 0;
  }, 120s)) << log_text();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::string console = read_file(board["CONSOLE_LOG"]);
  ASSERT_EQ(console.find('\x1b'), std::string::npos) << "the boot log is plain text";
  const std::vector<std::string> printed = split_lines(console);
  std::vector<std::string> logged_expected, shown_expected;
  for (const std::string& raw : printed) {
    logged_expected.push_back(as_logged(raw));
    shown_expected.push_back(as_shown(raw));
  }
  ASSERT_GT(printed.size(), static_cast<std::size_t>(term.rows())) << "longer than a screen";

  // The log: exactly the board's lines, in order.
  const std::vector<std::string> logged = unstamped(log_text());
  EXPECT_EQ(logged, logged_expected);

  // The buffer: the scrollback and the screen hold the same lines, then blank rows.
  const std::vector<std::string> shown = buffer_lines();
  ASSERT_GE(shown.size(), shown_expected.size());
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(shown_expected.size())),
            shown_expected);
  for (std::size_t i = shown_expected.size(); i < shown.size(); ++i) EXPECT_EQ(shown[i], "") << "row " << i;

  std::printf("[ measured ] boot log at 115200 baud: %zu bytes, %zu lines in %.2f s (%.1f KB/s)\n", console.size(),
              printed.size(), seconds, console.size() / seconds / 1000.0);
}

TEST_F(SerialOutputTest, AFloodAtFullSpeedArrivesWhole) {
  testing::BoardSim board("serial", {"--boot-on-open", "--fast-boot", "--autoboot-delay", "1", "--flood"}, "flood");
  BOARD_SIM_OR_SKIP(board);
  open_and_connect(board["PORT"]);
  auto screen_has = [&](const std::string& s, std::chrono::milliseconds limit) {
    // Rows are shown without their trailing blanks, and so are the prompts.
    const std::string shown = s.substr(0, s.find_last_not_of(' ') + 1);
    return run_until([&] { return screen_text(term).find(shown) != std::string::npos; }, limit);
  };
  ASSERT_TRUE(screen_has(board["LOGIN_PROMPT"], 120s)) << screen_text(term);
  session->send_key(board["USER"] + "\r");
  ASSERT_TRUE(screen_has(board["SHELL_PROMPT"], 30s)) << screen_text(term);

  constexpr int kSeconds = 3;
  const std::string done_line = "flood: done after " + std::to_string(kSeconds) + " seconds";
  const auto start = Clock::now();
  session->send_key("flood -t " + std::to_string(kSeconds) + "\r");
  ASSERT_TRUE(screen_has(done_line, 120s)) << screen_text(term);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::regex numbered("flood (\\d{8}) ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  // From the first flood line to the summary, in the simulator's record and in the log.
  auto flood_section = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> section;
    bool in = false;
    for (const std::string& line : lines) {
      in = in || line.rfind("flood 00000001 ", 0) == 0;
      if (!in) continue;
      section.push_back(line);
      if (line.find(done_line) != std::string::npos) break;
    }
    return section;
  };
  std::vector<std::string> sent;
  for (const std::string& raw : flood_section(split_lines(read_file(board["CONSOLE_LOG"]))))
    sent.push_back(as_logged(raw));
  const std::vector<std::string> logged = flood_section(unstamped(log_text()));
  // The simulator's record stops after a few MiB: what it holds must be the log's beginning, and
  // the whole of it when it reaches the summary.
  ASSERT_GE(sent.size(), 2u);
  ASSERT_GE(logged.size(), sent.size()) << "lines lost";
  if (sent.back().find(done_line) != std::string::npos)
    EXPECT_EQ(logged.size(), sent.size()) << "lines added";
  else  // the record ends inside a line, maybe with a note of its own after it
    while (!sent.empty() && !std::regex_match(sent.back(), numbered)) sent.pop_back();
  std::size_t first_difference = 0;
  while (first_difference < sent.size() && logged[first_difference] == sent[first_difference]) ++first_difference;
  EXPECT_EQ(first_difference, sent.size()) << "line " << first_difference << " differs:\n  sent:   "
                                           << sent[first_difference] << "\n  logged: " << logged[first_difference];

  // The numbering itself: every line from 1 on, each with the whole pattern, up to the summary;
  // the line the timeout cut may stand short.
  std::size_t bytes = 0, lines = 0;
  for (std::size_t i = 0; i + 1 < logged.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(logged[i], m, numbered)) {
      EXPECT_EQ(i + 2, logged.size()) << "only the line before the summary may be cut: " << logged[i];
      break;
    }
    ASSERT_EQ(std::stoul(m[1]), i + 1) << "numbering gap";
    bytes += logged[i].size() + 2;  // CR LF on the wire
    ++lines;
  }
  EXPECT_NE(logged.back().find(done_line), std::string::npos);

  // The screen ends with the last flood lines, the summary and the prompt.
  const std::vector<std::string> shown = buffer_lines();
  const auto summary = std::find_if(shown.rbegin(), shown.rend(),
                                    [&](const std::string& l) { return l.find(done_line) != std::string::npos; });
  ASSERT_NE(summary, shown.rend());
  if (lines > 2) {
    char last_full[16];
    std::snprintf(last_full, sizeof last_full, "flood %08zu", lines);
    const auto it = std::find_if(summary, shown.rend(),
                                 [&](const std::string& l) { return l.rfind(last_full, 0) == 0; });
    EXPECT_NE(it, shown.rend()) << "the last whole flood line is shown";
  }
  EXPECT_LT(seconds, 120.0);
  std::printf("[ measured ] flood at full speed: %zu bytes, %zu lines in %.2f s (%.2f MB/s), every line in order\n",
              bytes, lines, seconds, bytes / seconds / 1e6);
}

}  // namespace
}  // namespace korvanex
