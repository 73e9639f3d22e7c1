// Random bytes at full speed into a serial page (from the board's side of a socat pair) and into
// a local page (`head -c ... /dev/urandom`): the window must keep answering. The figure is the
// longest time the event loop goes without running a 2 ms timer, printed as "[ measured ]".
// Random bytes are the worst case of a wrong baud rate or a board printing a binary: invalid
// UTF-8 everywhere, escape sequences with absurd parameters, strings that never end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <wx/timer.h>

#include "../transport/local/socat_pair.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui_test_util.h"
#include "stall_meter.h"
#include "terminal/screen_text.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;
using testing::Clock;
using testing::Ms;

void run_loop_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(1);
  }
}

class BinaryGarbageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvanex-garbage-" + std::to_string(::getpid()));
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
    pump();
  }
  void TearDown() override {
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }
  SessionTab* open(SessionConfig c) {
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    EXPECT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 20000))
        << (messages.empty() ? "" : messages[0]);
    return page->is_connected() ? page : nullptr;
  }
  // Measures the event loop while the bytes arrive.
  void measure(const char* name, std::chrono::milliseconds span) {
    const auto t0 = Clock::now();
    testing::StallMeter meter;
    meter.start();
    run_loop_for(span);
    meter.Stop();
    std::printf("[ measured ] %s page, random bytes at full speed for %.0f ms: longest stall %.1f ms "
                "(GUI thread busy %.1f ms of it)\n",
                name, Ms(Clock::now() - t0).count(), meter.worst_ms, meter.worst_cpu_ms);
    // The figure to watch is the printed one (about 45 ms here: three pump budgets and a paint
    // of a screenful of odd glyphs). What fails the test is a window that stops answering, as it
    // did for 2.5 s before the decode and feed were bounded: a check near the figure itself would
    // fail on a slower or busier machine, whose GUI thread needs more of its own time for the
    // same turn. Only the time the thread itself spent counts, as other programs take the
    // processor away from it now and then.
    EXPECT_LT(meter.worst_cpu_ms, 250.0) << name;
    EXPECT_LT(meter.worst_ms, 1000.0) << name;
  }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> messages;
};

TEST_F(BinaryGarbageTest, RandomBytesOnASerialPageLeaveTheWindowResponsive) {
  korvanex::testing::SocatPair pair;
  ASSERT_TRUE(pair.ready());
  SessionConfig c;
  c.session_type = "SERIAL";
  c.host = pair.port_a();
  c.port = 115200;
  SessionTab* page = open(c);
  ASSERT_TRUE(page);
  const int board = pair.open_far_end();
  ASSERT_GE(board, 0);
  std::atomic<bool> stop{false};
  std::atomic<long long> written{0};
  // One pool of random bytes, written from a moving offset: making new ones for every write
  // would take the processor the window needs on a two-core machine.
  std::string pool(1 << 20, '\0');
  std::mt19937 gen(23);
  for (char& ch : pool) ch = static_cast<char>(gen());
  constexpr auto kSpan = std::chrono::milliseconds(4000);
  // The writer keeps its own time: a test loop that yields to the toolkit returns only once no
  // event is pending, which a flood that never ends would put off for ever.
  const auto writer_end = Clock::now() + kSpan;
  std::thread writer([&] {
    std::size_t at = 0;
    while (!stop && Clock::now() < writer_end) {
      const std::size_t size = 65536;
      at = (at + 7919) % (pool.size() - size);
      ssize_t n = ::write(board, pool.data() + at, size);
      if (n > 0) written += n;
      else ::usleep(200);  // the pty is full: the page is behind
    }
  });
  measure("serial", kSpan);
  stop = true;
  writer.join();
  ::close(board);
  std::printf("[ measured ] serial page took %.1f MB\n", double(written) / 1e6);
  EXPECT_GT(written.load(), 1'000'000);
  EXPECT_TRUE(page->is_connected());
}

TEST_F(BinaryGarbageTest, RandomBytesOnALocalPageLeaveTheWindowResponsive) {
  SessionConfig c;
  c.session_type = "LOCAL";
  c.host = "/bin/sh";
  SessionTab* page = open(c);
  ASSERT_TRUE(page);
  // After the bytes the shell gives way to a program that reads nothing, so the terminal's
  // answers to queries found among them are never run as commands.
  page->_send_key("stty -echo; echo ST''ART\r");
  ASSERT_TRUE(pump_until([&] { return screen_text(page->term).find("START") != std::string::npos; }, 20000));
  page->_send_key("head -c 60000000 /dev/urandom; exec sleep 600\r");
  measure("local", std::chrono::milliseconds(4000));
  EXPECT_TRUE(page->is_connected());
}

}  // namespace
}  // namespace korvanex
