// The window stays responsive while a page's far end reads nothing or floods it: the longest
// time the event loop goes without running a 2 ms timer, measured on real SSH (private sshd),
// serial (socat pair) and local-shell pages. Each figure is printed as "[ measured ]".
//
// Where a long stall comes from: for every gap the meter also notes how much CPU the GUI thread
// used in it and how often it was switched out. A gap the thread spent running is its own work
// (feeding, painting); a gap with voluntary switches is a wait (a lock, a blocking call); one
// with only involuntary switches is the machine being busy.
//
// The 20 MB flood is a measurement, not a check, and takes a while: run it with
//   test_gui --gtest_also_run_disabled_tests --gtest_filter='InputStall*Flood*'
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include "../transport/local/socat_pair.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui_test_util.h"
#include "private_sshd.h"
#include "stall_meter.h"
#include "terminal/screen_text.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;
using testing::Clock;
using testing::Ms;
using testing::StallMeter;

// The stall meter, also keeping the GUI thread's longest turn: the most CPU time it used between
// two runs of the timer, whatever the gap's length (the longest stall may be a pre-emption
// while the longest turn is a shorter gap of the window's own work).
class TurnMeter : public StallMeter {
 public:
  void start() {
    last_cpu_ = testing::thread_cpu_ms();
    StallMeter::start();
  }
  void Notify() override {
    const double cpu = testing::thread_cpu_ms();
    longest_turn_ms = std::max(longest_turn_ms, cpu - last_cpu_);
    last_cpu_ = cpu;
    sample();
  }
  std::string report() const {
    char turn[64];
    std::snprintf(turn, sizeof turn, "; longest GUI turn %.1f ms", longest_turn_ms);
    return StallMeter::report() + turn;
  }
  double longest_turn_ms = 0;

 private:
  double last_cpu_ = 0;
};

// Runs a real event loop (as the application's main loop does, with no polling of ours in
// between) until `done` or the time is up. `done` is looked at every 5 ms.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  wxGUIEventLoop loop;
  wxTimer check;
  check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done() || Clock::now() >= end) loop.Exit();
  });
  check.Start(5);
  loop.Run();
  check.Stop();
  return done();
}

class InputStallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_dir = testing::private_sshd_dir("stall");
    env = testing::start_private_sshd(server_dir);
  }
  static void TearDownTestSuite() { testing::stop_private_sshd(server_dir); }

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvanex-stall-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(1280, 800);
    frame->Show();
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      messages.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    pump();
  }
  void TearDown() override {
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  SessionTab* open(SessionConfig c) {
    c.title = "";
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    EXPECT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 20000))
        << (messages.empty() ? "" : messages[0]);
    return page->is_connected() ? page : nullptr;
  }
  SessionTab* open_ssh() {
    if (env.empty()) return nullptr;
    SessionConfig c;
    c.session_type = "SSH";
    c.host = "127.0.0.1";
    c.port = std::stoi(env["PORT"]);
    c.username = env["USER"];
    c.key_path = env["KEY_ED25519"];
    return open(c);
  }
  SessionTab* open_local() {
    SessionConfig c;
    c.session_type = "LOCAL";
    c.host = "/bin/sh";
    return open(c);
  }
  bool screen_has(SessionTab* page, const std::string& text, int timeout_ms = 20000) {
    return pump_until([&] { return screen_text(page->term).find(text) != std::string::npos; }, timeout_ms);
  }

  static inline std::filesystem::path server_dir;
  static inline std::map<std::string, std::string> env;
  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> messages;
};

// Printable lines without line ends: a shell that reads nothing gets nothing it could act on.
std::string paste_of(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "paste " + std::to_string(i) + " the quick brown fox ";
  out.resize(size);
  return out;
}

// Generous for a loaded machine under Xvfb; the goal is under 50 ms and the figures are printed.
constexpr double kStallLimitMs = 500;

