// The terminal session's logic without a window: keys before the connection, the serial Enter
// rule, closing while a connect runs, the far end hanging up, a flood fed within the pump's
// time budget and not pumped twice in a row by the liveness tick, and the arrival times kept for the lines fed. Work the session posts to the GUI thread is queued here and run by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/session_log.h"
#include "app/terminal_session.h"
#include "terminal/screen_text.h"
#include "transport/echo_transport.h"
#include "../transport/core/gate_transport.h"
#include "post_queue.h"
#include "../support/threads.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using test::GateTransport;

using korvanex::testing::thread_count;

using testing::PostQueue;

class TerminalSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    queue->detach();
    session.reset();
    queue->run();  // late completions close their transports
  }

  // A session of `kind` whose transports come from `make` (an echo transport by default).
  void open(const std::string& kind, const std::string& startup = "",
            SessionTransportFactory make = {}, TerminalBuffer* buffer = nullptr) {
    config.session_type = kind;
    config.host = "h";
    config.startup_command = startup;
    if (!make) {
      make = [this](const SessionConfig&, Cols, Rows) {
        echo = std::make_shared<EchoTransport>("utf-8");
        return echo;
      };
    }
    session = std::make_unique<TerminalSession>(
        buffer ? *buffer : term, config, [q = queue](std::function<void()> w, std::function<void()> o) { return q->post(w, o); },
        std::move(make));
    session->events.pump_later = [this] { queue->post([this] { session->pump(); }, {}); };
    session->events.connect_failed = [this](const std::string& message, ConnectFailure) { failures.push_back(message); };
    session->events.ended = [this] { ++ended; };
  }
  void connect() {
    ASSERT_TRUE(session->begin_connect(config, Cols{80}, Rows{24}));
    session->start_connect(Cols{80}, Rows{24});
  }
  // Runs posted work and the page's liveness tick until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      queue->run(5ms);
      if (session) session->tick();
    }
    return true;
  }
  bool screen_has(const std::string& text) {
    return run_until([&] { return screen_text(term).find(text) != std::string::npos; });
  }

  std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>();
  SessionConfig config;
  TerminalBuffer term{80, 24, 8000};
  TerminalBuffer short_term{20, 4, 6};  // a scrollback of six lines
  std::unique_ptr<TerminalSession> session;
  std::shared_ptr<EchoTransport> echo;
  std::vector<std::string> failures;
  int ended = 0;
};

TEST_F(TerminalSessionTest, KeysTypedBeforeTheConnectionGoFirstThenTheStartupCommand) {
  open("LOCAL", "  run-me  ");
  for (int i = 0; i < 65; ++i) session->send_key(std::string(1, static_cast<char>('A' + i % 26)));
  EXPECT_EQ(session->pending_key_count(), 64u) << "the oldest of 65 queued keys is dropped";
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  EXPECT_EQ(session->status(), SessionStatus::Connected);
  std::string expected;
  for (int i = 1; i < 65; ++i) expected += static_cast<char>('A' + i % 26);
  ASSERT_TRUE(screen_has("run-me"));
  std::string text = screen_text(term);
  EXPECT_NE(text.find(expected.substr(0, 40)), std::string::npos) << text;
  EXPECT_LT(text.find(expected.substr(0, 40)), text.find("run-me"));
  EXPECT_EQ(session->pending_key_count(), 0u);
}

TEST_F(TerminalSessionTest, SerialEnterBecomesCrLfButPastesPassUnchanged) {
  open("SERIAL");
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  session->send_key("x");
  session->send_key("\r");
  session->send_key("y\rz");
  ASSERT_TRUE(screen_has("z"));
  // "x" CR LF, then "y" CR (back to column 0) and "z" over the "y".
  std::string text = screen_text(term);
  EXPECT_EQ(text.substr(0, 2), "x\n") << text;
  EXPECT_EQ(text.substr(2, 1), "z") << text;
}

