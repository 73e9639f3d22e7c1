// The retry core that the terminal, SFTP-only and status-only pages share, without a window or a
// board: scripted tries, the GUI thread played by a PostQueue.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>

#include "app/config_ini.h"
#include "post_queue.h"
#include "app/ssh_reconnect.h"
#include "../support/threads.h"

namespace korvanex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One try: connect() succeeds, or throws the scripted failure.
struct Outcome {
  std::optional<ConnectFailure> failure;  // nullopt: connects
  std::string message = "no route to board";
};

// A transport in which only connect() follows the script. It counts as alive until close() is
// called, even before connecting, and drops whatever is sent.
class ScriptedTry final : public SessionTransport {
 public:
  explicit ScriptedTry(Outcome outcome) : SessionTransport("utf-8"), outcome_(std::move(outcome)) {}
  void connect() override {
    if (!outcome_.failure) return;
    // An ordinary failure is thrown as a plain runtime_error that carries no kind, while the
    // others go out as ConnectError. The retry code therefore has to treat an unknown exception as
    // ConnectFailure::other.
    if (*outcome_.failure == ConnectFailure::other) throw std::runtime_error(outcome_.message);
    throw ConnectError(*outcome_.failure, outcome_.message);
  }
  void close() override { closed = true; }
  void send(std::string_view) override {}
  void resize_pty(Cols, Rows) override {}
  bool is_alive() const noexcept override { return !closed; }
  // Atomic, so that close() and is_alive() may be called from different threads.
  std::atomic<bool> closed{false};

 private:
  Outcome outcome_;
};

// Drives one SshRetries and records what its events report. The callbacks made in start() capture
// this, so the object must stay where it is once started.
struct RetryRun {
  testing::PostQueue gui;
  std::deque<Outcome> script;
  int tries = 0;
  std::vector<std::chrono::milliseconds> announced;
  std::shared_ptr<SessionTransport> back;
  std::string boot_id;
  std::optional<std::pair<std::string, ConnectFailure>> gave_up;
  // Declared last, so it is destroyed first, while the queue and the fields its callbacks write to
  // still exist.
  std::unique_ptr<SshRetries> retries;

  void start(SshRetrySchedule schedule) {
    SshRetries::Events events;
    events.retry_in = [this](std::chrono::milliseconds pause) { announced.push_back(pause); };
    events.back = [this](std::shared_ptr<SessionTransport> t, const std::string& id) {
      back = std::move(t);
      boot_id = id;
    };
    events.gave_up = [this](const std::string& message, ConnectFailure failure) { gave_up = {message, failure}; };
    // Constructing the object is what starts the retries; there is no separate start call.
    retries = std::make_unique<SshRetries>(
        [this](std::function<void()> work, std::function<void()> orphan) {
          return gui.post(std::move(work), std::move(orphan));
        },
        std::move(schedule),
        [this]() -> std::shared_ptr<SessionTransport> {
          ++tries;
          // A script that has run out yields a default Outcome, which connects. A test without a
          // script therefore succeeds on its first try.
          Outcome next = script.empty() ? Outcome{} : script.front();
          if (!script.empty()) script.pop_front();
          return std::make_shared<ScriptedTry>(next);
        },
        [](SessionTransport&) { return std::string("boot-2"); }, std::move(events), "board");
  }
  // Plays the GUI thread until `done` or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The queue runs in slices of 20 ms so that the condition is looked at often. It is evaluated
    // once more on return, so an event that arrives in the last slice still counts.
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) gui.run(20ms);
    return done();
  }
};

// Pauses are short enough for a test, and the default limit of 10 s lies far beyond the 110 ms
// that four of them add up to.
SshRetrySchedule quick(std::chrono::milliseconds give_up = 10s) {
  SshRetrySchedule s;
  s.delays = {10ms, 20ms, 40ms};
  s.give_up = give_up;
  return s;
}

TEST(SshRetries, FailedTriesAreRepeatedOnTheScheduleUntilOneConnects) {
  RetryRun run;
  // Three ordinary failures, then an empty Outcome that connects, which makes four tries.
  run.script = {{ConnectFailure::other}, {ConnectFailure::other}, {ConnectFailure::other}, {}};
  run.start(quick());
  ASSERT_TRUE(run.run_until([&] { return run.back != nullptr; }));
  EXPECT_EQ(run.tries, 4);
  EXPECT_EQ(run.boot_id, "boot-2");
  EXPECT_FALSE(run.gave_up.has_value());
  EXPECT_FALSE(run.retries->running());
  // The pauses announced (each try's start is announced as a pause of 0) follow the schedule, and
  // its last pause repeats.
  std::vector<std::chrono::milliseconds> pauses;
  for (auto p : run.announced)
    if (p > 0ms) pauses.push_back(p);
  // Four tries give four pauses because the first try is preceded by one as well: 10, 20 and 40
  // ms, then 40 again once the list is used up.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 40ms, 40ms}));
}

TEST(SshRetries, ARefusalEndsTheRetriesAtOnceWithItsKind) {
  for (ConnectFailure kind :
       {ConnectFailure::host_key_changed, ConnectFailure::host_key_refused, ConnectFailure::login_refused}) {
    SCOPED_TRACE(int(kind));
    RetryRun run;
    // The ordinary failure must be retried and the refusal must not. The third entry would
    // connect, so a try made by mistake would show in both tries and back.
    run.script = {{ConnectFailure::other}, {kind, "refused by the board"}, {}};
    run.start(quick());
    ASSERT_TRUE(run.run_until([&] { return run.gave_up.has_value(); }));
    EXPECT_EQ(run.gave_up->first, "refused by the board");
    EXPECT_EQ(int(run.gave_up->second), int(kind));
    // The next pause on the schedule would be 40 ms, so 100 ms is long enough for a wrong third
    // try to appear.
    run.gui.run(100ms);
    EXPECT_EQ(run.tries, 2) << "no try after a refusal";
    EXPECT_EQ(run.back, nullptr);
  }
}

