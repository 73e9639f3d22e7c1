// Journeys of pages that follow their board (real keys and pointer through XTest under Xvfb):
// a serial page on the simulated board is reset, shows the lost and back markers and the new
// boot from its first line without any action, and logs each boot to its own file; an SSH page on a simulated board that reboots shows the reconnect
// bar, comes back by itself with the reboot marker, and stops when Stop is clicked; `exit` typed
// in an SSH page ends it without a reconnect; a page closed while it retries leaves no thread; a
// frozen board is found dead by its keepalives and reconnected after it thaws; the file browser
// and the status panel come back with a rebooted board.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/sftp/sftp_panel.h"
#include "gui/common/standard_button.h"
#include "gui/status/status_info_panel.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui_test_util.h"
#include "tab_point.h"
#include "stall_meter.h"
#include "terminal/screen_text.h"
#include "../support/board_sim.h"
#include "../support/threads.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;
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

// Saves a screenshot of the screen when KORVANEX_SCREENSHOTS names a folder.
void shot(const std::string& name) {
  const char* out = std::getenv("KORVANEX_SCREENSHOTS");
  if (!out) return;
  pump_until([] { return false; }, 300);
  (void)std::system(("import -window root '" + std::string(out) + "/" + name + ".png'").c_str());
}

using korvanex::testing::thread_count;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class JourneyBoardFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvanex-follow-" + std::to_string(::getpid()));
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
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      boxes.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    frame->SetSize(1000, 700);
    frame->Show();
    pump();
  }
  SessionTab* open_page(const SessionConfig& config) {
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&config, true));
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    return page;
  }
  std::string screen(SessionTab* page) { return screen_text(page->term); }
  wxPoint close_button_point(int index) const { return testing::tab_close_button_point(*frame, index); }
  // A password login to an SSH board, titled by the page itself.
  static SessionConfig ssh_config(const testing::BoardSim& board) {
    SessionConfig config;
    config.session_type = "SSH";
    config.host = board["HOST"];
    config.port = board.port();
    config.username = board["USER"];
    config.password = board["PASSWORD"];
    config.title = "";
    return config;
  }
  // Types text with real key events into the page's canvas.
  void type(SessionTab* page, const std::string& text) {
    page->canvas->SetFocus();
    settle();
    wxUIActionSimulator sim;
    sim.Text(text.c_str());
    settle();
  }
  fs::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(JourneyBoardFollowTest, ASerialPageFollowsItsBoardThroughAReset) {
  testing::BoardSim board("serial", {"--fast-boot", "--autoboot-delay", "-1"}, "follow");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  SessionConfig config;
  config.session_type = "SERIAL";
  config.host = board["PORT"];
  config.port = 115200;
  config.serial_enter = "cr";  // U-Boot's prompt repeats a command for the LF of CR LF
  config.title = "";
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 10000)) << (boxes.empty() ? "" : boxes[0]);
  page->set_logging(true);
  ASSERT_TRUE(pump_until([&] { return screen(page).find("\n=>") != std::string::npos; }, 30000)) << screen(page);
  const fs::path first_log = page->terminal_session().log_file();

  ASSERT_TRUE(board.command("reboot", {"4"}));
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 10000));
  EXPECT_EQ(u8s(page->status_line()), "Waiting for " + board["PORT"] + "...");
  EXPECT_TRUE(std::regex_search(screen(page), std::regex("— port lost \\d\\d:\\d\\d:\\d\\d —"))) << screen(page);
  type(page, "version\r");  // typed while the board is away
  // On a loaded machine the keys can reach the page only once the board is back (and the
  // simulated board sometimes returns within a few milliseconds); there they rightly take the
  // status line's news away, so the news is checked when the keys arrived while the page waited.
  const bool held = pump_until([&] {
    return page->terminal_session().pending_key_count() >= 8 || page->is_connected();
  }, 5000) && page->terminal_session().pending_key_count() >= 8;
  shot("serial-waiting");
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000));
  EXPECT_TRUE(std::regex_search(screen(page), std::regex("— port back \\d\\d:\\d\\d:\\d\\d"))) << screen(page);
  if (held) {
    EXPECT_TRUE(std::regex_search(u8s(page->status_line()), std::regex("^Port back \\d\\d:\\d\\d:\\d\\d \\(\\d+\\.\\d s\\)$")))
        << u8s(page->status_line());
  }
  // The new boot from its first line, up to its prompt.
  ASSERT_TRUE(pump_until([&] { return screen(page).find("U-Boot 2022.04 (Jun") != std::string::npos &&
                                      screen(page).rfind("\n=>") > screen(page).find("port back"); }, 30000))
      << screen(page);
  const std::string text = screen(page);
  EXPECT_LT(text.find("port back"), text.find("U-Boot SPL", text.find("port back"))) << text;
  shot("serial-back");

  const fs::path second_log = page->terminal_session().log_file();
  EXPECT_NE(first_log, second_log) << "each boot has a file of its own";
  EXPECT_NE(read_file(second_log).find("U-Boot SPL"), std::string::npos);
  EXPECT_NE(read_file(first_log).find("port lost"), std::string::npos);
  type(page, " ");
  EXPECT_TRUE(pump_until([&] { return u8s(page->status_line()) == "Serial opened"; }, 5000))
      << "the event's words stay until the next key: " << u8s(page->status_line());
}

