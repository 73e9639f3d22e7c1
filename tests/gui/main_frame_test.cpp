// The main window's page bookkeeping, driven as a user would through its commands.
#include <gtest/gtest.h>
#include <filesystem>
#include <wx/menu.h>

#include "app/version.h"
#include "gui/common/command_ids.h"
#include "gui/main_window/main_frame.h"
#include "gui/common/standard_button.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;

// Runs a real MainFrame in a temporary program directory and checks its tabs, tab menu and top
// buttons through FakePage objects supplied by a page factory. Tests put pages in with add(), send
// tab commands through run_tab_command(), and compare labels, selection, menu states and the
// counters the fake pages keep. The fixture holds the frame until TearDown destroys it, so a test
// that closes the window itself must leave a live frame in its place.
SessionConfig config_for(const std::string& kind, const std::string& host) {
  SessionConfig c;
  c.session_type = kind;
  c.host = host;
  c.title = "";
  return c;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep the directory apart from those of other tests, so no stored
    // settings carry over.
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-mf-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->set_page_factory([this](wxNotebook* parent, MainFrame*, const SessionConfig& c) -> wxWindow* {
      std::string kind = c.session_type;
      auto* page = new FakePage(parent, c, kind != "SFTP" && kind != "STATUS");
      // The page keeps a pointer to this fixture field, so the pages must be gone before the
      // fixture is; TearDown destroys the frame first.
      page->closed_counter = &pages_closed;
      return page;
    });
    frame->Show();
    pump();
  }
  void TearDown() override {
    frame->Destroy();
    // A top-level wx window is deleted later by the event loop, so events are pumped before its
    // directory is removed.
    pump();
    std::filesystem::remove_all(dir);
  }

  FakePage* add(const std::string& kind, const std::string& host) {
    SessionConfig c = config_for(kind, host);
    auto* page = dynamic_cast<FakePage*>(frame->_add_session(&c, true));
    frame->refresh_toolbar_state();  // as every caller of _add_session does
    return page;
  }
  std::vector<std::string> labels() const {
    // Labels are read raw. A tab made by add() ends in five blanks, which the expected strings
    // must contain; a renamed tab has none.
    std::vector<std::string> out;
    for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
      out.push_back(u8s(frame->notebook->GetPageText(i)));
    return out;
  }
  void run_tab_command(int index, int id) {
    // The command acts on this index, which stands for the tab whose menu was opened and need not
    // be the selected one.
    frame->_menu_tab_index = index;
    wxCommandEvent event(wxEVT_MENU, id);
    frame->ProcessWindowEvent(event);
    pump();
  }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  int pages_closed = 0;
};

TEST_F(MainFrameTest, FirstStartShowsWelcomeAloneAndHidesTopButtons) {
  EXPECT_EQ(frame->GetTitle(), "Korvanex_V" + std::string(versionGlobal));
  EXPECT_EQ(labels(), std::vector<std::string>{"Welcome"});
  EXPECT_EQ(frame->_active_tab(), nullptr);
  EXPECT_FALSE(frame->top_sftp_btn->IsShown());
  EXPECT_FALSE(frame->top_status_btn->IsShown());
  EXPECT_EQ(frame->session_actions_panel->GetSize().y, 25);
}

TEST_F(MainFrameTest, BaseTitles) {
  struct Case {
    std::string kind, host, expected;
  } cases[] = {
      {"SSH", "192.168.1.5", "[SSH] 192.168.1.5"}, {"ssh", "10.0.0.2 ", "[SSH] 10.0.0.2"},
      {"SERIAL", "/dev/ttyUSB0", "[SERIAL] /dev/ttyUSB0"}, {"SFTP", "", "[SFTP]"},
      {"SSH", "", "[SSH]"}, {"LOCAL", "bash", "[LOCAL] bash"}, {"STATUS", "h", "[STATUS] h"},
      {"TELNET", "h", "Session"},
  };
  // Kinds match in any case ("ssh" gives "[SSH]"), the host is trimmed, an empty host leaves the
  // bare tag, and an unlisted kind such as TELNET falls back to "Session".
  for (const auto& c : cases)
    EXPECT_EQ(MainFrame::_base_title_for_config(config_for(c.kind, c.host)), c.expected) << c.kind << c.host;
}