TEST(SshRetries, TheRetriesGiveUpWithTheLastMessageWhenTheTimeIsOut) {
  RetryRun run;
  // Enough failures that the script cannot run out within 300 ms; an empty script would connect
  // and spoil the test.
  for (int i = 0; i < 1000; ++i) run.script.push_back({ConnectFailure::other, "try " + std::to_string(i)});
  run.start(quick(300ms));
  ASSERT_TRUE(run.run_until([&] { return run.gave_up.has_value(); }));
  EXPECT_EQ(int(run.gave_up->second), int(ConnectFailure::other));
  // Messages count from 0 and tries from 1, so after 8 tries the last message is "try 7".
  EXPECT_EQ(run.gave_up->first, "try " + std::to_string(run.tries - 1));
  EXPECT_GE(run.tries, 2);
}

TEST(SshRetries, StopAndRetryNowAndAnEmptyTransportEndQuietly) {
  // Taken before any retries exist, so that the end of the test can tell whether all three blocks
  // gave their threads back.
  const int threads_before = testing::thread_count();
  {
    // Stop during a long pause: no event afterwards, and the thread ends.
    RetryRun run;
    SshRetrySchedule slow;
    // With a pause of 60 s no try can start by itself while the test runs.
    slow.delays = {60s};
    run.start(slow);
    run.gui.run(50ms);
    run.retries->stop();
    EXPECT_FALSE(run.retries->running());
    // Destroyed before the queue runs again, so work still queued must cope with the retries being
    // gone.
    run.retries.reset();
    run.gui.run(100ms);
    EXPECT_EQ(run.tries, 0);
    EXPECT_FALSE(run.gave_up.has_value());
  }
  {
    // Reconnect now skips the pause.
    RetryRun run;
    SshRetrySchedule slow;
    slow.delays = {60s};
    run.start(slow);
    run.gui.run(20ms);
    run.retries->retry_now();
    // The limit of 5 s is far below the 60 s pause, so a connection in time can only come from
    // retry_now().
    ASSERT_TRUE(run.run_until([&] { return run.back != nullptr; }, 5s));
    EXPECT_EQ(run.tries, 1);
  }
  {
    // The page's factory gives nothing (the page is going): the retries end without a word.
    RetryRun run;
    // Built by hand because the factory in RetryRun::start() hands out a transport on every call.
    // retry_in stays unset, and only the two events that could end the retries aloud are watched.
    SshRetries::Events events;
    bool heard = false;
    events.back = [&](std::shared_ptr<SessionTransport>, const std::string&) { heard = true; };
    events.gave_up = [&](const std::string&, ConnectFailure) { heard = true; };
    run.retries = std::make_unique<SshRetries>(
        [&run](std::function<void()> work, std::function<void()> orphan) {
          return run.gui.post(std::move(work), std::move(orphan));
        },
        quick(), [] { return std::shared_ptr<SessionTransport>(); }, [](SessionTransport&) { return std::string(); },
        events);
    ASSERT_TRUE(run.run_until([&] { return !run.retries->running(); }, 5s));
    run.gui.run(50ms);
    EXPECT_FALSE(heard);
  }
  // A thread may take a moment to disappear after its owner is gone, so the count is polled for up
  // to 5 s instead of being compared at once.
  const auto end = Clock::now() + 5s;
  while (testing::thread_count() != threads_before && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::thread_count(), threads_before);
}

TEST(SshRetries, TheSettingAndTheWordsOfAReturn) {
  struct Setting {
    const char* text;  // nullptr: no such key
    // Reconnecting is on unless the value, with blanks trimmed and case ignored, is off, no, false
    // or 0. A missing key and an unknown word both leave it on.
    bool on;
  } settings[] = {{nullptr, true}, {"on", true}, {"yes", true}, {"off", false}, {" Off ", false},
                  {"no", false},   {"false", false}, {"0", false}, {"anything", true}};
  for (const Setting& s : settings) {
    IniConfig config;
    if (s.text) config.set("ssh", "reconnect", s.text);
    EXPECT_EQ(ssh_reconnect_setting(config), s.on) << (s.text ? s.text : "(none)");
  }
  const auto at = std::chrono::system_clock::now();
  // Equal boot ids mean that only the link was lost, which gives "link was down"; two different
  // ids give the reboot wording with plain "down".
  SshReturn same = describe_ssh_return("boot-1", "boot-1", at, 9s, nullptr);
  EXPECT_FALSE(same.rebooted);
  EXPECT_NE(same.marker.find("reconnected"), std::string::npos) << same.marker;
  EXPECT_NE(same.marker.find("(link was down 9 s)"), std::string::npos) << same.marker;
  EXPECT_EQ(same.words.rfind("Reconnected ", 0), 0u) << same.words;
  SshReturn rebooted = describe_ssh_return("boot-1", "boot-2", at, 30s, nullptr);
  EXPECT_TRUE(rebooted.rebooted);
  EXPECT_NE(rebooted.marker.find("board rebooted; back at"), std::string::npos) << rebooted.marker;
  EXPECT_NE(rebooted.marker.find("(down 30 s)"), std::string::npos) << rebooted.marker;
  // A boot id that could not be read on either side is no proof of a reboot.
  EXPECT_FALSE(describe_ssh_return("", "boot-2", at, 1s, nullptr).rebooted);
  EXPECT_FALSE(describe_ssh_return("boot-1", "", at, 1s, nullptr).rebooted);
}

}  // namespace
}  // namespace korvanex
