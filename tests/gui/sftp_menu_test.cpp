// The SFTP browser's context menu, keys and "open with the desktop's application" on a real main
// window against a simulated Debian board: right clicks with the real pointer (XTest under Xvfb),
// the menu's entry picked through the panel's seam, the dialogs worked with real keys and clicks
// from inside their own loops, the board's
// files checked with its shell. The desktop's application is replaced per panel by a recorder;
// the test edits the opened copy as an editor would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/richmsgdlg.h>
#include <wx/stopwatch.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/sftp/edit_watch.h"
#include "gui/sftp/sftp_panel.h"
#include "gui_test_util.h"
#include "support/board_sim.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using korvanex::testing::BoardSim;
using testing::pump;
using testing::pump_until;
using testing::row_of;
using testing::row_point;
using testing::settle;
using testing::click;
using testing::read_file;

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

std::vector<std::string> names_of(wxListCtrl* list) {
  std::vector<std::string> out;
  for (long i = 0; i < list->GetItemCount(); ++i) out.push_back(u8s(list->GetItemText(i, 0)));
  return out;
}

template <class W>
W* find_child(wxWindow* root, const std::function<bool(W*)>& match = {}) {
  for (wxWindow* child : root->GetChildren()) {
    if (auto* w = dynamic_cast<W*>(child); w && (!match || match(w))) return w;
    if (W* deeper = find_child<W>(child, match)) return deeper;
  }
  return nullptr;
}

// Works a modal dialog from inside its own loop: once a shown dialog of type D is modal, `fill`
// runs once with it and sends its keys and clicks, which the dialog's loop then dispatches.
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
  std::string text;  // what the dialog said

 private:
  void _tick() {
    if (_done) return;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<D*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
      _done = true;
      _timer.Stop();
      if constexpr (std::is_base_of_v<wxGenericMessageDialog, D>) text = u8s(dialog->GetMessage());
      dialog->Raise();
      _fill(*dialog);
      return;
    }
  }

  std::function<void(D&)> _fill;
  wxTimer _timer;
  bool _done = false;
};

class SftpMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = new BoardSim("ssh", {"--kind", "debian"}, "sftp-menu"); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvanex-sftp-menu-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "pc");
    MainFrameOptions options;
    options.program_dir = dir;
    options.data_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(wxRect(0, 0, 1280, 800));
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
    fs::remove_all(dir);
  }

  SFTPPanel* open_panel() {
    SessionConfig c;
    c.session_type = "SSH";
    c.host = (*board_)["HOST"];
    c.port = board_->port();
    c.username = (*board_)["USER"];
    c.key_path = (*board_)["KEY"];
    page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    page->connect();
    EXPECT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 30000));
    frame->refresh_toolbar_state();
    page->toggle_sftp();
    SFTPPanel* panel = page->sftp();
    // XTest's keys do not reliably reach a GTK popup menu under Xvfb: the menu the right click
    // made is answered through the panel's seam, with the entry the test asks for.
    panel->choose_menu_entry = [this](wxMenu& menu) {
      int id = menu_entry;
      menu_entry = 0;
      menu_seen = menu.FindItem(id) && menu.IsEnabled(id);
      return menu_seen ? id : wxID_NONE;
    };
    page->splitter->SetSashPosition(220);
    settle();
    EXPECT_TRUE(pump_until([&] { return panel->remote_list->GetItemCount() > 0 && !panel->busy(); }, 30000))
        << (messages.empty() ? "" : messages[0]);
    return panel;
  }

  // Right-clicks the entry `name` of `list` with the real pointer and picks the menu's entry
  // `nth` (1: New folder, 2: Rename, 3: Delete, 4: Copy path), which must be enabled.
  void menu_on(wxListCtrl* list, const std::string& name, int nth) {
    long row = row_of(list, name);
    ASSERT_GE(row, 0) << name;
    menu_entry = SFTPPanel::kNewFolder + nth - 1;
    menu_seen = false;
    sim.MouseMove(row_point(list, row));
    settle(3);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(pump_until([&] { return menu_entry == 0; }, 10000)) << "no menu for a right click";
    EXPECT_TRUE(menu_seen) << "entry " << nth << " is missing or disabled";
    settle(3);
  }

  // A name dialog's answer, typed.
  static std::function<void(wxTextEntryDialog&)> type_name(wxUIActionSimulator& sim, std::string name) {
    return [&sim, name](wxTextEntryDialog& dialog) {
      auto* field = find_child<wxTextCtrl>(&dialog);
      click(sim, field, 3);
      sim.Char('a', wxMOD_CONTROL);
      sim.Text(name.c_str());
      sim.Char(WXK_RETURN);
    };
  }
  // Clicks the button `id` of a message dialog (ticking its check box first when asked).
  static std::function<void(wxRichMessageDialog&)> press(wxUIActionSimulator& sim, int id, bool tick = false) {
    return [&sim, id, tick](wxRichMessageDialog& dialog) {
      if (tick) click(sim, find_child<wxCheckBox>(&dialog), 3);
      click(sim, find_child<wxButton>(&dialog, [id](wxButton* b) { return b->GetId() == id; }), 3);
    };
  }

  std::string home() const { return "/home/" + (*board_)["USER"]; }

  static BoardSim* board_;
  fs::path dir;
  MainFrame* frame = nullptr;
  SessionTab* page = nullptr;
  std::vector<std::string> messages;
  wxUIActionSimulator sim;
  int menu_entry = 0;
  bool menu_seen = false;
};
BoardSim* SftpMenuTest::board_ = nullptr;

