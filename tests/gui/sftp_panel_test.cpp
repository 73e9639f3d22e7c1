// The SFTP browser on a real main window against a simulated Debian board: the user's path with
// the real pointer and keys (XTest under Xvfb) through the "SFTP" button, the lists, the path
// fields, a drag from the local list to the remote one, the download button, a file-manager drop
// delivered as GTK delivers it (a text/uri-list), and the layout and texts of the panel. With
// KORVANEX_SCREENSHOTS=DIR set, the panel is saved there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/sftp/sftp_only_tab.h"
#include "gui/sftp/sftp_panel.h"
#include "gui/common/standard_button.h"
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
using testing::centre_of;
using testing::click;
using testing::read_file;
using testing::shot;

struct Shown {
  std::string caption, text;
};

class SftpPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = new BoardSim("ssh", {"--kind", "debian"}, "sftp-gui"); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvanex-sftp-gui-" + std::to_string(::getpid()));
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
      messages.push_back({u8s(caption), u8s(message)});
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    settle(20);
  }
  void TearDown() override {
    frame->Destroy();
    pump();
    fs::remove_all(dir);
  }

  SessionTab* open_ssh() {
    SessionConfig c;
    c.session_type = "SSH";
    c.host = (*board_)["HOST"];
    c.port = board_->port();
    c.username = (*board_)["USER"];
    c.key_path = (*board_)["KEY"];
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    page->connect();
    EXPECT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 30000));
    frame->refresh_toolbar_state();
    settle();
    return page;
  }

  static BoardSim* board_;
  fs::path dir;
  MainFrame* frame = nullptr;
  std::vector<Shown> messages;
  wxUIActionSimulator sim;
};
BoardSim* SftpPanelTest::board_ = nullptr;