TEST_F(MainFrameTest, UniqueTitlesTakeTheSmallestFreeSuffix) {
  add("SSH", "10.0.0.2");
  add("SSH", "10.0.0.2");
  EXPECT_EQ(labels(), (std::vector<std::string>{"[SSH] 10.0.0.2     ", "[SSH] 10.0.0.2(1)     "}));
  // Closing tab 0 frees the bare name while "(1)" stays in use, so the next page takes the bare
  // name again instead of "(2)".
  run_tab_command(0, ID_TAB_CLOSE);
  add("SSH", "10.0.0.2");
  EXPECT_EQ(labels(), (std::vector<std::string>{"[SSH] 10.0.0.2(1)     ", "[SSH] 10.0.0.2     "}));
}

TEST_F(MainFrameTest, RenameDropsTheBlanksAndTheNameCountsAsTaken) {
  add("SSH", "10.0.0.3");
  frame->ask_new_page_name = [](const wxString& current, wxString& answer) {
    EXPECT_EQ(current, "[SSH] 10.0.0.3");
    answer = "  [SSH] 10.0.0.2 ";
    return true;
  };
  run_tab_command(0, ID_TAB_RENAME);
  add("SSH", "10.0.0.2");
  EXPECT_EQ(labels(), (std::vector<std::string>{"[SSH] 10.0.0.2", "[SSH] 10.0.0.2(1)     "}));

  frame->ask_new_page_name = [](const wxString&, wxString& answer) {
    answer = "ignored";
    return false;  // Cancel changes nothing.
  };
  run_tab_command(1, ID_TAB_RENAME);
  EXPECT_EQ(labels()[1], "[SSH] 10.0.0.2(1)     ");
}

TEST_F(MainFrameTest, CloseAllAndCloseOthers) {
  add("SSH", "a");
  FakePage* kept = add("SERIAL", "/dev/ttyS0");
  add("LOCAL", "bash");
  // Index 1 is the serial page, so two of the three pages close. Adding "b" makes two again, and
  // closing all brings the counter from 2 to 4.
  run_tab_command(1, ID_TAB_CLOSE_OTHERS);
  ASSERT_EQ(frame->notebook->GetPageCount(), 1u);
  EXPECT_EQ(frame->_tab_at(0), kept);
  EXPECT_EQ(frame->notebook->GetSelection(), 0);
  EXPECT_EQ(pages_closed, 2);

  add("SSH", "b");
  run_tab_command(0, ID_TAB_CLOSE_ALL);
  EXPECT_EQ(labels(), std::vector<std::string>{"Welcome"});
  EXPECT_EQ(frame->notebook->GetSelection(), 0);
  EXPECT_EQ(pages_closed, 4);
  EXPECT_FALSE(frame->top_sftp_btn->IsShown());
}

TEST_F(MainFrameTest, CommandsOnTheWelcomePageOrAStaleIndexDoNothing) {
  // Index 0 is the Welcome page, which is no session page, and index 5 lies past the end of a
  // one-page notebook.
  run_tab_command(0, ID_TAB_CLOSE);
  run_tab_command(5, ID_TAB_COPY);
  EXPECT_EQ(labels(), std::vector<std::string>{"Welcome"});
}

TEST_F(MainFrameTest, CopyMakesAConnectedPageWithTheSameSettings) {
  FakePage* first = add("SERIAL", "/dev/ttyUSB0");
  // Changed after the page was made, so the copy must take the page's current settings and not
  // those it was created from.
  first->config.port = 9600;
  run_tab_command(0, ID_TAB_COPY);
  ASSERT_EQ(frame->notebook->GetPageCount(), 2u);
  auto* copy = dynamic_cast<FakePage*>(frame->_tab_at(1));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->config.title, "[SERIAL] /dev/ttyUSB0(1)");
  EXPECT_EQ(copy->config.port, 9600);
  EXPECT_EQ(copy->connects, 1);
  EXPECT_EQ(frame->notebook->GetSelection(), 1);
}