// The board's side: New folder, Rename and Delete from the right click's menu, a refused name,
// Delete from the key (a folder with a link out of it: the link goes, its target stays), F5,
// and Copy path of two entries.
TEST_F(SftpMenuTest, RemoteMenuMakesRenamesDeletesAndCopiesPaths) {
  BOARD_SIM_OR_SKIP(*board_);
  board_->exec("cd ~ && rm -rf menu && mkdir -p menu/keep 'menu/old tree/sub' && printf k > menu/keep/k.txt && "
               "printf x > 'menu/old tree/sub/x' && ln -s ../keep 'menu/old tree/to keep' && printf a > menu/a.txt");
  SFTPPanel* panel = open_panel();
  wxListCtrl* list = panel->remote_list;
  panel->remote_dir->ChangeValue(home() + "/menu");
  panel->refresh();
  ASSERT_TRUE(pump_until([&] { return row_of(list, "a.txt") >= 0 && !panel->busy(); }, 20000));

  {  // New folder
    DialogRobot<wxTextEntryDialog> robot(type_name(sim, "made here"));
    menu_on(list, "a.txt", 1);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "made here") >= 0; }, 20000))
        << (messages.empty() ? "" : messages[0]);
  }
  EXPECT_EQ(board_->exec("test -d ~/menu/'made here' && echo dir"), "dir\n");

  {  // Rename: the dialog starts with the old name
    std::string shown;
    DialogRobot<wxTextEntryDialog> robot([&](wxTextEntryDialog& d) {
      shown = u8s(d.GetValue());
      type_name(sim, "b c.txt")(d);
    });
    menu_on(list, "a.txt", 2);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "b c.txt") >= 0; }, 20000))
        << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(shown, "a.txt");
  }
  EXPECT_EQ(board_->exec("cat ~/menu/'b c.txt'; test -e ~/menu/a.txt || echo ' gone'"), "a gone\n");

  {  // A name holding "/" is refused with a message, and nothing changes on the board.
    DialogRobot<wxTextEntryDialog> robot(type_name(sim, "../x"));
    menu_on(list, "b c.txt", 2);
    ASSERT_TRUE(pump_until([&] { return robot.done() && !messages.empty(); }, 20000));
    EXPECT_EQ(messages[0].rfind("SFTP: \"../x\" cannot be a name", 0), 0u) << messages[0];
    messages.clear();
  }
  EXPECT_EQ(board_->exec("ls ~/menu"), "b c.txt\nkeep\nmade here\nold tree\n");

  {  // Delete from the menu, answered "No": nothing goes.
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_NO));
    menu_on(list, "old tree", 3);
    ASSERT_TRUE(pump_until([&] { return robot.done(); }, 20000));
    settle(20);
    EXPECT_NE(robot.text.find("\"old tree\""), std::string::npos) << robot.text;
    EXPECT_NE(robot.text.find("everything in them"), std::string::npos) << robot.text;
  }
  EXPECT_EQ(board_->exec("test -d ~/menu/'old tree' && echo kept"), "kept\n");

  {  // Delete with the key on two selected entries: the confirmation names both.
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_YES));
    // Two entries picked with the pointer, the second with Ctrl held.
    sim.MouseMove(row_point(list, row_of(list, "made here")));
    settle(3);
    sim.MouseClick();
    settle(3);
    sim.MouseMove(row_point(list, row_of(list, "old tree")));
    settle(3);
    sim.KeyDown(WXK_CONTROL);
    sim.MouseClick();
    sim.KeyUp(WXK_CONTROL);
    ASSERT_TRUE(pump_until([&] { return list->GetSelectedItemCount() == 2; }, 5000));
    sim.Char(WXK_DELETE);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "old tree") < 0 && !panel->busy(); }, 20000))
        << (messages.empty() ? "" : messages[0]);
    EXPECT_NE(robot.text.find("2"), std::string::npos) << robot.text;
    EXPECT_NE(robot.text.find("made here"), std::string::npos) << robot.text;
    EXPECT_NE(robot.text.find("old tree"), std::string::npos) << robot.text;
  }
  EXPECT_EQ(board_->exec("ls ~/menu; cat ~/menu/keep/k.txt"), "b c.txt\nkeep\nk");

  // F5 lists the focused list again: a file made on the board meanwhile shows up.
  board_->exec("printf n > ~/menu/new.txt");
  sim.MouseMove(row_point(list, row_of(list, "keep")));
  settle(3);
  sim.MouseClick();
  settle(3);
  sim.Char(WXK_F5);
  ASSERT_TRUE(pump_until([&] { return row_of(list, "new.txt") >= 0; }, 20000));

  // Copy path: the full board paths, one a line.
  for (long i = 0; i < list->GetItemCount(); ++i) {
    std::string n = u8s(list->GetItemText(i, 0));
    list->SetItemState(i, n == "b c.txt" || n == "keep" ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
  menu_on(list, "keep", 4);
  std::string copied;
  ASSERT_TRUE(pump_until([&] {
    wxClipboardLocker lock;
    wxTextDataObject text;
    if (!!lock && wxTheClipboard->GetData(text)) copied = u8s(text.GetText());
    return !copied.empty();
  }, 5000));
  EXPECT_EQ(copied, home() + "/menu/b c.txt\n" + home() + "/menu/keep");

  // The keyboard's menu key opens the same menu for the selection.
  {
    wxClipboardLocker lock;
    wxTheClipboard->SetData(new wxTextDataObject("nothing yet"));
  }
  menu_entry = SFTPPanel::kCopyPath;
  menu_seen = false;
  list->SetFocus();
  settle(3);
  sim.Char(WXK_MENU);
  ASSERT_TRUE(pump_until([&] { return menu_entry == 0; }, 10000)) << "no menu for the menu key";
  EXPECT_TRUE(menu_seen);
  copied.clear();
  ASSERT_TRUE(pump_until([&] {
    wxClipboardLocker lock;
    wxTextDataObject text;
    if (!!lock && wxTheClipboard->GetData(text)) copied = u8s(text.GetText());
    return copied != "nothing yet" && !copied.empty();
  }, 5000));
  EXPECT_EQ(copied, home() + "/menu/b c.txt\n" + home() + "/menu/keep");
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// The PC's side: the same menu on a temporary folder; a folder holding a link to a folder
// outside is deleted without touching what the link points to.
TEST_F(SftpMenuTest, LocalMenuMakesRenamesDeletesAndCopiesPaths) {
  BOARD_SIM_OR_SKIP(*board_);
  fs::path pc = dir / "pc";
  fs::create_directories(pc / "outside");
  spit(pc / "outside" / "precious.txt", "p");
  fs::create_directories(pc / "work" / "tree" / "deep");
  spit(pc / "work" / "tree" / "deep" / "f", "f");
  fs::create_directory_symlink(pc / "outside", pc / "work" / "tree" / "link out");
  spit(pc / "work" / "one.txt", "1");
  SFTPPanel* panel = open_panel();
  wxListCtrl* list = panel->local_list;
  panel->local_dir->ChangeValue((pc / "work").string());
  panel->refresh();
  ASSERT_TRUE(pump_until([&] { return row_of(list, "one.txt") >= 0; }, 10000));

  {
    DialogRobot<wxTextEntryDialog> robot(type_name(sim, "fresh"));
    menu_on(list, "one.txt", 1);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "fresh") >= 0; }, 10000));
  }
  EXPECT_TRUE(fs::is_directory(pc / "work" / "fresh"));
  {  // Renaming onto a name that is there is refused: nothing is replaced.
    DialogRobot<wxTextEntryDialog> robot(type_name(sim, "fresh"));
    menu_on(list, "one.txt", 2);
    ASSERT_TRUE(pump_until([&] { return robot.done() && !messages.empty(); }, 10000));
    EXPECT_NE(messages[0].find("already exists"), std::string::npos) << messages[0];
    messages.clear();
  }
  {
    DialogRobot<wxTextEntryDialog> robot(type_name(sim, "two.txt"));
    menu_on(list, "one.txt", 2);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "two.txt") >= 0; }, 10000));
  }
  EXPECT_EQ(read_file(pc / "work" / "two.txt"), "1");
  {
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_YES));
    menu_on(list, "tree", 3);
    ASSERT_TRUE(pump_until([&] { return robot.done() && row_of(list, "tree") < 0; }, 10000));
  }
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"fresh", "two.txt"}));
  EXPECT_EQ(read_file(pc / "outside" / "precious.txt"), "p");

  menu_on(list, "two.txt", 4);
  std::string copied;
  ASSERT_TRUE(pump_until([&] {
    wxClipboardLocker lock;
    wxTextDataObject text;
    if (!!lock && wxTheClipboard->GetData(text)) copied = u8s(text.GetText());
    return copied == (pc / "work" / "two.txt").string();
  }, 5000)) << copied;
  EXPECT_TRUE(messages.empty()) << messages[0];
}

