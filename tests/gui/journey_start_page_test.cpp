// Journeys from the start page, driven as a user drives them: the real pointer clicks a card,
// the real modal dialog is filled with real keys and confirmed with a click, and the session that
// opens is typed into through the display (XTest under Xvfb). Each journey ends by asking the far
// end for its terminal size and comparing it with what the page shows.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui/dialogs/connection_dialogs.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/status/status_info_panel.h"
#include "gui/status/status_only_tab.h"
#include "gui/common/standard_button.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui/main_window/welcome_tab.h"
#include "gui_test_util.h"
#include "private_sshd.h"
#include "terminal/screen_text.h"
#include "../support/board_sim.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::settle;
using testing::click;
using testing::type;
using testing::pump_until;

// Lets the X server deliver what the simulator sent and the toolkit dispatch it.
// Types `text` key by key; the simulator adds Shift where a character needs it.
// Replaces a text field's contents the way a user does: click, select all, type.
void retype(wxUIActionSimulator& sim, wxTextCtrl* field, const std::string& text) {
  click(sim, field);
  sim.Char('a', wxMOD_CONTROL);
  type(sim, text);
}

// Works a modal dialog from inside its own loop: once a shown dialog of type D is the active
// window, `fill` runs once with it (and sends its keys and clicks, which the dialog's loop then
// dispatches). The test itself is blocked in ShowModal() meanwhile.
template <class D>
class DialogRobot : public wxEvtHandler {
 public:
  explicit DialogRobot(std::function<void(D&)> fill) : _fill(std::move(fill)) {
    _timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _tick(); });
    _timer.Start(50);
  }
  ~DialogRobot() override { _timer.Stop(); }
  bool done() const { return _done; }

 private:
  void _tick() {
    if (_done) return;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<D*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
      _done = true;
      _timer.Stop();
      dialog->Raise();
      _fill(*dialog);
      return;
    }
  }

  std::function<void(D&)> _fill;
  wxTimer _timer;
  bool _done = false;
};

class StartPageJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvanex-journey-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(wxRect(0, 0, 1400, 900));
    frame->Show();
    frame->Raise();
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      messages.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    settle(20);
  }
  void TearDown() override {
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  WelcomeTab* welcome() const {
    for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
      if (auto* tab = dynamic_cast<WelcomeTab*>(frame->notebook->GetPage(i))) return tab;
    return nullptr;
  }
  SessionTab* active_page() const {
    int at = frame->notebook->GetSelection();
    return at < 0 ? nullptr : dynamic_cast<SessionTab*>(frame->notebook->GetPage(size_t(at)));
  }
  bool screen_has(SessionTab* page, const std::string& text, int timeout_ms = 15000) {
    return pump_until([&] { return screen_text(page->term).find(text) != std::string::npos; }, timeout_ms);
  }

  // The far end's idea of the terminal size, asked by typing into the page, must be the size the
  // page shows: as many columns and rows as fit in the canvas.
  void expect_far_end_sees_the_shown_size(SessionTab* page) {
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == page->canvas; }, 5000))
        << "the terminal has the keyboard once connected";
    ASSERT_TRUE(pump_until([&] {
      auto [cols, rows] = page->_calc_cols_rows();
      return cols == page->term.cols() && rows == page->term.rows() && !page->resize_timer.IsRunning();
    })) << "the page tells the far end the size it shows";
    type(sim, "stty size | sed 's/ /x/'\n");
    std::string want = std::to_string(page->term.rows()) + "x" + std::to_string(page->term.cols());
    ASSERT_TRUE(screen_has(page, want)) << "want " << want << "\n" << screen_text(page->term);
    auto [cols, rows] = page->_calc_cols_rows();
    EXPECT_EQ(page->term.cols(), cols);
    EXPECT_EQ(page->term.rows(), rows);
    EXPECT_GT(cols, 80) << "a 1400-pixel window shows more than 80 columns";
    EXPECT_GT(rows, 24);
  }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> messages;
  wxUIActionSimulator sim;
};

TEST_F(StartPageJourney, LocalCardOpensAShellAtTheWindowsSize) {
  ASSERT_NE(welcome(), nullptr);
  DialogRobot<LocalConnectDialog> robot([this](LocalConnectDialog& dialog) {
    retype(sim, dialog.shell_ctrl, "bash --norc --noprofile");
    sim.Char(WXK_RETURN);
  });
  click(sim, welcome()->local_card);
  ASSERT_TRUE(pump_until([&] { return active_page() != nullptr; }, 15000)) << "no page was opened";
  EXPECT_TRUE(robot.done());
  SessionTab* page = active_page();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 10000));
  EXPECT_EQ(welcome(), nullptr) << "the start page gives way to the session";
  expect_far_end_sees_the_shown_size(page);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(StartPageJourney, OpenButtonMenuOpensALocalShell) {
  ASSERT_NE(welcome(), nullptr);
  DialogRobot<LocalConnectDialog> robot([this](LocalConnectDialog& dialog) {
    retype(sim, dialog.shell_ctrl, "bash --norc --noprofile");
    sim.Char(WXK_RETURN);
  });
  // The pop-up menu of the start page's own button runs a loop of its own: once it has opened,
  // its fifth entry ("Local", after SSH, SFTP and Status) is chosen with the keys.
  bool menu_opened = false;
  wxTimer keys;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (int i = 0; i < 5; ++i) sim.Char(WXK_DOWN);
    sim.Char(WXK_RETURN);
  });
  frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    event.Skip();
    if (menu_opened) return;
    menu_opened = true;
    keys.StartOnce(200);
  });
  click(sim, welcome()->open_btn);
  ASSERT_TRUE(pump_until([&] { return active_page() != nullptr; }, 15000)) << "no page was opened";
  EXPECT_TRUE(menu_opened);
  SessionTab* page = active_page();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 10000));
  expect_far_end_sees_the_shown_size(page);
}

// The status-only page has no card: the open button's menu offers it beside SFTP. The dialog is
// filled with keys, and the page connects to a simulated board and fills its panel.
TEST_F(StartPageJourney, OpenButtonMenuOpensAStatusPageThatFills) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "start-status");
  BOARD_SIM_OR_SKIP(board);
  ASSERT_NE(welcome(), nullptr);
  DialogRobot<SSHConnectDialog> robot([&](SSHConnectDialog& dialog) {
    retype(sim, dialog.host_ctrl, board["HOST"]);
    retype(sim, dialog.port_ctrl, board["PORT"]);
    retype(sim, dialog.user_ctrl, board["USER"]);
    retype(sim, dialog.key_ctrl, board["KEY"]);
    sim.Char(WXK_RETURN);
  });
  bool menu_opened = false;
  wxTimer keys;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (int i = 0; i < 3; ++i) sim.Char(WXK_DOWN);  // SSH, SFTP, Status
    sim.Char(WXK_RETURN);
  });
  frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    event.Skip();
    if (menu_opened) return;
    menu_opened = true;
    keys.StartOnce(200);
  });
  click(sim, welcome()->open_btn);
  StatusOnlyTab* page = nullptr;
  ASSERT_TRUE(pump_until([&] {
    int at = frame->notebook->GetSelection();
    page = at < 0 ? nullptr : dynamic_cast<StatusOnlyTab*>(frame->notebook->GetPage(size_t(at)));
    return page != nullptr;
  }, 15000)) << "no status page was opened";
  EXPECT_TRUE(menu_opened);
  EXPECT_TRUE(robot.done());
  EXPECT_EQ(page->config.session_type, "STATUS");
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 30000));
  ASSERT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(page->config.port, board.port());
  EXPECT_TRUE(pump_until([&] { return page->status_info_panel->history.memory().size() >= 1; }, 20000))
      << "the panel shows the board's first record";
  EXPECT_EQ(welcome(), nullptr);
}

class SshJourney : public StartPageJourney {
 protected:
  static void SetUpTestSuite() {
    server_dir = testing::private_sshd_dir("journey-start");
    env = testing::start_private_sshd(server_dir);
  }
  static void TearDownTestSuite() { testing::stop_private_sshd(server_dir); }
  void SetUp() override {
    ASSERT_FALSE(env.empty()) << "the private sshd could not be started";
    StartPageJourney::SetUp();
  }

  static inline std::filesystem::path server_dir;
  static inline std::map<std::string, std::string> env;
};

TEST_F(SshJourney, SshCardConnectsWithAKeyAndTheLoginSeesTheWindowsSize) {
  ASSERT_NE(welcome(), nullptr);
  DialogRobot<SSHConnectDialog> robot([this](SSHConnectDialog& dialog) {
    retype(sim, dialog.host_ctrl, "127.0.0.1");
    retype(sim, dialog.port_ctrl, env["PORT"]);
    retype(sim, dialog.user_ctrl, env["USER"]);
    retype(sim, dialog.key_ctrl, env["KEY_ED25519"]);
    sim.Char(WXK_RETURN);
  });
  click(sim, welcome()->ssh_card);
  ASSERT_TRUE(pump_until([&] { return active_page() != nullptr; }, 15000)) << "no page was opened";
  SessionTab* page = active_page();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 20000));
  ASSERT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(page->config.port, std::stoi(env["PORT"]));
  expect_far_end_sees_the_shown_size(page);
}

// A board that prints nothing for a while is not a dead board: the page stays connected across
// many keepalive intervals and answers the next key at once.
TEST_F(SshJourney, IdleSessionStaysConnectedAcrossManyKeepaliveIntervals) {
  frame->page_hooks().ssh_options.keepalive_interval = std::chrono::seconds(1);
  frame->page_hooks().ssh_options.keepalive_count = 2;
  SessionConfig c;
  c.session_type = "SSH";
  c.host = "127.0.0.1";
  c.port = std::stoi(env["PORT"]);
  c.username = env["USER"];
  c.key_path = env["KEY_ED25519"];
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 20000));
  ASSERT_TRUE(messages.empty()) << messages.front();
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == page->canvas; }, 5000));

  // Eight intervals of silence: four times what the dead-peer rule allows without answers.
  auto idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < idle_until) {
    pump_until([] { return false; }, 250);
    ASSERT_TRUE(page->is_connected()) << "an idle but answering board was declared dead";
  }
  EXPECT_TRUE(messages.empty()) << messages.front();
  type(sim, "echo still-$((6*7))\n");
  EXPECT_TRUE(screen_has(page, "still-42")) << screen_text(page->term);
}

}  // namespace
}  // namespace korvanex