TEST_F(MainFrameTest, ConnectAndDisconnectFollowTheKindAndState) {
  FakePage* local = add("LOCAL", "bash");
  // The caller owns the returned menu. Item states are fixed when it is built, so it is built anew
  // after each change of state.
  std::unique_ptr<wxMenu> menu(frame->_build_tab_menu(0));
  EXPECT_FALSE(menu->IsEnabled(ID_TAB_CONNECT));
  EXPECT_FALSE(menu->IsEnabled(ID_TAB_DISCONNECT));
  EXPECT_TRUE(menu->IsEnabled(ID_TAB_COPY));
  // Sent past the disabled menu item, so the command handler has to refuse a LOCAL page on its
  // own.
  run_tab_command(0, ID_TAB_CONNECT);
  EXPECT_EQ(local->connects, 0);

  FakePage* ssh = add("SSH", "h");
  menu.reset(frame->_build_tab_menu(1));
  EXPECT_TRUE(menu->IsEnabled(ID_TAB_CONNECT));
  EXPECT_FALSE(menu->IsEnabled(ID_TAB_DISCONNECT));
  run_tab_command(1, ID_TAB_CONNECT);
  EXPECT_EQ(ssh->connects, 1);
  menu.reset(frame->_build_tab_menu(1));
  EXPECT_FALSE(menu->IsEnabled(ID_TAB_CONNECT));
  EXPECT_TRUE(menu->IsEnabled(ID_TAB_DISCONNECT));
  run_tab_command(1, ID_TAB_DISCONNECT);
  EXPECT_EQ(ssh->disconnects, 1);
}

TEST_F(MainFrameTest, TopButtonsOnlyForAnSshTerminalPage) {
  FakePage* ssh = add("SSH", "h");
  pump();
  EXPECT_TRUE(frame->top_sftp_btn->IsShown());
  EXPECT_TRUE(frame->top_status_btn->IsShown());
  EXPECT_TRUE(frame->top_sftp_btn->IsEnabled());

  // The buttons straddle the strip and the tab row at the right edge, "SFTP" left of "Status".
  wxRect sftp = frame->top_sftp_btn->GetRect(), status = frame->top_status_btn->GetRect();
  // GetRight() is the last pixel inside the rectangle, so adding 1 gives the first one outside.
  // That leaves a gap of 6 between the buttons and 14 to the panel's edge.
  EXPECT_EQ(status.x, sftp.GetRight() + 1 + 6);
  EXPECT_EQ(status.GetRight() + 1, frame->session_area_panel->GetClientSize().x - 14);
  EXPECT_LE(sftp.y, 25);

  add("SFTP", "h");
  pump();
  EXPECT_FALSE(frame->top_sftp_btn->IsShown());
  add("SERIAL", "/dev/ttyS0");
  pump();
  EXPECT_FALSE(frame->top_sftp_btn->IsShown());

  // Going back to the SSH page must show the buttons again, and the click must then reach that
  // page and not the last one added.
  frame->notebook->SetSelection(0);
  pump();
  EXPECT_TRUE(frame->top_sftp_btn->IsShown());
  wxCommandEvent click(wxEVT_BUTTON, ID_TOP_SFTP_PANEL);
  click.SetEventObject(frame->top_sftp_btn);
  frame->top_sftp_btn->ProcessWindowEvent(click);
  EXPECT_EQ(ssh->sftp_toggles, 1);
}

TEST_F(MainFrameTest, ClosingTheWindowClosesEveryPage) {
  add("SSH", "a");
  add("SERIAL", "b");
  MainFrame* f = frame;
  f->Close(true);
  pump();
  EXPECT_EQ(pages_closed, 2);
  // The frame destroyed itself; give TearDown a fresh one to destroy.
  MainFrameOptions options;
  options.program_dir = dir;
  options.redirect_logs = false;
  frame = new MainFrame(options);
}

}  // namespace
}  // namespace korvanex