// A board's file opened by double click: downloaded into the page's private folder and handed
// to the desktop's application; an editor's empty intermediate write is never offered; the
// finished edit is offered naming the board's path, and "yes" puts it on the board with the
// file's own permission bits; with "don't ask again" the next edit goes up unasked. Closing
// the page removes the copies.
TEST_F(SftpMenuTest, DoubleClickOpensACopyAndItsEditsGoBackToTheBoard) {
  BOARD_SIM_OR_SKIP(*board_);
  board_->exec("cd ~ && rm -rf edit && mkdir edit && printf 'old text' > 'edit/my file.sh' && chmod 754 'edit/my file.sh'");
  SFTPPanel* panel = open_panel();
  std::vector<fs::path> opened;
  panel->open_file = [&](const fs::path& file, std::string&) {
    opened.push_back(file);
    return true;
  };
  panel->edit_poll_ms = 300;
  wxListCtrl* list = panel->remote_list;
  panel->remote_dir->ChangeValue(home() + "/edit");
  panel->refresh();
  ASSERT_TRUE(pump_until([&] { return row_of(list, "my file.sh") >= 0 && !panel->busy(); }, 20000));

  // Xvfb may split a double click on a loaded machine: it is made again while nothing happened.
  auto double_click = [&] {
    sim.MouseMove(row_point(list, row_of(list, "my file.sh")));
    settle(3);
    sim.MouseDblClick();
  };
  double_click();
  int tries = 1;
  wxStopWatch since;
  ASSERT_TRUE(pump_until([&] {
    if (!opened.empty()) return true;
    if (tries < 3 && since.Time() > 3000 && !panel->busy()) {
      double_click();
      ++tries;
      since.Start();
    }
    return false;
  }, 30000)) << (messages.empty() ? "" : messages[0]);
  ASSERT_EQ(opened.size(), 1u);
  fs::path copy = opened[0];
  EXPECT_EQ(copy.filename(), "my file.sh");
  EXPECT_EQ(copy.parent_path().parent_path(), panel->open_folder());
  EXPECT_EQ(read_file(copy), "old text");
  struct stat st {};
  ASSERT_EQ(::stat(panel->open_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "the copy must not be executable";

  auto polls_pass = [&](int n) {
    int until = panel->edit_polls() + n;
    return pump_until([&] { return panel->edit_polls() >= until; }, 10000);
  };
  {  // An editor truncates first: the empty file held for several polls is not offered.
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_NO));
    spit(copy, "");
    ASSERT_TRUE(polls_pass(4));
    EXPECT_FALSE(robot.done()) << robot.text;
  }
  EXPECT_EQ(board_->exec("cat ~/edit/'my file.sh'"), "old text");

  {  // The finished edit is offered; "yes" with "don't ask again".
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_YES, true));
    spit(copy, "new text\n");
    ASSERT_TRUE(pump_until([&] { return robot.done(); }, 10000));
    EXPECT_NE(robot.text.find(home() + "/edit/my file.sh"), std::string::npos) << robot.text;
    ASSERT_TRUE(pump_until([&] { return !panel->busy(); }, 20000));
    ASSERT_TRUE(polls_pass(1));
  }
  EXPECT_EQ(board_->exec("cat ~/edit/'my file.sh'; stat -c %a ~/edit/'my file.sh'; ls -A ~/edit | wc -l"),
            "new text\n754\n1\n");
  {  // The next edit goes up without a question.
    DialogRobot<wxRichMessageDialog> robot(press(sim, wxID_NO));
    spit(copy, "third\n");
    ASSERT_TRUE(pump_until([&] { return board_->exec("cat ~/edit/'my file.sh'") == "third\n"; }, 20000));
    EXPECT_FALSE(robot.done()) << robot.text;
  }
  EXPECT_TRUE(messages.empty()) << messages[0];

  fs::path folder = panel->open_folder();
  frame->_remove_tab(frame->notebook->FindPage(page));
  ASSERT_TRUE(pump_until([&] { return !fs::exists(folder); }, 10000));
}

