// Journeys of the pages that hold an SSH connection without a terminal, the SFTP-only and the
// status-only page, on simulated boards (real pointer and keys through XTest under Xvfb): both
// follow a rebooted board back by themselves (the browser lists its folder again, with a file made
// while the board was down, and the status panel fills again); [Stop] clicked on the bar ends the
// retries and closing a page while it retries leaves no thread; with [ssh] reconnect = off they end
// as before; and both are opened again from the history with a double click and connect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

#include "app/session_history.h"
#include "gui/common/reconnect_bar.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/sftp/sftp_only_tab.h"
#include "gui/sftp/sftp_panel.h"
#include "gui/status/status_info_panel.h"
#include "gui/status/status_only_tab.h"
#include "gui_test_util.h"
#include "tab_point.h"
#include "../support/board_sim.h"
#include "../support/threads.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;
using testing::thread_count;
namespace fs = std::filesystem;

void settle() {
  for (int i = 0; i < 8; ++i) {
    pump(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

wxPoint centre_of(wxWindow* w) {
  return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

bool listed(wxListCtrl* list, const std::string& name) {
  for (long i = 0; i < list->GetItemCount(); ++i)
    if (u8s(list->GetItemText(i, 0)) == name) return true;
  return false;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class JourneyPanelPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvanex-panel-pages-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pump();
    fs::remove_all(dir);
  }
  void make_frame(const std::string& config_ini = "") {
    if (!config_ini.empty()) std::ofstream(dir / "config.ini") << config_ini;
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->credential_store = std::make_shared<MemoryCredentialStore>();
    frame->session_history = frame->_load_session_history();
    frame->_refresh_welcome_history();
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      boxes.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    frame->run_dialog = [this](wxDialog& dialog) {
      dialogs.push_back(u8s(dialog.GetTitle()));
      return wxID_CANCEL;
    };
    frame->SetSize(1200, 800);
    frame->Show();
    frame->Raise();
    settle();
  }
  // A key login to the board (nothing to ask or to keep), of the given kind.
  static SessionConfig board_config(const testing::BoardSim& board, const std::string& kind) {
    SessionConfig config;
    config.session_type = kind;
    config.host = board["HOST"];
    config.port = board.port();
    config.username = board["USER"];
    config.key_path = board["KEY"];
    config.title = "";
    return config;
  }
  template <class Page>
  Page* open_page(const SessionConfig& config) {
    auto* page = dynamic_cast<Page*>(frame->_add_session(&config, true));
    frame->_record_session_history(config);
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    return page;
  }
  void show(wxWindow* page) {
    frame->notebook->SetSelection(static_cast<size_t>(frame->notebook->FindPage(page)));
    settle();
  }
  void click(wxWindow* w) {
    sim.MouseMove(centre_of(w));
    settle();
    sim.MouseClick();
    settle();
  }
  void click_tab_close(wxWindow* page) {
    const int index = frame->notebook->FindPage(page);
    ASSERT_NE(index, wxNOT_FOUND);
    const wxPoint button = testing::tab_close_button_point(*frame, index);
    ASSERT_NE(button, wxDefaultPosition);
    sim.MouseMove(button);
    settle();
    sim.MouseClick();
  }
  std::string first_box() const { return boxes.empty() ? std::string() : boxes[0]; }

  fs::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> boxes, dialogs;
  wxUIActionSimulator sim;
};

TEST_F(JourneyPanelPagesTest, BothPagesComeBackByThemselvesAfterTheBoardRebooted) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "panel-reboot");
  BOARD_SIM_OR_SKIP(board);
  board.exec("mkdir -p ~/before-reboot");
  make_frame();
  auto* files = open_page<SFTPOnlyTab>(board_config(board, "SFTP"));
  auto* status = open_page<StatusOnlyTab>(board_config(board, "STATUS"));
  ASSERT_TRUE(pump_until([&] { return files->is_connected() && status->is_connected(); }, 30000)) << first_box();
  ASSERT_TRUE(pump_until([&] { return listed(files->sftp_panel->remote_list, "before-reboot"); }, 30000))
      << first_box();
  const std::string folder = u8s(files->sftp_panel->remote_dir->GetValue());
  StatusInfoPanel* panel = status->status_info_panel;
  ASSERT_TRUE(pump_until([&] { return panel->history.memory().size() >= 1; }, 20000));

  ASSERT_TRUE(board.command("reboot", {"5"}));
  const auto rebooted = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return files->waiting() && status->waiting(); }, 15000))
      << u8s(files->status_line()) << " / " << u8s(status->status_line());
  EXPECT_TRUE(files->reconnect_bar->IsShown());
  EXPECT_TRUE(status->reconnect_bar->IsShown());
  EXPECT_NE(u8s(files->reconnect_bar->text->GetLabel()).find("Connection lost. Reconnecting"), std::string::npos);
  EXPECT_FALSE(files->is_connected());
  EXPECT_FALSE(panel->auto_refresh()) << "the panel rests while the board is away";
  // Made while the board is down, in its home as the host holds it: only a new listing shows it.
  const fs::path home = board.dir() / ".board" / "home" / board["USER"];
  ASSERT_TRUE(fs::is_directory(home)) << home;
  std::ofstream(home / "made-while-down.txt") << "x";
  const std::size_t records_before = panel->history.memory().size();

  ASSERT_TRUE(pump_until([&] { return files->is_connected() && status->is_connected(); }, 60000)) << first_box();
  const double back_after = seconds_since(rebooted);
  std::printf("[ measured ] both pages back %.1f s after a 5 s reboot\n", back_after);
  EXPECT_LT(back_after, 30.0) << "the back-off tries again within 15 s of the board's return";
  EXPECT_FALSE(files->reconnect_bar->IsShown());
  EXPECT_FALSE(status->reconnect_bar->IsShown());
  for (SessionPage* page : std::initializer_list<SessionPage*>{files, status}) {
    const std::string line = u8s(page == files ? files->status_line() : status->status_line());
    EXPECT_TRUE(std::regex_search(line, std::regex("^Board rebooted; back at \\d\\d:\\d\\d:\\d\\d \\(down \\d+ s\\)$")))
        << line;
  }
  EXPECT_TRUE(pump_until([&] { return listed(files->sftp_panel->remote_list, "made-while-down.txt"); }, 20000))
      << "the browser lists its folder again";
  EXPECT_EQ(u8s(files->sftp_panel->remote_dir->GetValue()), folder);
  EXPECT_TRUE(pump_until([&] { return panel->history.memory().size() > records_before; }, 20000))
      << "records before the reboot " << records_before << ", now " << panel->history.memory().size();
  EXPECT_TRUE(panel->auto_refresh());
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// A board switched off: Stop on the status page's bar (clicked) ends its retries; the stopped page
// and the SFTP page, closed with its tab's close button while it retries, leave no thread behind,
// and the board coming back finds nothing to reconnect.
TEST_F(JourneyPanelPagesTest, StopEndsTheRetriesAndClosingAPageWhileItRetriesLeavesNoThread) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "panel-stop");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  settle();
  const int threads_before = thread_count();
  auto* files = open_page<SFTPOnlyTab>(board_config(board, "SFTP"));
  auto* status = open_page<StatusOnlyTab>(board_config(board, "STATUS"));
  ASSERT_TRUE(pump_until([&] { return files->is_connected() && status->is_connected(); }, 30000)) << first_box();
  wxWeakRef<wxWindow> files_ref(files), status_ref(status);

  ASSERT_TRUE(board.command("poweroff"));
  ASSERT_TRUE(pump_until([&] { return files->waiting() && status->waiting(); }, 15000));
  pump_until([] { return false; }, 1500);  // past the first pause: a try was made, the next waits
  ASSERT_TRUE(status->waiting());

  show(status);
  click(status->reconnect_bar->stop_button);
  ASSERT_TRUE(pump_until([&] { return !status->waiting(); }, 5000));
  EXPECT_FALSE(status->reconnect_bar->IsShown());
  EXPECT_EQ(u8s(status->status_line()), "Disconnected");
  EXPECT_FALSE(status->is_connected());

  // The stopped page goes first (the tab on the right), then the one still retrying: two
  // clicks on different spots, which the toolkit cannot take for a double click.
  click_tab_close(status);
  ASSERT_TRUE(pump_until([&] { return !status_ref; }, 5000));
  show(files);
  ASSERT_TRUE(files->waiting());
  click_tab_close(files);
  ASSERT_TRUE(pump_until([&] { return !files_ref; }, 5000)) << "the page closed";
  EXPECT_TRUE(pump_until([&] { return thread_count() <= threads_before; }, 15000))
      << "threads before " << threads_before << ", now " << thread_count();
  std::printf("[ measured ] threads before %d, after closing %d\n", threads_before, thread_count());

  ASSERT_TRUE(board.command("poweron"));
  pump_until([] { return false; }, 5000);  // longer than the pauses between tries at this stage
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_TRUE(dialogs.empty()) << dialogs[0];
  EXPECT_LE(thread_count(), threads_before);
}

