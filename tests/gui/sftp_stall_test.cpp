// The window while a big file crosses the SFTP panel: a file on a simulated Debian board is
// downloaded with the pointer (selected, then the download button) and sent back with the upload
// button, while a stall meter records the longest gap of the event loop and the terminal beside
// the panel answers a typed command. The size is 64 MiB, or KORVANEX_SFTP_STALL_MIB (the figure
// for a 256 MiB transfer is taken by hand with 256). It fails only on a clear fault: a window
// that stops answering, or a copy that is not whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <wx/uiaction.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/sftp/sftp_panel.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui/common/standard_button.h"
#include "gui_test_util.h"
#include "stall_meter.h"
#include "support/board_sim.h"
#include "terminal/screen_text.h"
#include "text/strings.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using testing::BoardSim;
using testing::click;
using testing::pump;
using testing::pump_until;
using testing::row_of;
using testing::row_point;
using testing::settle;

void click_row(wxUIActionSimulator& sim, wxListCtrl* list, const std::string& name) {
  const long row = row_of(list, name);
  ASSERT_GE(row, 0) << name;
  sim.MouseMove(row_point(list, row));
  settle(3);
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return list->GetItemState(row, wxLIST_STATE_SELECTED) != 0; }, 5000)) << name;
}

TEST(SftpStall, ABigFileBothWaysLeavesTheWindowAndTheTerminalAnswering) {
  BoardSim board("ssh", {"--kind", "debian"}, "sftp-stall");
  BOARD_SIM_OR_SKIP(board);
  int mib = 64;
  if (const char* env = std::getenv("KORVANEX_SFTP_STALL_MIB")) mib = std::max(1, std::atoi(env));
  const std::uintmax_t bytes = std::uintmax_t(mib) << 20;
  board.exec("cd ~ && rm -f big.bin back.bin && head -c " + std::to_string(bytes) + " /dev/urandom > big.bin");

  const fs::path dir = fs::temp_directory_path() / ("korvanex-sftp-stall-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pc");
  MainFrameOptions options;
  options.program_dir = dir;
  options.data_dir = dir;
  options.redirect_logs = false;
  auto* frame = new MainFrame(options);
  std::vector<std::string> boxes;
  frame->page_hooks().message_box = [&](const wxString& message, const wxString&, long) { boxes.push_back(u8s(message)); };
  frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
  frame->SetSize(wxRect(0, 0, 1280, 800));
  frame->Show();
  frame->Raise();
  settle(20);

  SessionConfig c;
  c.session_type = "SSH";
  c.host = board["HOST"];
  c.port = board.port();
  c.username = board["USER"];
  c.key_path = board["KEY"];
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !boxes.empty(); }, 30000));
  ASSERT_TRUE(page->is_connected()) << boxes.front();
  frame->refresh_toolbar_state();
  settle();
  wxUIActionSimulator sim;
  click(sim, frame->top_sftp_btn, 3);
  ASSERT_TRUE(pump_until([&] { return page->sftp() && page->sftp()->IsShownOnScreen(); }, 5000));
  SFTPPanel* panel = page->sftp();
  page->splitter->SetSashPosition(220);
  settle();
  panel->local_dir->SetValue(wxString::FromUTF8((dir / "pc").string()));
  panel->refresh();
  ASSERT_TRUE(pump_until([&] { return row_of(panel->remote_list, "big.bin") >= 0 && !panel->busy(); }, 30000));

  // Types a command into the terminal and says how long its answer took to show, and whether the
  // transfer was still running when it showed. The keys come through the X server from a second
  // thread: the simulator would hold the event loop while it types, and the meter would count it.
  auto terminal_answers = [&](const std::string& word) {
    const auto asked = std::chrono::steady_clock::now();
    std::thread typist([word] {
      (void)std::system(("xdotool type --delay 5 'echo " + word + "' && xdotool key Return").c_str());
    });
    const bool shown = pump_until([&] {  // the command's echo and its output: the word twice
      const std::string screen = screen_text(page->term);
      const auto first = screen.find(word);
      return first != std::string::npos && screen.find(word, first + word.size()) != std::string::npos;
    }, 20000);
    typist.join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("  the terminal answered \"%s\" in %.0f ms%s\n", word.c_str(), ms,
                panel->busy() ? " while the transfer ran" : " (the transfer had ended)");
    return shown;
  };

  struct Leg {
    const char* what;
    std::function<void()> start;
    std::function<bool()> arrived;
  };
  const Leg legs[] = {
      {"download",
       [&] {
         click_row(sim, panel->remote_list, "big.bin");
         click(sim, panel->download_btn, 3);
       },
       [&] {
         std::error_code ec;
         return fs::file_size(dir / "pc" / "big.bin", ec) == bytes;
       }},
      {"upload",
       [&] {
         std::error_code ec;
         fs::rename(dir / "pc" / "big.bin", dir / "pc" / "back.bin", ec);
         panel->refresh();
         ASSERT_TRUE(pump_until([&] { return row_of(panel->local_list, "back.bin") >= 0 && !panel->busy(); }, 15000));
         click_row(sim, panel->local_list, "back.bin");
         click(sim, panel->upload_btn, 3);
       },
       [&] { return board.exec("stat -c %s ~/back.bin 2>/dev/null") == std::to_string(bytes) + "\n"; }},
  };
  for (const Leg& leg : legs) {
    SCOPED_TRACE(leg.what);
    const auto started = std::chrono::steady_clock::now();
    leg.start();
    // From here on: the pointer's clicks above wait for the X server inside the loop by design.
    testing::StallMeter meter;
    meter.start();
    ASSERT_TRUE(pump_until([&] { return panel->busy(); }, 10000)) << "the transfer never started";
    page->canvas->SetFocus();
    EXPECT_TRUE(terminal_answers(std::string("typed-during-") + leg.what));
    ASSERT_TRUE(pump_until([&] { return !panel->busy(); }, 600000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    meter.Stop();
    std::printf("sftp %s of %d MiB in %.1f s: %s\n", leg.what, mib, seconds, meter.report().c_str());
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(pump_until(leg.arrived, 20000)) << "the copy is not whole";
    EXPECT_LT(meter.worst_cpu_ms, 250.0) << meter.report();
    EXPECT_LT(meter.worst_ms, 1000.0) << meter.report();  // gross failure only: a loaded CI machine
  }
  EXPECT_EQ(board.exec("cmp ~/big.bin ~/back.bin && echo same"), "same\n");

  frame->Destroy();
  pump();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvanex
