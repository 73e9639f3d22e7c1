// The main window's history operations on a real window and a real history file: reopening from
// the history column, edit and reconnect, rename, delete and clear through the row menu's
// commands. Passwords go to an in-memory credential store that outlives the window.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "gui/common/command_ids.h"
#include "gui/dialogs/connection_dialogs.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;

// Drives a real MainFrame through its history operations and checks that the list in memory, the
// rows of the history panel and the file on disk agree afterwards. Tests fill the list with
// _record_session_history, which puts the newest entry first, so row numbers depend on the order
// of recording. They then act through row_command or open_history_session, while callbacks held by
// the fixture or set by the test answer the dialogs and questions. Opened sessions become FakePage
// objects whose title and connect count can be read back.
SessionConfig entry(const std::string& kind, const std::string& host, int port = 22) {
  SessionConfig c;
  c.session_type = kind;
  c.host = host;
  c.port = port;
  c.title = "";
  return c;
}

// Each test gets its own directory, named after the process and the test, so parallel runs do not
// share a history file. The fixture holds the credential store itself, so passwords survive when a
// window is destroyed and made again.
class HistoryGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-hist-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, so the window starts with
    // an empty program directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_shared<MemoryCredentialStore>();
    make_frame();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no window. Destroy only schedules
    // the deletion of a top-level window; the pump lets it happen before the directory goes.
    if (frame) frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  // Also serves as a restart: a second call builds a new window over the same directory and store.
  // It overwrites the frame pointer, so the caller must destroy the old window first.
  void make_frame() {
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->credential_store = store;
    // Has to follow the assignment of the store, because the file holds no passwords and the
    // loaded entries are expected to have theirs. The refresh then hands the loaded list to the
    // panel.
    frame->session_history = frame->_load_session_history();
    frame->_refresh_welcome_history();
    // Fake pages replace the real ones, so the hosts and ports used in these tests need not exist.
    frame->set_page_factory([](wxNotebook* parent, MainFrame*, const SessionConfig& c) -> wxWindow* {
      return new FakePage(parent, c, c.session_type != "SFTP" && c.session_type != "STATUS");
    });
    // Stands in for showing a dialog modally. The answer callback gets the live dialog, so it can
    // read and fill the controls before returning the button's id; with no callback the dialog
    // counts as cancelled.
    frame->run_dialog = [this](wxDialog& dialog) {
      dialogs.push_back(u8s(dialog.GetTitle()));
      return answer ? answer(dialog) : wxID_CANCEL;
    };
    frame->show_message = [this](const wxString& text, const wxString&, long, wxWindow*) {
      questions.push_back(u8s(text));
      return message_answer;
    };
    frame->Show();
    pump();
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& c : frame->session_history) out.push_back(c.title);
    return out;
  }
  // Null when the tab is missing or of another class, and the tests dereference the result
  // directly, so the page has to exist.
  FakePage* page(int index) const { return dynamic_cast<FakePage*>(frame->_tab_at(index)); }
  // Counts only the notebook pages for which _tab_at gives a session tab.
  int pages() const {
    int n = 0;
    for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i) n += frame->_tab_at(static_cast<int>(i)) != nullptr;
    return n;
  }
  // Puts the row where an opened row menu would have left it and sends the chosen item's command
  // to the window, without showing a menu. A row of -1 means that no row was under the pointer.
  void row_command(int row, int id) {
    frame->history_panel->_menu_index = row;
    wxCommandEvent event(wxEVT_MENU, id);
    frame->ProcessWindowEvent(event);
    pump();
  }
  // Read in binary so that two results can be compared byte for byte. A file that cannot be opened
  // gives an empty string, which differs from the "[]" of a cleared history.
  std::string file_text() const {
    std::ifstream in(frame->session_history_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  std::shared_ptr<MemoryCredentialStore> store;
  MainFrame* frame = nullptr;
  std::vector<std::string> dialogs;
  std::function<int(wxDialog&)> answer;
  std::vector<std::string> questions;
  // Questions are answered yes unless a test says otherwise, so a test of refusal must set this
  // first.
  int message_answer = wxID_YES;
};

TEST_F(HistoryGlueTest, DoubleClickOpensConnectsAndMovesTheEntryToTheFront) {
  frame->_record_session_history(entry("SERIAL", "COM3", 115200));
  frame->_record_session_history(entry("LOCAL", "/bin/bash", 0));
  frame->_record_session_history(entry("SSH", "10.0.0.2"));
  ASSERT_EQ(titles(), (std::vector<std::string>{"[SSH] 10.0.0.2", "[LOCAL] /bin/bash", "[SERIAL] COM3"}));
  EXPECT_EQ(frame->history_panel->history_items.size(), 3u);

  // As the history column's list reports a double click (or Enter) on its third row.
  frame->history_panel->history_list->SetItemState(2, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, frame->history_panel->history_list->GetId());
  // The selection and the event both name row 2, so the test does not depend on which of them the
  // handler reads.
  activated.m_itemIndex = 2;
  activated.SetEventObject(frame->history_panel->history_list);
  frame->history_panel->history_list->ProcessWindowEvent(activated);
  pump();
  ASSERT_EQ(pages(), 1);
  EXPECT_EQ(page(0)->config.session_type, "SERIAL");
  EXPECT_EQ(page(0)->get_display_name(), "[SERIAL] COM3");
  EXPECT_EQ(page(0)->connects, 1);
  EXPECT_TRUE(page(0)->is_connected());
  // Only the opened entry moves: SSH, LOCAL, SERIAL becomes SERIAL, SSH, LOCAL, and the other two
  // keep their order.
  EXPECT_EQ(titles(), (std::vector<std::string>{"[SERIAL] COM3", "[SSH] 10.0.0.2", "[LOCAL] /bin/bash"}));
  EXPECT_EQ(frame->history_panel->history_items.front().host, "COM3");

  // Opened again while its page is open: the page gets a counter, the entry keeps its title.
  frame->open_history_session(0);
  EXPECT_EQ(page(1)->get_display_name(), "[SERIAL] COM3(1)");
  EXPECT_EQ(titles().front(), "[SERIAL] COM3");
  EXPECT_EQ(frame->session_history.size(), 3u);

  // With three entries the valid rows are 0 to 2. One past the end and -1 must both be ignored,
  // leaving the two pages already open.
  frame->open_history_session(3);
  frame->open_history_session(-1);
  EXPECT_EQ(pages(), 2);
}

TEST_F(HistoryGlueTest, RenamedEntryKeepsItsNameWhenReopened) {
  frame->_record_session_history(entry("SSH", "10.0.0.2"));
  frame->_record_session_history(entry("SSH", "10.0.0.3"));
  std::string asked_with;
  // The callback receives the current title and writes the new one; returning false means the user
  // cancelled. The spaces around the name must be trimmed before it is stored.
  frame->ask_history_name = [&](const wxString& current, wxString& answer_text) {
    asked_with = u8s(current);
    answer_text = "  Lab board ";
    return true;
  };
  row_command(1, ID_HISTORY_RENAME);
  EXPECT_EQ(asked_with, "[SSH] 10.0.0.2");
  EXPECT_EQ(titles(), (std::vector<std::string>{"[SSH] 10.0.0.3", "Lab board"}));
  EXPECT_EQ(pages(), 0) << "renaming opens nothing";

  frame->open_history_session(1);
  EXPECT_EQ(page(0)->get_display_name(), "Lab board");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Lab board", "[SSH] 10.0.0.3"}));

  frame->ask_history_name = [](const wxString&, wxString&) { return false; };
  row_command(0, ID_HISTORY_RENAME);
  EXPECT_EQ(titles().front(), "Lab board");
  frame->ask_history_name = [](const wxString&, wxString& answer_text) {
    // A name of spaces only is empty after trimming, which gives the entry its default title back
    // instead of a blank row.
    answer_text = "   ";
    return true;
  };
  row_command(0, ID_HISTORY_RENAME);
  EXPECT_EQ(titles().front(), "[SSH] 10.0.0.2");
  EXPECT_EQ(page(0)->get_display_name(), "Lab board") << "open pages keep their titles";
}

TEST_F(HistoryGlueTest, EditAndConnectUpdatesTheEntryInPlace) {
  SessionConfig other = entry("SSH", "10.0.0.9");
  frame->_record_session_history(other);
  SessionConfig status = entry("STATUS", "10.0.0.2");
  status.username = "pi";
  status.password = "pw";
  frame->_record_session_history(status);
  frame->_record_session_history(entry("SERIAL", "COM3", 115200));
  frame->ask_history_name = [](const wxString&, wxString& answer_text) {
    answer_text = "Lab board";
    return true;
  };
  // The rows are now SERIAL, STATUS, SSH, so row 1 is the STATUS entry. Its own name lets the test
  // see that an edit keeps a name the user chose.
  row_command(1, ID_HISTORY_RENAME);
  std::string shown_password;
  answer = [&](wxDialog& dialog) {
    // A STATUS entry is edited in the SSH dialog. The cast to a reference throws if another dialog
    // appears, so a wrong choice fails the test here.
    auto& ssh = dynamic_cast<SSHConnectDialog&>(dialog);
    shown_password = u8s(ssh.password_ctrl->GetValue());
    ssh.port_ctrl->SetValue("2222");
    ssh.password_ctrl->SetValue("new-pw");
    return wxID_OK;
  };
  row_command(1, ID_HISTORY_EDIT_RECONNECT);
  EXPECT_EQ(dialogs, std::vector<std::string>{"新建 SSH"});
  EXPECT_EQ(shown_password, "pw");
  ASSERT_EQ(pages(), 1);
  EXPECT_EQ(page(0)->config.session_type, "STATUS");
  EXPECT_EQ(page(0)->config.port, 2222);
  EXPECT_EQ(page(0)->get_display_name(), "Lab board");
  EXPECT_EQ(page(0)->connects, 1);
  // Another port is still the same entry: updated and moved to the front under its own name,
  // with its new password in the store; nothing is added beside it.
  ASSERT_EQ(frame->session_history.size(), 3u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Lab board", "[SERIAL] COM3", "[SSH] 10.0.0.9"}));
  EXPECT_EQ(frame->session_history[0].port, 2222);
  EXPECT_EQ(frame->session_history[0].password, "new-pw");
  // Only the STATUS session has a password, so a second item would mean that the one saved under
  // the old port was left behind.
  ASSERT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(store->entries().begin()->second, "new-pw");

  // An entry under its default title takes the edited session's; edited into the key of another
  // entry, the two become one.
  answer = [&](wxDialog& dialog) {
    auto& ssh = dynamic_cast<SSHConnectDialog&>(dialog);
    ssh.host_ctrl->SetValue("10.0.0.9");
    return wxID_OK;
  };
  frame->_record_session_history(entry("SSH", "10.0.0.5"));
  row_command(0, ID_HISTORY_EDIT_RECONNECT);
  EXPECT_EQ(titles(), (std::vector<std::string>{"[SSH] 10.0.0.9", "Lab board", "[SERIAL] COM3"}));

  // An ADB entry edited in the local dialog becomes a plain local shell with the default title.
  SessionConfig adb = entry("LOCAL", "/bin/bash", 0);
  adb.startup_command = "exec adb shell";
  adb.title = "ADB";
  frame->_record_session_history(adb);
  answer = [](wxDialog&) { return wxID_OK; };
  row_command(0, ID_HISTORY_EDIT_RECONNECT);
  EXPECT_EQ(dialogs.back(), "新建 Local");
  EXPECT_EQ(frame->session_history[0].title, "[LOCAL] /bin/bash");
  EXPECT_EQ(frame->session_history[0].startup_command, "");
  EXPECT_EQ(frame->session_history.size(), 4u);

  // Cancel creates and records nothing.
  answer = nullptr;
  int before = pages();
  // Comparing the whole file also catches a cancelled edit that merely reorders the entries, which
  // a count would miss.
  std::string file = file_text();
  row_command(1, ID_HISTORY_EDIT_RECONNECT);
  EXPECT_EQ(pages(), before);
  EXPECT_EQ(file_text(), file);
}

TEST_F(HistoryGlueTest, DeleteAndClearAskFirst) {
  frame->_record_session_history(entry("SSH", "a"));
  frame->_record_session_history(entry("SSH", "b"));
  frame->_record_session_history(entry("SSH", "c"));
  // The list is c, b, a. Deleting needs a row, so -1 does nothing, whereas clearing concerns the
  // whole list and asks even with -1.
  row_command(-1, ID_HISTORY_DELETE);
  EXPECT_EQ(frame->session_history.size(), 3u);
  EXPECT_TRUE(questions.empty()) << "no row, no question";

  message_answer = wxID_NO;
  row_command(1, ID_HISTORY_DELETE);
  row_command(-1, ID_HISTORY_CLEAR);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[0].find("[SSH] b"), std::string::npos) << questions[0];
  EXPECT_EQ(frame->session_history.size(), 3u) << "answered no: nothing goes";

  message_answer = wxID_YES;
  row_command(1, ID_HISTORY_DELETE);
  EXPECT_EQ(titles(), (std::vector<std::string>{"[SSH] c", "[SSH] a"}));
  EXPECT_EQ(frame->history_panel->history_items.size(), 2u);
  row_command(-1, ID_HISTORY_CLEAR);
  EXPECT_TRUE(frame->session_history.empty());
  EXPECT_TRUE(frame->history_panel->history_items.empty());
  // Clearing writes an empty JSON array and does not remove the file.
  EXPECT_EQ(file_text(), "[]");
  questions.clear();
  row_command(-1, ID_HISTORY_CLEAR);
  EXPECT_TRUE(questions.empty()) << "an empty history is not asked about";
}

TEST_F(HistoryGlueTest, PasswordsLiveInTheStoreAndComeBackOnTheNextStart) {
  SessionConfig ssh = entry("SSH", "10.0.0.2");
  ssh.username = "pi";
  ssh.password = "first-secret";
  frame->_record_session_history(ssh);
  // The same session with another password must update the entry and its stored password, not add
  // a second of either.
  ssh.password = "second-secret";
  frame->_record_session_history(ssh);
  EXPECT_EQ(frame->session_history.size(), 1u);
  // Both passwords contain this word, so one search covers the old and the new one.
  EXPECT_EQ(file_text().find("secret"), std::string::npos);
  auto kept = store->entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.begin()->second, "second-secret");

  // The old window has to be gone before the next one opens the same directory. TearDown later
  // destroys only the new window, since make_frame replaces the pointer.
  frame->Destroy();
  pump();
  make_frame();
  ASSERT_EQ(frame->session_history.size(), 1u);
  EXPECT_EQ(frame->session_history[0].password, "second-secret");
  EXPECT_EQ(frame->history_panel->history_items.size(), 1u);
}

}  // namespace
}  // namespace korvanex