// Typed and pasted text leave in the page's encoding: a character it lacks as "?", and an
// encoding the codec does not know as UTF-8. The echo decodes in the encoding the far end uses,
// so the screen shows what the far end received.
TEST_F(TerminalSessionTest, TypedTextLeavesInThePageEncoding) {
  struct Case {
    const char* encoding;  // the page's
    const char* far_end;   // the echo's
    std::u32string typed;
    const char* shown;
  } cases[] = {
      {"gbk", "gbk", U"\u4e2d\u20ac\U0001F600", "\u4e2d\u20ac?"},
      {"utf-8", "utf-8", U"\u4e2d\u20ac\U0001F600", "\u4e2d\u20ac\U0001F600"},
      {"no-such-encoding", "utf-8", U"\u4e2d\u00e9", "\u4e2d\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    config.encoding = c.encoding;
    const std::string far_end = c.far_end;
    open("LOCAL", "", [this, far_end](const SessionConfig&, Cols, Rows) {
      echo = std::make_shared<EchoTransport>(far_end);
      return echo;
    });
    connect();
    ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
    session->send_text(c.typed);
    session->send_text(U"!");
    ASSERT_TRUE(screen_has("!"));
    EXPECT_EQ(screen_text(term).substr(0, std::string(c.shown).size() + 1), std::string(c.shown) + "!");
    queue->detach();
    session.reset();
    queue = std::make_shared<PostQueue>();
    term.feed(U"\x1b[2J\x1b[H");
  }
}

// A paste is framed when the program asked for bracketed paste, without the ESCs that could end
// the frame early; otherwise it goes as it is.
TEST_F(TerminalSessionTest, PastesAreFramedOnlyWhenTheProgramAskedForIt) {
  open("LOCAL");
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  session->send_paste(U"ls\x1b[201~ x\r\n");
  ASSERT_TRUE(screen_has("ls x"));  // the ESC sequence went through and was obeyed
  echo->inject("\x1b[?2004h");
  ASSERT_TRUE(run_until([&] { return term.modes().bracketed_paste; }));
  session->send_paste(U"ls\x1b[201~ y");
  ASSERT_TRUE(screen_has("ls[201~ y")) << screen_text(term);
}

TEST_F(TerminalSessionTest, FarEndHangingUpShowsItsLastOutputAndClosesTheSession) {
  open("SERIAL");
  ReattachOptions no_wait;  // a page that does not wait for its port hangs up
  no_wait.serial = false;
  session->set_reattach(no_wait);
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  echo->inject("last words\r\n");
  echo->hang_up();
  ASSERT_TRUE(run_until([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(session->status(), SessionStatus::Closed);
  EXPECT_NE(screen_text(term).find("last words"), std::string::npos) << "output before the hang-up is shown";
  EXPECT_FALSE(session->is_connected());
  EXPECT_FALSE(session->has_transport());
}

TEST_F(TerminalSessionTest, ClosingWhileItConnectsClosesTheLateTransport) {
  std::shared_ptr<GateTransport> gate;
  int threads_before = thread_count();
  open("SSH", "", [&](const SessionConfig&, Cols, Rows) {
    gate = std::make_shared<GateTransport>();
    return gate;
  });
  connect();
  session->close();
  queue->detach();
  EXPECT_TRUE(gate->closed) << "closing aborts the connect in progress";
  ASSERT_TRUE(run_until([&] { return thread_count() <= threads_before; })) << "the connect worker ended";
  EXPECT_TRUE(failures.empty());
}

TEST_F(TerminalSessionTest, AFloodArrivesWholeAndInOrderWithinThePumpBudget) {
  open("LOCAL");
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  const int lines = 20000;
  std::thread writer([&] {
    std::string block;
    for (int i = 0; i < lines; ++i) block += "line " + std::to_string(i) + " \x1b[32mgreen\x1b[0m text\r\n";
    for (size_t at = 0; at < block.size(); at += 8192) echo->inject(block.substr(at, 8192));
    echo->inject("END-OF-FLOOD");
  });
  // Keys typed during the flood go out at once: their echo is in the stream before the end.
  bool key_sent = false;
  auto longest_turn = 0ms;
  ASSERT_TRUE(run_until(
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        queue->run();
        longest_turn = std::max(longest_turn, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - t0));
        if (!key_sent && term.scrollback_size() > 100) {
          session->send_key("\x03");
          key_sent = true;
        }
        return screen_text(term).find("END-OF-FLOOD") != std::string::npos;
      },
      60000ms));
  writer.join();
  EXPECT_TRUE(key_sent);
  // Nothing lost: the scrollback and screen hold consecutive line numbers up to the last.
  int total = term.total_lines();
  int last_seen = -1, expected_next = -1;
  for (int i = 0; i < total; ++i) {
    std::string row;
    for (const Cell& c : term.get_line(i)) row += static_cast<char>(c.ch() < 128 ? c.ch() : '?');
    if (row.rfind("line ", 0) != 0) continue;
    int n = std::stoi(row.substr(5));
    if (expected_next >= 0) {
      EXPECT_EQ(n, expected_next) << "at view line " << i;
    }
    expected_next = n + 1;
    last_seen = n;
  }
  EXPECT_EQ(last_seen, lines - 1);
  EXPECT_LT(longest_turn.count(), 200) << "one turn of the event loop must not hold the window";
}

TEST_F(TerminalSessionTest, TheTickLeavesAFloodToTheTurnThePageHasComing) {
  // The page runs the pump when it asked for a turn; the liveness tick, which fires in the same
  // pass of the event loop now and then, must not run a second whole turn right after it. A
  // turn that never comes is taken by the tick once it is overdue.
  open("LOCAL");
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  int turns_asked = 0;
  session->events.pump_later = [&] { ++turns_asked; };  // asked, and not run: the page's timer
  std::string flood;
  for (int i = 0; flood.size() < (32u << 20); ++i) flood += "flood line " + std::to_string(i) + "\r\n";
  echo->inject(flood);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!echo->has_pending() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Pumped until a budget ends with output left (the reader may not have filled its queue yet),
  // which waits for the turn asked for.
  auto asked_after = std::chrono::steady_clock::now();  // the turn was asked after this
  for (int k = 0; k < 1000 && turns_asked == 0; ++k) {
    asked_after = std::chrono::steady_clock::now();
    session->pump();
  }
  ASSERT_EQ(turns_asked, 1);
  const std::string after_turn = screen_text(term);
  session->tick();
  // (A test thread held up for longer than kLostTurn here lets the tick take the turn as lost.)
  if (std::chrono::steady_clock::now() - asked_after < TerminalSession::kLostTurn)
    EXPECT_EQ(screen_text(term), after_turn) << "the tick ran a turn the page has coming";
  std::this_thread::sleep_for(TerminalSession::kLostTurn + 20ms);
  session->tick();
  EXPECT_NE(screen_text(term), after_turn) << "a lost turn is not taken by the tick";
  EXPECT_EQ(turns_asked, 2);
}

TEST_F(TerminalSessionTest, LinesKeepTheTimeTheirFirstCharacterArrived) {
  open("SERIAL");
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  auto now = t0;
  session->set_line_times(true, [&] { return now; });
  connect();
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  // Piece i arrives at second i; the cursor shows it was fed before the next one comes.
  struct Piece {
    std::string text;
    int cx, cy;
  } const pieces[] = {
      {"U-Boot 2024.01\r\n", 0, 1},          // line 0 at +0 s
      {"Loading kernel", 14, 1},               // line 1 begins at +1 s ...
      {" ... done\r\n", 0, 2},               // ... and ends at +2 s: it keeps +1 s
      {"\r\n", 0, 3},                        // line 2: nothing but a line end, no time
      {"progress 10%\rprogress 99%", 12, 3},  // line 3 at +4 s: a carriage return stays on the line
      {"\r\nlogin: ", 7, 4},                 // line 4 at +5 s
  };
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    now = t0 + std::chrono::seconds(i);
    echo->inject(pieces[i].text);
    ASSERT_TRUE(run_until([&] { return term.cx() == pieces[i].cx && term.cy() == pieces[i].cy; })) << i;
  }
  struct Expect {
    long long line;
    std::optional<int> second;
  } const expected[] = {{0, 0}, {1, 1}, {2, std::nullopt}, {3, 4}, {4, 5}, {5, std::nullopt}, {-1, std::nullopt}};
  for (const Expect& e : expected) {
    const auto got = session->line_time(e.line);
    if (!e.second) {
      EXPECT_FALSE(got.has_value()) << "line " << e.line;
    } else {
      ASSERT_TRUE(got.has_value()) << "line " << e.line;
      EXPECT_EQ(*got, t0 + std::chrono::seconds(*e.second)) << "line " << e.line;
    }
  }
  session->set_line_times(false);
  EXPECT_EQ(session->line_times_kept(), 0u);
  echo->inject("after\r\n");
  ASSERT_TRUE(screen_has("after"));
  EXPECT_EQ(session->line_times_kept(), 0u) << "nothing is kept while it is off";
}

TEST_F(TerminalSessionTest, LineTimesFollowLinesIntoTheScrollbackAndStayBounded) {
  open("SERIAL", "", {}, &short_term);
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  auto now = t0;
  session->set_line_times(true, [&] { return now; });
  ASSERT_TRUE(session->begin_connect(config, Cols{20}, Rows{4}));
  session->start_connect(Cols{20}, Rows{4});
  ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
  // Line k arrives at second k; 40 lines pass through a screen of 4 and a scrollback of 6.
  auto feed_line = [&](int k) {
    now = t0 + std::chrono::seconds(k);
    echo->inject("line " + std::to_string(k) + "\r\n");
    return run_until([&] { return short_term.scrolled_lines() + short_term.cy() == static_cast<std::uint64_t>(k + 1); });
  };
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(feed_line(k));
  // Lines 0 and 1 are in the scrollback now, with their times.
  ASSERT_EQ(short_term.scrollback_size(), 2);
  EXPECT_EQ(line_text(short_term.get_line(0)), "line 0");
  EXPECT_EQ(session->line_time(0), t0);
  EXPECT_EQ(session->line_time(1), t0 + std::chrono::seconds(1));
  for (int k = 5; k < 40; ++k) ASSERT_TRUE(feed_line(k));
  EXPECT_LE(session->line_times_kept(), 10u) << "no more times than the scrollback and the screen hold";
  EXPECT_FALSE(session->line_time(0).has_value()) << "a line gone from the scrollback has no time";
  // Every line still in the scrollback or on the screen has the time its own text says.
  const long long first = static_cast<long long>(short_term.scrolled_lines()) - short_term.scrollback_size();
  for (int i = 0; i < short_term.total_lines(); ++i) {
    const std::string text = line_text(short_term.get_line(i));
    if (text.empty()) continue;
    const int k = std::stoi(text.substr(5));
    EXPECT_EQ(session->line_time(first + i), t0 + std::chrono::seconds(k)) << text;
  }
}

TEST(ClockTimeText, LocalTimeOfDayWithMilliseconds) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 9;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(clock_time_text(at + std::chrono::milliseconds(42)), "09:03:07.042");
  EXPECT_EQ(clock_time_text(at + std::chrono::microseconds(999'999)), "09:03:07.999");
}

}  // namespace
}  // namespace korvanex