TEST_F(JourneyBoardFollowTest, AnSshPageReconnectsAfterARebootAndStopStops) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-ssh");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  type(page, "echo first-$((6*7))\r");
  ASSERT_TRUE(pump_until([&] { return screen(page).find("first-42") != std::string::npos; }, 10000));

  ASSERT_TRUE(board.command("reboot", {"5"}));
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 15000));
  EXPECT_TRUE(page->reconnect_bar->IsShown());
  EXPECT_NE(u8s(page->reconnect_text->GetLabel()).find("Connection lost. Reconnecting"), std::string::npos);
  shot("ssh-reconnect-bar");
  type(page, "echo second-$((6*7))\r");
  const bool held = pump_until([&] {
    return page->terminal_session().pending_key_count() >= 21 || page->is_connected();
  }, 5000) && page->terminal_session().pending_key_count() >= 21;
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 60000)) << (boxes.empty() ? "" : boxes[0]);
  EXPECT_FALSE(page->reconnect_bar->IsShown());
  EXPECT_TRUE(std::regex_search(screen(page), std::regex("— board rebooted; back at \\d\\d:\\d\\d:\\d\\d \\(down \\d+ s\\) —")))
      << screen(page);
  if (held) {
    EXPECT_EQ(u8s(page->status_line()).rfind("Board rebooted; back at ", 0), 0u) << u8s(page->status_line());
  }
  ASSERT_TRUE(pump_until([&] { return screen(page).find("second-42") != std::string::npos; }, 10000))
      << "keys typed while reconnecting ran in the new shell\n" << screen(page);
  shot("ssh-rebooted");
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  // A long reboot: Stop on the bar, clicked with the pointer, ends the waiting for good.
  ASSERT_TRUE(board.command("reboot", {"60"}));
  ASSERT_TRUE(pump_until([&] { return page->waiting() && page->reconnect_bar->IsShown(); }, 15000));
  settle();
  wxUIActionSimulator sim;
  sim.MouseMove(centre_of(page->reconnect_stop_button));
  settle();
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return !page->waiting(); }, 5000));
  EXPECT_FALSE(page->reconnect_bar->IsShown());
  EXPECT_EQ(u8s(page->status_line()), "Not connected");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(JourneyBoardFollowTest, ExitTypedInAnSshPageEndsItWithoutReconnecting) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-exit");
  BOARD_SIM_OR_SKIP(board);
  make_frame();  // reconnect on (the default)
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  type(page, "echo typed-$((6*7))\r");
  ASSERT_TRUE(pump_until([&] { return screen(page).find("typed-42") != std::string::npos; }, 10000)) << screen(page);

  type(page, "exit\r");
  bool bar_seen = false;
  ASSERT_TRUE(pump_until([&] {
    bar_seen = bar_seen || page->reconnect_bar->IsShown() || page->waiting();
    return !boxes.empty();
  }, 5000)) << screen(page);
  EXPECT_EQ(boxes[0], "Disconnected: SSH session closed.");
  EXPECT_FALSE(bar_seen) << "no reconnect bar for a shell the user ended";
  EXPECT_EQ(page->terminal_session().last_end().kind, TransportEnd::Kind::shell_exited);
  EXPECT_EQ(page->terminal_session().last_end().exit_status, 0);
  EXPECT_EQ(u8s(page->status_line()), "Not connected");
  // Nothing comes back later either.
  pump_until([] { return false; }, 2500);
  EXPECT_FALSE(page->waiting());
  EXPECT_FALSE(page->is_connected());
  EXPECT_FALSE(page->reconnect_bar->IsShown());
  EXPECT_EQ(screen(page).find("connection lost"), std::string::npos) << screen(page);
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(JourneyBoardFollowTest, AReflashedBoardStopsTheReconnectAndItsOldKeyIsForgottenOnlyWhenAsked) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-key");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  const fs::path known_hosts = frame->data_dir() / "known_hosts";
  std::ofstream(known_hosts) << "other.board ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFu0Mngx22AKg4A7lvCKbatrkSK324uSUH17B2zprvHk\n";
  std::vector<std::string> dialogs;
  int answer = wxID_NO;
  frame->run_dialog = [&](wxDialog& dialog) {
    auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
    dialogs.push_back(box ? u8s(box->GetMessage()) : u8s(dialog.GetTitle()));
    return answer;
  };
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  const std::string old_print = board["HOSTKEY_SHA256"];

  // Re-flashed: no automatic reconnect with the new key; the offer names both keys.
  ASSERT_TRUE(board.command("reboot", {"3", "--new-hostkey"}));
  ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }, 60000)) << screen(page);
  EXPECT_FALSE(page->waiting());
  EXPECT_FALSE(page->is_connected());
  EXPECT_NE(dialogs[0].find("The board's host key changed."), std::string::npos) << dialogs[0];
  EXPECT_NE(dialogs[0].find(old_print), std::string::npos) << "old key: " << old_print << "\n" << dialogs[0];
  EXPECT_NE(dialogs[0].find(board["HOSTKEY_SHA256"]), std::string::npos) << "new key\n" << dialogs[0];
  const std::string before = read_file(known_hosts);
  EXPECT_EQ(dialogs.size(), 1u) << "declined: no confirmation asked";
  EXPECT_EQ(read_file(known_hosts), before) << "nothing forgotten without the user's word";

  // Asked again (Connect), and this time agreed twice: the old key goes, the other line stays.
  answer = wxID_YES;
  dialogs.clear();
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 30000)) << (boxes.empty() ? "" : boxes.back());
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_NE(dialogs[1].find(known_hosts.string()), std::string::npos) << "the confirmation names the file\n" << dialogs[1];
  const std::string after = read_file(known_hosts);
  EXPECT_EQ(after.rfind("other.board ssh-ed25519 ", 0), 0u) << after;
  EXPECT_NE(after.find("[" + board["HOST"] + "]:" + board["PORT"]), std::string::npos) << "the new key is stored\n" << after;
}