TEST_F(JourneyPanelPagesTest, WithReconnectOffBothPagesEndAsBefore) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "panel-off");
  BOARD_SIM_OR_SKIP(board);
  make_frame("[software]\r\nlanguagetab = en\r\n\r\n[ssh]\r\nreconnect = off\r\n");
  auto* files = open_page<SFTPOnlyTab>(board_config(board, "SFTP"));
  auto* status = open_page<StatusOnlyTab>(board_config(board, "STATUS"));
  ASSERT_TRUE(pump_until([&] { return files->is_connected() && status->is_connected(); }, 30000)) << first_box();
  ASSERT_TRUE(board.command("reboot", {"3"}));
  bool waited = false;
  ASSERT_TRUE(pump_until([&] {
    waited = waited || files->waiting() || status->waiting() || files->reconnect_bar->IsShown();
    return u8s(files->status_line()) == "Disconnected" && u8s(status->status_line()) == "Disconnected";
  }, 15000)) << u8s(files->status_line()) << " / " << u8s(status->status_line());
  EXPECT_FALSE(waited);
  pump_until([] { return false; }, 6000);  // the board is back by now: nothing reconnects
  EXPECT_FALSE(files->is_connected());
  EXPECT_FALSE(status->is_connected());
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// Opened, closed and opened again from the history with a double click on its row: each page
// connects again (the browser lists the board's home, the status panel fills).
TEST_F(JourneyPanelPagesTest, SftpAndStatusPagesReopenFromTheHistory) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "panel-history");
  BOARD_SIM_OR_SKIP(board);
  board.exec("mkdir -p ~/from-history");
  make_frame();
  for (const char* kind : {"SFTP", "STATUS"}) {
    SessionConfig config = board_config(board, kind);
    SessionPage* page = kind == std::string("SFTP") ? static_cast<SessionPage*>(open_page<SFTPOnlyTab>(config))
                                                    : static_cast<SessionPage*>(open_page<StatusOnlyTab>(config));
    ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 30000)) << kind << " " << first_box();
    auto* window = dynamic_cast<wxWindow*>(page);
    wxWeakRef<wxWindow> ref(window);
    click_tab_close(window);
    ASSERT_TRUE(pump_until([&] { return !ref; }, 5000)) << kind;
  }
  ASSERT_EQ(frame->session_history.size(), 2u);

  wxListCtrl* list = frame->history_panel->history_list;
  for (const char* kind : {"SFTP", "STATUS"}) {
    SCOPED_TRACE(kind);
    long row = -1;
    for (long i = 0; i < static_cast<long>(frame->session_history.size()); ++i)
      if (frame->session_history[static_cast<size_t>(i)].session_type == kind) row = i;
    ASSERT_GE(row, 0);
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(row, rect));
    sim.MouseMove(list->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2)));
    settle();
    // A loaded X server may split a double click into two clicks; then it is made again.
    auto opened = [&] {
      SessionPage* active = frame->_active_tab();
      return active && active->export_config().session_type == kind;
    };
    for (int tries = 0; tries < 3 && !opened(); ++tries) {
      sim.MouseDblClick();
      pump_until(opened, 5000);
    }
    SessionPage* page = nullptr;
    ASSERT_TRUE(pump_until([&] {
      page = frame->_active_tab();
      return page && page->export_config().session_type == kind && page->is_connected();
    }, 30000)) << first_box();
    if (auto* files = dynamic_cast<SFTPOnlyTab*>(page)) {
      EXPECT_TRUE(pump_until([&] { return listed(files->sftp_panel->remote_list, "from-history"); }, 20000));
    } else {
      auto* status = dynamic_cast<StatusOnlyTab*>(page);
      ASSERT_NE(status, nullptr);
      EXPECT_TRUE(pump_until([&] { return status->status_info_panel->history.memory().size() >= 1; }, 20000));
    }
  }
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

}  // namespace
}  // namespace korvanex