// When an opened copy counts as ready to go back.
TEST(EditWatch, OffersAChangeOnlyOnceItHeldStillAndIsNotAnEditorsEmptyWrite) {
  FileStamp original{true, 8, 100};
  FileStamp changed{true, 9, 200}, empty{true, 0, 150}, gone{};
  struct Case {
    const char* what;
    FileStamp original;
    std::vector<FileStamp> polls;
    std::vector<bool> ready;
  } cases[] = {
      {"unchanged", original, {original, original}, {false, false}},
      {"a change is offered after one still poll", original, {changed, changed, changed}, {false, true, true}},
      {"a file still growing waits", original, {empty, FileStamp{true, 4, 160}, changed, changed}, {false, false, false, true}},
      {"an empty copy of a full file is never offered", original, {empty, empty, empty}, {false, false, false}},
      {"an empty file stays empty on purpose", FileStamp{true, 0, 100}, {empty, empty}, {false, true}},
      {"a copy being replaced is not there", original, {gone, gone}, {false, false}},
  };
  for (const auto& c : cases) {
    EditWatch w(c.original);
    for (std::size_t i = 0; i < c.polls.size(); ++i) EXPECT_EQ(w.poll(c.polls[i]), c.ready[i]) << c.what << " poll " << i;
  }
  // Settled (uploaded or declined): quiet until the next change.
  EditWatch w(original);
  w.poll(changed);
  ASSERT_TRUE(w.poll(changed));
  w.settled(changed);
  EXPECT_FALSE(w.poll(changed));
  EXPECT_FALSE(w.poll(changed));
  FileStamp again{true, 9, 300};
  EXPECT_FALSE(w.poll(again));
  EXPECT_TRUE(w.poll(again));
}

}  // namespace
}  // namespace korvanex