TEST_F(JourneyBoardFollowTest, WithReconnectOffInConfigIniAnSshPageEndsAsBefore) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-off");
  BOARD_SIM_OR_SKIP(board);
  make_frame("[software]\r\nlanguagetab = en\r\n\r\n[ssh]\r\nreconnect = off\r\n");
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000));
  ASSERT_TRUE(board.command("reboot", {"3"}));
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }, 15000));
  EXPECT_EQ(boxes[0], "Disconnected: SSH session closed.");
  EXPECT_FALSE(page->waiting());
}

// A board switched off: the page waits and retries; closing the page with its tab's close button
// while it does ends the retries and their thread, quietly, and the board coming back later
// finds nothing left to reconnect.
TEST_F(JourneyBoardFollowTest, ClosingAnSshPageWhileItRetriesEndsTheRetriesQuietly) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-close");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  std::vector<std::string> dialogs;
  frame->run_dialog = [&](wxDialog& dialog) {
    dialogs.push_back(u8s(dialog.GetTitle()));
    return wxID_CANCEL;
  };
  settle();
  const int threads_before = thread_count();
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  wxWeakRef<wxWindow> page_ref(page);

  ASSERT_TRUE(board.command("poweroff"));
  ASSERT_TRUE(pump_until([&] { return page->waiting() && page->reconnect_bar->IsShown(); }, 15000)) << screen(page);
  // Past the first pause, so a retry has been tried and the next one is pending.
  pump_until([] { return false; }, 1500);
  ASSERT_TRUE(page->waiting());
  const int index = frame->notebook->FindPage(page);
  ASSERT_NE(index, wxNOT_FOUND);
  const wxPoint button = close_button_point(index);
  ASSERT_NE(button, wxDefaultPosition);
  wxUIActionSimulator sim;
  sim.MouseMove(button);
  settle();
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return !page_ref; }, 5000)) << "the page closed";
  EXPECT_TRUE(pump_until([&] { return thread_count() <= threads_before; }, 15000))
      << "threads before " << threads_before << ", now " << thread_count();
  std::printf("[ measured ] threads before %d, after closing %d\n", threads_before, thread_count());

  ASSERT_TRUE(board.command("poweron"));
  pump_until([] { return false; }, 5000);  // longer than any pause between retries at this stage
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_TRUE(dialogs.empty()) << dialogs[0];
  EXPECT_LE(thread_count(), threads_before);
  for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
    EXPECT_EQ(dynamic_cast<SessionTab*>(frame->notebook->GetPage(i)), nullptr) << "no SSH page came back";
}