TEST(SftpDragPayload, CarriesItsSideAndPathsOneALine) {
  EXPECT_EQ(make_drag_payload(true, {"/tmp/a", "/tmp/b c"}), "LOCAL|/tmp/a\n/tmp/b c");
  EXPECT_EQ(make_drag_payload(false, {"/home/pi/x"}), "REMOTE|/home/pi/x");
  std::vector<std::string> paths;
  EXPECT_TRUE(parse_drag_payload("REMOTE|/a\r\n\n/b\r", "REMOTE|", paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_FALSE(parse_drag_payload("LOCAL|/a", "REMOTE|", paths));
  EXPECT_FALSE(parse_drag_payload("some text", "LOCAL|", paths));
}

// The user's path: the "SFTP" button shows the panel, which lists the login folder; a folder
// (a link to one, too) is entered by double click and left with the up button; a typed local
// path with Enter lists it; a file dragged from the local list to the remote one is uploaded;
// a remote file selected and downloaded by the button arrives; the close button hides it all.
TEST_F(SftpPanelTest, BrowseDragUploadAndDownloadWithThePointer) {
  BOARD_SIM_OR_SKIP(*board_);
  board_->exec("cd ~ && rm -rf docs linked && mkdir -p docs/inner && printf 'from the board' > docs/board.txt && "
                    "ln -s docs linked");
  SessionTab* page = open_ssh();
  ASSERT_TRUE(page->is_connected()) << (messages.empty() ? "" : messages[0].text);
  ASSERT_TRUE(frame->top_sftp_btn->IsShown());
  click(sim, frame->top_sftp_btn, 3);
  ASSERT_TRUE(pump_until([&] { return page->sftp() && page->sftp()->IsShownOnScreen(); }, 5000));
  SFTPPanel* panel = page->sftp();
  page->splitter->SetSashPosition(220);  // room for the lists, as a user would drag it
  settle();
  ASSERT_TRUE(pump_until([&] { return row_of(panel->remote_list, "docs") >= 0; }, 30000))
      << (messages.empty() ? "" : messages[0].text);
  EXPECT_EQ(u8s(panel->remote_dir->GetValue()), "/home/" + (*board_)["USER"]);

  // Layout and texts.
  EXPECT_EQ(panel->remote_list->GetColumnCount(), 3);
  wxListItem col;
  col.SetMask(wxLIST_MASK_TEXT);
  panel->remote_list->GetColumn(0, col);
  EXPECT_EQ(col.GetText(), "Name");
  EXPECT_EQ(panel->remote_list->GetColumnWidth(0), 260);
  long docs = row_of(panel->remote_list, "docs");
  EXPECT_EQ(panel->remote_list->GetItemText(docs, 1), "dir");
  EXPECT_EQ(panel->close_btn->GetSize(), wxSize(32, 28));
  EXPECT_TRUE(panel->close_btn->IsShown());
  shot("sftp_panel");

  // A link to a folder is entered by double click (activation follows links).
  // Xvfb stamps each event when it handles it, so on a loaded machine the two clicks can land
  // further apart than the double-click time and count as two single clicks; the double click is
  // made again when the list is idle and still shows the login folder a while later.
  auto double_click_linked = [&] {
    sim.MouseMove(row_point(panel->remote_list, row_of(panel->remote_list, "linked")));
    settle(3);
    sim.MouseDblClick();
  };
  double_click_linked();
  int tries = 1;
  wxStopWatch since;
  ASSERT_TRUE(pump_until([&] {
    if (row_of(panel->remote_list, "board.txt") >= 0) return true;
    if (tries < 3 && since.Time() > 3000 && !panel->busy() && row_of(panel->remote_list, "linked") >= 0) {
      double_click_linked();
      ++tries;
      since.Start();
    }
    return false;
  }, 20000));
  EXPECT_EQ(u8s(panel->remote_dir->GetValue()), "/home/" + (*board_)["USER"] + "/docs");

  // A typed local folder, Enter.
  std::ofstream(dir / "pc" / "from_pc.txt") << "made on the pc";
  click(sim, panel->local_dir, 3);
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == panel->local_dir; }, 5000));
  panel->local_dir->SelectAll();
  sim.Text((dir / "pc").string().c_str());
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(pump_until([&] { return row_of(panel->local_list, "from_pc.txt") >= 0; }, 5000))
      << u8s(panel->local_dir->GetValue());
  EXPECT_EQ(panel->local_path, (dir / "pc").string());

  // Drag from_pc.txt onto the remote list with the real pointer. Once the drag starts it runs a
  // modal loop of its own, which this thread cannot leave: the press, the moves and the release
  // come from a second thread through xdotool (the simulator would yield, and a drag begun inside
  // that yield would never see the rest). The button goes up only after the drag has reached the
  // remote list (on a loaded machine the list may begin the drag after every move was sent), and
  // a drag still running long after the release is cancelled with Escape, so a lost release
  // fails the test instead of hanging it. A timer, which also fires inside the drag's loop, hands
  // the panel's state to that thread.
  auto* remote_target = dynamic_cast<TransferDropTarget*>(panel->remote_list->GetDropTarget());
  ASSERT_NE(remote_target, nullptr);
  long source_row = row_of(panel->local_list, "from_pc.txt");
  wxPoint from = row_point(panel->local_list, source_row);
  sim.MouseMove(from);
  settle(3);
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return panel->local_list->GetItemState(source_row, wxLIST_STATE_SELECTED) != 0; }, 5000));
  // Past the double-click time, so the press that starts the drag is a press of its own.
  pump_until([] { return false; }, 600);
  wxPoint to = centre_of(panel->remote_list);
  std::vector<wxPoint> path;
  for (int i = 1; i <= 10; ++i) path.push_back(from + wxPoint(i * 6, 0));
  for (int i = 1; i <= 20; ++i) path.push_back(from + (to - from) * i / 20);
  std::atomic<bool> over{false}, dragging{false}, moved{false};
  wxTimer watcher;
  watcher.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    over = remote_target->drag_overs > 0;
    dragging = panel->dragging();
  });
  watcher.Start(10);
  std::thread hand([&] {
    auto xdotool = [](const std::string& args) { (void)std::system(("xdotool " + args).c_str()); };
    auto move = [&](wxPoint p) {
      xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    xdotool("mousedown 1");
    for (wxPoint p : path) move(p);
    for (int i = 0; i < 500 && !over; ++i) move(to + wxPoint(i % 2 ? 4 : -4, 0));  // keep it moving over the list
    xdotool("mouseup 1");
    for (int i = 0; i < 100 && dragging; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (dragging) xdotool("key Escape");
    moved = true;
  });
  bool ended = pump_until([&] { return moved && !panel->dragging(); }, 40000);
  hand.join();
  watcher.Stop();
  ASSERT_TRUE(ended) << "the drag never ended";
  EXPECT_GT(remote_target->drag_overs, 0) << "the drag never reached the remote list";
  EXPECT_TRUE(pump_until([&] { return row_of(panel->remote_list, "from_pc.txt") >= 0 && !panel->busy(); }, 30000))
      << (messages.empty() ? "" : messages[0].text);

  // Download board.txt with the button.
  sim.MouseMove(row_point(panel->remote_list, row_of(panel->remote_list, "board.txt")));
  settle(3);
  sim.MouseClick();
  settle(3);
  ASSERT_TRUE(pump_until([&] {
    long row = row_of(panel->remote_list, "board.txt");
    return row >= 0 && panel->remote_list->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
  }, 5000));
  click(sim, panel->download_btn, 3);
  EXPECT_TRUE(pump_until([&] { return row_of(panel->local_list, "board.txt") >= 0; }, 30000))
      << (messages.empty() ? "" : messages[0].text);
  EXPECT_EQ(read_file(dir / "pc" / "board.txt"), "from the board");

  // Up leaves the folder.
  click(sim, panel->remote_up_btn, 3);
  EXPECT_TRUE(pump_until([&] { return row_of(panel->remote_list, "docs") >= 0; }, 15000));
  EXPECT_TRUE(messages.empty()) << messages[0].caption << ": " << messages[0].text;

  click(sim, panel->close_btn, 3);
  EXPECT_TRUE(pump_until([&] { return !panel->IsShownOnScreen(); }, 5000));
  EXPECT_EQ(board_->exec("cat ~/docs/from_pc.txt"), "made on the pc");
}

// A folder dropped from the desktop's file manager (GTK hands over a text/uri-list) onto the
// remote list is uploaded with its tree; the same drop on the local list, and a payload dropped
// on the list it came from, do nothing; the buttons say what is missing.
TEST_F(SftpPanelTest, FileManagerDropsAndTheButtonsMessages) {
  BOARD_SIM_OR_SKIP(*board_);
  SessionTab* page = open_ssh();
  ASSERT_TRUE(page->is_connected());
  page->toggle_sftp();
  SFTPPanel* panel = page->sftp();
  ASSERT_TRUE(pump_until([&] { return panel->remote_list->GetItemCount() > 0 && !panel->busy(); }, 30000));

  fs::path tree = dir / "pc" / "drop me";
  fs::create_directories(tree / "sub" / "empty");
  std::ofstream(tree / "sub" / "f.txt") << "dropped";
  std::string uris = "file://" + wxString(tree.string()).ToStdString();
  // Spaces are escaped in URIs.
  std::string escaped;
  for (char c : uris) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  escaped += "\r\n";

  auto drop_files = [&](wxListCtrl* list) {
    auto* target = dynamic_cast<TransferDropTarget*>(list->GetDropTarget());
    EXPECT_NE(target, nullptr);
    EXPECT_TRUE(target->data->SetData(wxDataFormat(wxDF_FILENAME), escaped.size(), escaped.data()));
    return target->take_dropped(wxDragCopy);
  };
  drop_files(panel->local_list);
  settle();
  EXPECT_FALSE(panel->busy());

  drop_files(panel->remote_list);
  EXPECT_TRUE(pump_until([&] { return row_of(panel->remote_list, "drop me") >= 0 && !panel->busy(); }, 30000))
      << (messages.empty() ? "" : messages[0].text);
  EXPECT_EQ(board_->exec("cat ~/'drop me'/sub/f.txt; test -d ~/'drop me'/sub/empty && echo ' dir'"),
            "dropped dir\n");

  // A payload dropped on its own side does nothing.
  auto* remote_target = dynamic_cast<TransferDropTarget*>(panel->remote_list->GetDropTarget());
  std::string own = "REMOTE|/etc/hostname";
  remote_target->data->SetData(wxDataFormat(wxDF_UNICODETEXT), own.size(), own.data());
  remote_target->take_dropped(wxDragCopy);
  settle();
  EXPECT_FALSE(panel->busy());

  // Buttons without a selection.
  for (wxListCtrl* list : {panel->local_list, panel->remote_list})
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  click(sim, panel->upload_btn, 3);
  EXPECT_TRUE(pump_until([&] { return messages.size() == 1; }, 5000));
  click(sim, panel->download_btn, 3);
  EXPECT_TRUE(pump_until([&] { return messages.size() == 2; }, 5000));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].caption, "SFTP");
  EXPECT_EQ(messages[0].text, "Select local files or folders first.");
  EXPECT_EQ(messages[1].text, "Select remote files or folders first.");

  // After a disconnect the remote list empties, the buttons ask for a connection, and the folder
  // is kept for the next connect.
  std::string kept = panel->remote_path;
  page->disconnect();
  EXPECT_TRUE(pump_until([&] { return !page->is_connected(); }, 10000));
  settle();
  EXPECT_EQ(panel->remote_list->GetItemCount(), 0);
  messages.clear();
  click(sim, panel->upload_btn, 3);
  EXPECT_TRUE(pump_until([&] { return messages.size() == 1; }, 5000));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Connect SSH before using SFTP.");
  EXPECT_EQ(panel->remote_path, kept);
  board_->exec("rm -rf ~/'drop me'");
}