TEST_F(InputStallTest, APasteToAFarEndThatReadsNothingLeavesTheWindowResponsive) {
  korvanex::testing::SocatPair pair;
  struct Row {
    const char* name;
    std::function<SessionTab*()> open;
  };
  const std::vector<Row> rows = {
      {"ssh", [&] {
         SessionTab* page = open_ssh();
         if (!page) return page;
         // The shell gives way to a program that never reads its input.
         page->_send_key("stty -echo; echo SLE''EPING; exec sleep 600\r");
         return screen_has(page, "SLEEPING") ? page : nullptr;
       }},
      {"serial", [&]() -> SessionTab* {
         if (!pair.ready()) return nullptr;
         SessionConfig c;
         c.session_type = "SERIAL";
         c.host = pair.port_a();
         c.port = 115200;
         return open(c);  // nobody opens the board's side
       }},
      {"local", [&] {
         SessionTab* page = open_local();
         if (!page) return page;
         page->_send_key("stty -echo; echo SLE''EPING; exec sleep 600\r");
         return screen_has(page, "SLEEPING") ? page : nullptr;
       }},
  };
  const std::string paste = paste_of(256u << 10);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionTab* page = row.open();
    if (!page) {
      ADD_FAILURE() << "the page could not be set up";
      continue;
    }
    pump();
    StallMeter meter;
    meter.start();
    const auto t0 = Clock::now();
    page->_send_key(paste);
    const double send_ms = Ms(Clock::now() - t0).count();
    meter.sample();  // the paste itself counts
    run_loop_until([] { return false; }, std::chrono::milliseconds(1000));
    meter.Stop();
    std::printf("[ measured ] %s page, 256 KiB paste to a far end that reads nothing: send %.1f ms, %s\n", row.name,
                send_ms, meter.report().c_str());
    EXPECT_LT(meter.worst_ms, kStallLimitMs) << meter.report();
    EXPECT_TRUE(page->is_connected());
    frame->_remove_tab(frame->notebook->FindPage(page));
    pump();
  }
}

// A 20 MB `cat` on an SSH page and on a local page, one after the other in the same run.
TEST_F(InputStallTest, DISABLED_FloodOfTwentyMegabytesOnSshAndLocalPages) {
  const auto file = dir / "flood.txt";
  int last_line = 0;
  {
    std::ofstream out(file);
    std::size_t size = 0;
    for (int i = 0; size < 20'000'000; last_line = i++) {
      std::string line = i % 3 == 0 ? "\x1b[1;32m" + std::to_string(i) + "\x1b[0m \x1b[34mdrwxr-xr-x\x1b[0m root root 4096 file\n"
                                     : std::to_string(i) + " the quick brown fox jumps over the lazy dog, plain text line\n";
      out << line;
      size += line.size();
    }
  }
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  for (const char* kind : {"ssh", "local", "ssh", "local"}) {
    SessionTab* page = std::string(kind) == "ssh" ? open_ssh() : open_local();
    if (!page) {
      ADD_FAILURE() << kind << " page could not be set up";
      continue;
    }
    run_loop_until([] { return false; }, std::chrono::milliseconds(500));  // the prompt
    const std::string marker = "FLOOD-DONE-" + std::to_string(::getpid());
    TurnMeter meter;
    meter.start();
    const auto t0 = Clock::now();
    page->_send_key("cat '" + file.string() + "'; echo " + marker.substr(0, 5) + "'" + marker.substr(5) + "'\r");
    const bool done = run_loop_until(
        [&] { return screen_text(page->term).find(marker) != std::string::npos; }, std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    meter.Stop();
    std::printf("[ measured ] %s page, 20 MB cat: %.2f s, %s\n", kind, seconds, meter.report().c_str());
    EXPECT_TRUE(done);
    const std::string shown = screen_text(page->term);
    EXPECT_NE(shown.find(std::to_string(last_line) + " "), std::string::npos) << "the file's last line is shown:\n" << shown;
    frame->_remove_tab(frame->notebook->FindPage(page));
    pump();
  }
}

}  // namespace
}  // namespace korvanex