// A frozen board (every process stopped, the connection open and silent) is declared lost once
// the keepalives go unanswered, retried, and reconnected after it thaws, with the window
// answering all along.
TEST_F(JourneyBoardFollowTest, AFrozenSshBoardIsDeclaredLostByItsKeepalivesAndReconnectedAfterItThaws) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "follow-freeze");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  frame->page_hooks().ssh_options.keepalive_interval = std::chrono::seconds(1);
  frame->page_hooks().ssh_options.keepalive_count = 2;
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  type(page, "echo first-$((6*7))\r");
  ASSERT_TRUE(pump_until([&] { return screen(page).find("first-42") != std::string::npos; }, 10000));

  // The meter runs while the page works and pauses for the test's own board commands, which
  // wait for the simulator on this thread.
  testing::StallMeter meter;
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(board.command("freeze"));
  meter.start();
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 15000)) << "the silent link counts as lost\n" << screen(page);
  const double lost_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
  EXPECT_TRUE(page->reconnect_bar->IsShown());
  EXPECT_EQ(page->terminal_session().last_end().kind, TransportEnd::Kind::link_lost);
  pump_until([] { return false; }, 3000);  // tries meet a board that answers nothing
  EXPECT_TRUE(page->waiting());
  EXPECT_FALSE(page->is_connected());

  meter.Stop();
  ASSERT_TRUE(board.command("thaw"));
  meter.start();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 60000)) << (boxes.empty() ? "" : boxes[0]) << screen(page);
  meter.Stop();
  std::printf("[ measured ] frozen board: declared lost after %.1f s; %s\n", lost_after, meter.report().c_str());
  EXPECT_FALSE(page->reconnect_bar->IsShown());
  EXPECT_TRUE(std::regex_search(screen(page), std::regex("— reconnected \\d\\d:\\d\\d:\\d\\d \\(link was down \\d+ s\\) —")))
      << "the same boot: a link back, not a reboot\n" << screen(page);
  type(page, "echo second-$((6*7))\r");
  EXPECT_TRUE(pump_until([&] { return screen(page).find("second-42") != std::string::npos; }, 10000)) << screen(page);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  // The GUI thread's own work in its longest gap; the gap itself also holds a loaded machine.
  EXPECT_LT(meter.worst_cpu_ms, 250) << meter.report();
}