// The SFTP-only page: made by the main window for kind "SFTP", its texts from "Not connected"
// through "Connecting SFTP..." to "Connected", the browser without its close button listing the
// login folder; a disconnect says "Disconnected" and empties the remote list.
TEST_F(SftpPanelTest, SftpOnlyPageConnectsListsAndDisconnects) {
  BOARD_SIM_OR_SKIP(*board_);
  SessionConfig c;
  c.session_type = "SFTP";
  c.host = (*board_)["HOST"];
  c.port = board_->port();
  c.username = (*board_)["USER"];
  c.key_path = (*board_)["KEY"];
  c.title = "";
  auto* page = dynamic_cast<SFTPOnlyTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(u8s(page->status_line()), "Not connected");
  page->connect();
  EXPECT_EQ(u8s(page->status_line()), "Connecting SFTP...");
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 30000))
      << (messages.empty() ? "" : messages[0].text);
  EXPECT_EQ(u8s(page->status_line()), "Connected");
  EXPECT_FALSE(page->sftp_panel->close_btn->IsShown());
  EXPECT_TRUE(pump_until([&] { return page->sftp_panel->remote_list->GetItemCount() > 0; }, 30000));
  EXPECT_EQ(u8s(page->sftp_panel->remote_dir->GetValue()), "/home/" + (*board_)["USER"]);
  shot("sftp_only_page");
  page->disconnect();
  EXPECT_EQ(u8s(page->status_line()), "Disconnected");
  EXPECT_FALSE(page->is_connected());
  EXPECT_EQ(page->sftp_panel->remote_list->GetItemCount(), 0);
  EXPECT_THROW(page->get_sftp(), std::runtime_error);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace korvanex