// The side panels follow the page through a reboot: the file browser lists its folder again
// (with a file made while the board was down) and the status panel takes fresh records.
TEST_F(JourneyBoardFollowTest, TheFileBrowserAndTheStatusPanelComeBackWithTheRebootedBoard) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "follow-panels");
  BOARD_SIM_OR_SKIP(board);
  board.exec("mkdir -p ~/before-reboot");
  make_frame();
  SessionConfig config = ssh_config(board);
  SessionTab* page = open_page(config);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << (boxes.empty() ? "" : boxes[0]);
  frame->refresh_toolbar_state();
  settle();
  wxUIActionSimulator sim;
  auto click = [&](wxWindow* w) {
    sim.MouseMove(centre_of(w));
    settle();
    sim.MouseClick();
    settle();
  };
  auto listed = [](wxListCtrl* list, const std::string& name) {
    for (long i = 0; i < list->GetItemCount(); ++i)
      if (u8s(list->GetItemText(i, 0)) == name) return true;
    return false;
  };
  ASSERT_TRUE(frame->top_sftp_btn->IsShown());
  click(frame->top_sftp_btn);
  ASSERT_TRUE(pump_until([&] { return page->sftp() && page->sftp()->IsShownOnScreen(); }, 5000));
  SFTPPanel* files = page->sftp();
  ASSERT_TRUE(pump_until([&] { return listed(files->remote_list, "before-reboot"); }, 30000))
      << (boxes.empty() ? "" : boxes[0]);
  const std::string folder = u8s(files->remote_dir->GetValue());
  ASSERT_TRUE(frame->top_status_btn->IsShown());
  click(frame->top_status_btn);
  StatusInfoPanel* status = page->status_panel();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(pump_until([&] { return status->IsShown() && status->history.memory().size() >= 2; }, 20000));

  ASSERT_TRUE(board.command("reboot", {"5"}));
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 15000));
  // Made while the board is down, in its home as the host holds it: only a new listing shows it.
  const fs::path home = board.dir() / ".board" / "home" / board["USER"];
  ASSERT_TRUE(fs::is_directory(home)) << home;
  std::ofstream(home / "made-while-down.txt") << "x";
  ASSERT_FALSE(listed(files->remote_list, "made-while-down.txt"));
  const std::size_t records_before = status->history.memory().size();

  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 60000)) << (boxes.empty() ? "" : boxes[0]);
  EXPECT_TRUE(pump_until([&] { return listed(files->remote_list, "made-while-down.txt"); }, 20000))
      << "the file browser lists its folder again after the reconnect";
  EXPECT_EQ(u8s(files->remote_dir->GetValue()), folder);
  EXPECT_TRUE(listed(files->remote_list, "before-reboot"));
  EXPECT_TRUE(pump_until([&] { return status->history.memory().size() >= records_before + 2; }, 20000))
      << "records before the reboot " << records_before << ", now " << status->history.memory().size();
  EXPECT_TRUE(status->IsShown());
  EXPECT_TRUE(status->auto_refresh());
  shot("ssh-rebooted-panels");
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

}  // namespace
}  // namespace korvanex
