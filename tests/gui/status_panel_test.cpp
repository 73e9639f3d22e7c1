// The board-status panel and the status-only page: rows, gauges and tables for given records
// (rows kept in place and reused, removed when a core goes), the process table sorted by a real
// click on its header, and against simulated boards: the Status button of an SSH page shows the
// panel filling from the board, the status-only page's flow, and a frozen board that leaves the
// window responsive and the panel cleared until it thaws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "gui/common/command_ids.h"
#include "gui/dialogs/connection_dialogs.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/common/standard_button.h"
#include "gui/status/status_info_panel.h"
#include "gui/status/status_only_tab.h"
#include "gui_test_util.h"
#include "stall_meter.h"
#include "support/board_sim.h"
#include "text/strings.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;
using testing::settle;
using testing::pump_until;

// The row is the displayed position, not the index in the record: after a sort the same row can
// hold another process. Columns count from 0.
std::string cell(wxListCtrl* list, long row, int column) { return u8s(list->GetItemText(row, column)); }

// Saves a screenshot of `window` when KORVANEX_SCREENSHOTS names a folder.
void screenshot(wxWindow* window, const std::string& name) {
  const char* dir = std::getenv("KORVANEX_SCREENSHOTS");
  if (!dir || !*dir) return;
  // Pending paints must reach the window first, because the pixels are copied from what it shows
  // now.
  settle();
  wxClientDC dc(window);
  wxSize size = window->GetClientSize();
  wxBitmap bitmap(size);
  wxMemoryDC mem(bitmap);
  mem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  // The bitmap is taken out of the memory DC before it is saved, since a bitmap still selected
  // into a DC should not be used elsewhere.
  mem.SelectObject(wxNullBitmap);
  bitmap.SaveFile(wxString::FromUTF8(std::string(dir) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
}

// Only the cores vary between calls; the rest is fixed, so tests can compare exact texts. The last
// process has two strings instead of four, to exercise a row with missing figures.
RemoteStatus record_with_cores(std::vector<std::pair<std::string, double>> cores) {
  RemoteStatus r;
  r.cpu_cores = std::move(cores);
  r.memory = "total=3906MB used=1582MB free=1200MB available=2324MB percent=40.5";
  r.memory_percent = 40.5;
  r.filesystems = {{"/dev/mmcblk0p2", "29G", "9.1G", "19G", "33%", "/"}, {"/dev/mmcblk0p1", "510M", "480M", "30M", "95%", "/boot/firmware"}};
  r.processes = {{"812", "python3", "97.3", "2.1"}, {"1", "systemd", "0.0", "0.3"}, {"455", "sshd", "1.5", "0.2"}, {"77", "short"}};
  r.load_average = std::array<double, 3>{0.52, 0.58, 0.59};
  // 183840 seconds, which the summary has to show as "2 d 03:04".
  r.uptime_seconds = 2 * 86400 + 3 * 3600 + 4 * 60;
  r.temperatures = {{"cpu-thermal", 48.7}};
  r.cpu_freq_mhz = {{"policy0", 1500}};
  r.net = {{"eth0", 1536, 2048}};
  return r;
}

// Puts the panel on a fake page in a plain frame, with no board behind it: the tests hand it
// records through _apply_info() and read the widgets back straight away.
class StatusPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "status", wxDefaultPosition, wxSize(460, 760));
    page = new FakePage(frame, SessionConfig{}, true);
    // The provider gives an empty session pointer, so no record can come from a connection and
    // disturb the ones a test applies.
    panel = new StatusInfoPanel(page, *page, [] { return std::shared_ptr<SSHSession>(); });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    page->SetSizer(sizer);
    frame->Show();
    frame->Raise();
    settle();
  }
  void TearDown() override {
    frame->Destroy();
    pump();
  }
  wxFrame* frame = nullptr;
  FakePage* page = nullptr;
  StatusInfoPanel* panel = nullptr;
};

TEST_F(StatusPanelTest, ARecordFillsRowsGaugesAndTablesAndRowsAreReusedOrRemoved) {
  // One ordinary value, one beyond each end of the gauge and one exact half. The gauge is held to
  // 0..100 while the label keeps the real figure with one decimal: 150.0 gives gauge 100 and label
  // "150.0%".
  panel->_apply_info(record_with_cores({{"CPU0", 12.34}, {"CPU1", 150.0}, {"CPU2", -3.0}, {"CPU3", 41.5}}));
  ASSERT_EQ(panel->_cpu_rows.size(), 4u);
  struct Row {
    int gauge;
    const char* label;
  } expected[] = {{12, "12.3%"}, {100, "150.0%"}, {0, "-3.0%"}, {42, "41.5%"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(u8s(panel->_cpu_rows[i].second.name->GetLabel()), "CPU" + std::to_string(i));
    EXPECT_EQ(panel->_cpu_rows[i].second.gauge->GetValue(), expected[i].gauge) << i;
    EXPECT_EQ(u8s(panel->_cpu_rows[i].second.percent->GetLabel()), expected[i].label);
  }
  EXPECT_EQ(panel->mem_gauge->GetValue(), 40);  // 40.5 goes to the even neighbour
  EXPECT_EQ(u8s(panel->mem_text->GetLabel()), "Memory: total=3906MB used=1582MB free=1200MB available=2324MB percent=40.5");
  ASSERT_EQ(panel->fs_list->GetItemCount(), 2);
  EXPECT_EQ(cell(panel->fs_list, 1, 5), "/boot/firmware");
  EXPECT_EQ(panel->fs_bars->count(), 2u);
  ASSERT_EQ(panel->proc_list->GetItemCount(), 4);
  EXPECT_EQ(cell(panel->proc_list, 3, 1), "short");
  EXPECT_EQ(cell(panel->proc_list, 3, 2), "");  // missing strings leave empty cells
  std::string summary = u8s(panel->board_text->GetLabel());
  std::replace(summary.begin(), summary.end(), '\n', ' ');  // wrapped to the panel's width
  for (const char* part : {"0.52 0.58 0.59", "2 d 03:04", "cpu-thermal 48.7", "policy0 1500 MHz", "eth0"})
    EXPECT_NE(summary.find(part), std::string::npos) << part << " in " << summary;
  screenshot(frame, "status-panel-record");

  // Fewer cores: the rows that stay are the same windows, in their places.
  wxPanel* row0 = panel->_cpu_rows[0].second.panel;
  // The window pointers are kept to prove reuse: CPU3 moves from index 3 to index 1 and must still
  // be the same panel, not a new one with the same text.
  wxPanel* row3 = panel->_cpu_rows[3].second.panel;
  RemoteStatus fewer = record_with_cores({{"CPU0", 5.0}, {"CPU3", 41.4}});
  // The counterpart of 40.5 above: 41.5 goes up to 42 where 40.5 went down to 40, so the pair pins
  // rounding of halves to the even number.
  fewer.memory_percent = 41.5;
  fewer.memory = "-";
  panel->_apply_info(fewer);
  ASSERT_EQ(panel->_cpu_rows.size(), 2u);
  EXPECT_EQ(panel->_cpu_rows[0].second.panel, row0);
  EXPECT_EQ(panel->_cpu_rows[1].second.panel, row3);
  EXPECT_EQ(panel->_cpu_rows[1].second.gauge->GetValue(), 41);
  // The sizer is counted as well as the vector: a row dropped from only one of them would leave a
  // gap or a stale item in the layout.
  EXPECT_EQ(panel->cpu_sizer->GetItemCount(), 2u);
  EXPECT_EQ(panel->mem_gauge->GetValue(), 42);
  EXPECT_EQ(u8s(panel->mem_text->GetLabel()), "Memory: -");
  // Two records so far: the graphs hold two values for CPU0 and one for the core that came back.
  EXPECT_EQ(panel->_cpu_rows[0].second.graph->values().size(), 2u);

  // Three minutes of records: the graphs keep at most five minutes, newest at the right.
  for (int i = 0; i < 180; ++i) {
    // Swings between 5 and 95, and CPU3 gets the mirror image, so the two graphs are easy to tell
    // apart in the screenshot.
    double wave = 50 + 45 * std::sin(i / 12.0);
    RemoteStatus r = record_with_cores({{"CPU0", wave}, {"CPU3", 100 - wave}});
    r.memory_percent = 30 + i / 10.0;
    panel->_apply_info(r);
  }
  // The 2 records from before plus these 180; nothing has been dropped yet.
  EXPECT_EQ(panel->_cpu_rows[0].second.graph->values().size(), 182u);
  EXPECT_EQ(panel->mem_graph->values().size(), 182u);
  screenshot(frame, "status-panel-graphs");
  // CPU0 has now been in 382 records, more than the graph keeps, so its length must stop at
  // exactly kSamples.
  for (int i = 0; i < 200; ++i) panel->_apply_info(record_with_cores({{"CPU0", 1.0}}));
  EXPECT_EQ(panel->_cpu_rows[0].second.graph->values().size(), StatusHistory::kSamples);

  // A default record names no cores, so each core row goes, together with its sizer item.
  panel->_apply_info(RemoteStatus{});
  EXPECT_TRUE(panel->_cpu_rows.empty());
  EXPECT_EQ(panel->cpu_sizer->GetItemCount(), 0u);

  // Gives clear() something to wipe. It has to reset the widgets and the stored history alike, or
  // the graphs would carry old values into the next connection.
  panel->_apply_info(record_with_cores({{"CPU0", 1.0}}));
  panel->clear();
  EXPECT_EQ(u8s(panel->mem_text->GetLabel()), "Memory: -");
  EXPECT_EQ(panel->mem_gauge->GetValue(), 0);
  EXPECT_EQ(panel->fs_list->GetItemCount(), 0);
  EXPECT_EQ(panel->proc_list->GetItemCount(), 0);
  EXPECT_TRUE(panel->_cpu_rows.empty());
  EXPECT_TRUE(panel->history.memory().empty());
}

TEST_F(StatusPanelTest, ClickingAColumnHeaderSortsTheProcessesAndAgainReversesThem) {
  panel->_apply_info(record_with_cores({{"CPU0", 1.0}}));
  settle();
  // Board order first: busiest as the board ranked them.
  EXPECT_EQ(cell(panel->proc_list, 0, 0), "812");

  // A real click on the "MEM%" header (the fourth column).
  wxUIActionSimulator sim;
  // The widths of the three columns before MEM% add up to its left edge; the click goes 20 pixels
  // further in.
  int x = 0;
  for (int c = 0; c < 3; ++c) x += panel->proc_list->GetColumnWidth(c);
  // The header is a window of its own at the top of the list (the generic list control).
  wxWindow* header_win = panel->proc_list;
  // Takes the child at the top edge that is less than 60 pixels high. If no child fits, the list
  // itself stays the target, and the wait below reports a click that had no effect.
  for (wxWindow* child : panel->proc_list->GetChildren())
    if (child->GetPosition().y <= 0 && child->GetSize().y < 60) header_win = child;
  // The simulator works in screen coordinates, so the point is converted from the header's own.
  wxPoint header = header_win->ClientToScreen(wxPoint(x + 20, header_win->GetClientSize().y / 2));
  sim.MouseMove(header);
  settle();
  sim.MouseClick();
  // The rows are already in falling memory order (2.1, 0.3, 0.2, none), so they cannot show that
  // the click arrived; the sort column can.
  ASSERT_TRUE(pump_until([&] { return panel->proc_sort_column == 3; }, 5000)) << "the header click did not arrive";
  EXPECT_EQ(cell(panel->proc_list, 0, 0), "812");  // 2.1 %
  EXPECT_EQ(cell(panel->proc_list, 1, 0), "1");    // 0.3 %
  EXPECT_EQ(cell(panel->proc_list, 3, 0), "77");   // no figure: last

  // Later than a double click would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The small shift makes this a real pointer movement while staying within the same column.
  sim.MouseMove(header + wxPoint(2, 0));
  settle();
  sim.MouseClick();
  // A second click on the same column only turns the direction round. The whole order is reversed,
  // so the process without a figure comes first.
  ASSERT_TRUE(pump_until([&] { return !panel->proc_sort_descending; }, 5000));
  EXPECT_EQ(cell(panel->proc_list, 0, 0), "77");
  EXPECT_EQ(cell(panel->proc_list, 3, 0), "812");

  // Names sort from A; the order holds for the next record.
  panel->sort_processes_by(1);
  panel->_apply_info(record_with_cores({{"CPU0", 1.0}}));
  EXPECT_EQ(cell(panel->proc_list, 0, 1), "python3");
  EXPECT_EQ(cell(panel->proc_list, 3, 1), "systemd");
}

TEST_F(StatusPanelTest, AnUnconnectedPageClearsThePanelAndTheCloseButtonAsksThePage) {
  // Fills the panel first, so that the clearing below is visible.
  panel->_apply_info(record_with_cores({{"CPU0", 1.0}}));
  // The panel is cleared within this call; the checks follow without running the event loop.
  panel->start_auto_refresh();  // the fake page is not connected
  EXPECT_TRUE(panel->_cpu_rows.empty());
  EXPECT_EQ(panel->proc_list->GetItemCount(), 0);
  panel->stop_auto_refresh();
  EXPECT_FALSE(panel->auto_refresh());

  wxUIActionSimulator sim;
  sim.MouseMove(panel->close_btn->ClientToScreen(wxPoint(16, 14)));
  sim.MouseClick();
  // The button does not hide the panel itself but asks the page to toggle it; the fake page just
  // counts the requests.
  EXPECT_TRUE(pump_until([&] { return page->status_toggles == 1; }, 5000));
}

// Neither page has had connect() called, so each fetch must throw its own page's message, which
// differs between the two kinds of page.
TEST_F(StatusPanelTest, AProbeOnAPageWithoutAConnectionFailsWithThePagesMessage) {
  SessionConfig ssh;
  ssh.session_type = "SSH";
  ssh.host = "127.0.0.1";
  auto* terminal_page = new SessionTab(frame, &ssh);
  SessionConfig status;
  status.session_type = "STATUS";
  auto* status_page = new StatusOnlyTab(frame, &status);
  struct Case {
    std::function<void()> fetch;
    const char* message;
  } cases[] = {
      {[&] { (void)terminal_page->fetch_remote_status(); }, "Status panel is only available for connected SSH sessions."},
      {[&] { (void)status_page->fetch_remote_status(); }, "Status session is not connected."},
  };
  for (const auto& c : cases) {
    try {
      c.fetch();
      // Does not throw, so a missing error is recorded and the loop still goes on to the next
      // case.
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // These pages are in no notebook, so the test closes and destroys them itself.
  terminal_page->close_page();
  status_page->close_page();
  terminal_page->Destroy();
  status_page->Destroy();
  pump();
}

// ---------------------------------------------------------------------------------------------
// Against simulated boards, in the program's window

class StatusBoardTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs side by side out of each other's folder. The
  // window is left to make_frame(), because a test may be skipped before it needs one.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-status-gui-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The frame is null when the test was skipped early. Destroy() only schedules the deletion of
    // a top-level window; pump() lets it happen before the folder is removed under it.
    if (frame) frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }
  // Must run before a page is added. The program's folder is the test's temporary one, where
  // board_entry() also puts the known hosts.
  void make_frame() {
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    // Boxes are recorded as "caption: message" instead of being shown, since a modal box would
    // hold the test until someone closed it.
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      boxes.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->SetSize(1280, 800);
    frame->Show();
    frame->Raise();
    settle();
  }
  // Besides building the entry it copies the board's host key into the program's folder,
  // overwriting an earlier one. Call it before connect(), as no answer to a host-key question is
  // set up here.
  SessionConfig board_entry(const testing::BoardSim& board, const char* kind) const {
    SessionConfig c;
    c.session_type = kind;
    c.host = board["HOST"];
    c.port = board.port();
    c.username = board["USER"];
    c.key_path = board["KEY"];
    c.title = std::string(kind) + " board";
    std::filesystem::copy_file(board["KNOWN_HOSTS"], dir / "known_hosts",
                               std::filesystem::copy_options::overwrite_existing);
    return c;
  }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(StatusBoardTest, TheStatusButtonOfAnSshPageShowsTheBoardAndTheCloseButtonHidesIt) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "status-gui");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  SessionConfig c = board_entry(board, "SSH");
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << page->status_line().ToStdString();
  // The status button is checked and clicked next, so the toolbar is first brought in line with
  // the page that has just connected.
  frame->refresh_toolbar_state();
  settle();
  StatusInfoPanel* panel = page->status_panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(frame->top_status_btn->IsShown());

  wxUIActionSimulator sim;
  sim.MouseMove(frame->top_status_btn->ClientToScreen(wxPoint(frame->top_status_btn->GetClientSize().x / 2,
                                                                frame->top_status_btn->GetClientSize().y / 2)));
  sim.MouseClick();
  // Being shown is not enough: the same click must also start the periodic refresh.
  ASSERT_TRUE(pump_until([&] { return panel->IsShown() && panel->auto_refresh(); }, 5000));
  ASSERT_TRUE(pump_until([&] { return !panel->_cpu_rows.empty() && panel->proc_list->GetItemCount() > 0; }, 15000));
  EXPECT_EQ(panel->_cpu_rows[0].first, "CPU0");
  EXPECT_NE(u8s(panel->mem_text->GetLabel()).find("total="), std::string::npos);
  // A few records later the graphs have a history.
  ASSERT_TRUE(pump_until([&] { return panel->history.memory().size() >= 3; }, 15000));
  screenshot(frame, "status-panel-ssh-page");

  sim.MouseMove(panel->close_btn->ClientToScreen(wxPoint(16, 14)));
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return !panel->IsShown(); }, 5000));
  // Hiding must stop the refresh too, or a panel nobody sees would go on asking the board.
  EXPECT_FALSE(panel->auto_refresh());
  // The board is a local of this test and is gone before TearDown() destroys the frame, so the
  // page is closed while its board still exists.
  page->close_page();
}

// The figure: the longest event-loop stall of a terminal page that receives a steady stream of
// output while its status panel refreshes every second (KORVANEX_STATUS_STALL_SECONDS, default
// 10; the goal of 16 ms is measured by hand with 60). The check itself only catches a window
// that stops answering.
TEST_F(StatusBoardTest, ATerminalWithSteadyOutputAndTheStatusPanelKeepsTheWindowResponsive) {
  testing::BoardSim board("ssh", {"--kind", "debian"}, "status-gui");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  SessionConfig c = board_entry(board, "SSH");
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000));
  page->toggle_status_panel();
  StatusInfoPanel* panel = page->status_panel();
  // Waits for the first record, so that connecting and first filling the panel stay out of the
  // measurement.
  ASSERT_TRUE(pump_until([&] { return !panel->_cpu_rows.empty(); }, 15000));
  // An endless loop in the board's shell, at most about 100 lines a second; the Ctrl-C sent at the
  // end stops it.
  page->_send_key("i=0; while :; do i=$((i+1)); echo \"line $i of the steady stream\"; sleep 0.01; done\r");
  int seconds = 10;
  // Text that is not a number reads as 0 and is raised to 1, so the run lasts at least a second.
  if (const char* env = std::getenv("KORVANEX_STATUS_STALL_SECONDS")) seconds = std::max(1, std::atoi(env));
  std::size_t records_before = panel->history.memory().size();
  testing::StallMeter meter;
  meter.start();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The meter's timer fires only while pump() runs the event loop. The sleep keeps the loop from
  // taking a whole core; it lengthens the gaps a little but adds nothing to the CPU time checked
  // below.
  while (std::chrono::steady_clock::now() < until) {
    pump(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  meter.Stop();
  std::size_t records = panel->history.memory().size() - records_before;
  std::printf("terminal stream + status panel, %d s, %zu records: %s\n", seconds, records, meter.report().c_str());
  // Half of one record per second is enough: 10 seconds need 5. A run of 1 second needs none, by
  // integer division.
  EXPECT_GE(records, std::size_t(seconds / 2));
  // Judged by the GUI thread's own CPU time, so a busy machine that merely keeps the thread
  // waiting does not fail the test.
  EXPECT_LT(meter.worst_cpu_ms, 250.0) << meter.report();
  page->_send_key("\x03");
  page->close_page();
}

TEST_F(StatusBoardTest, StatusOnlyPageConnectsShowsRecordsSurvivesAFreezeAndDisconnects) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "status-gui");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  SessionConfig c = board_entry(board, "STATUS");
  auto* page = dynamic_cast<StatusOnlyTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(u8s(page->status_line()), "Not connected");
  // The panel is the whole content of this page, so there is nothing to return to by closing it.
  EXPECT_FALSE(page->status_info_panel->close_btn->IsShown());
  page->connect();
  // Read before any event has run: connect() sets this line itself and returns while the
  // connection is still being made.
  EXPECT_EQ(u8s(page->status_line()), "Connecting status session...");
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 20000)) << u8s(page->status_line());
  EXPECT_EQ(u8s(page->status_line()), "Connected");
  StatusInfoPanel* panel = page->status_info_panel;
  // The first record comes right after the connection, without waiting for the timer.
  ASSERT_TRUE(pump_until([&] { return !panel->_cpu_rows.empty(); }, 5000));
  EXPECT_GT(panel->proc_list->GetItemCount(), 0);
  screenshot(frame, "status-only-page");

  // A frozen board: the window keeps answering and the panel clears; thawed, it fills again.
  ASSERT_TRUE(board.command("freeze"));
  testing::StallMeter meter;
  meter.start();
  // These ten seconds are also the time the panel has to give up on the silent board, because its
  // rows are checked right after the loop.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pump(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  meter.Stop();
  std::printf("frozen board, 10 s: %s\n", meter.report().c_str());
  // Tighter than in the streaming test: with the board silent, the window has hardly any work of
  // its own.
  EXPECT_LT(meter.worst_cpu_ms, 50.0) << meter.report();
  EXPECT_LT(meter.worst_ms, 1000.0) << meter.report();  // gross failure only: a loaded CI machine
  EXPECT_TRUE(panel->_cpu_rows.empty());
  EXPECT_EQ(panel->proc_list->GetItemCount(), 0);
  ASSERT_TRUE(board.command("thaw"));
  // No new connect() is made here; the refresh has to pick the board up again by itself.
  EXPECT_TRUE(pump_until([&] { return !panel->_cpu_rows.empty(); }, 20000));

  page->connect();  // connected: only a trace line
  // Takes effect before it returns: the status line, the connection state and the emptied panel
  // are checked without pumping.
  page->disconnect();
  EXPECT_EQ(u8s(page->status_line()), "Disconnected");
  EXPECT_FALSE(page->is_connected());
  EXPECT_TRUE(panel->_cpu_rows.empty());
  // Neither the freeze nor the disconnect may raise a box. The message after << is evaluated only
  // when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// The user's path to a status-only page: the menu's status command opens the connection dialog,
// which is filled with real keys and confirmed with Return; the page connects and shows the board.
TEST_F(StatusBoardTest, TheStatusCommandsDialogOpensAStatusPageThatShowsTheBoard) {
  testing::BoardSim board("ssh", {"--kind", "busybox"}, "status-gui");
  BOARD_SIM_OR_SKIP(board);
  make_frame();
  (void)board_entry(board, "STATUS");  // the board's host key is known
  wxUIActionSimulator sim;
  auto click = [&](wxWindow* w) {
    sim.MouseMove(w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)));
    settle();
    sim.MouseClick();
    settle();
  };
  // Ctrl+A selects what the field already holds, so the first typed character replaces it and
  // defaults such as a port do not remain.
  auto retype = [&](wxTextCtrl* field, const std::string& text) {
    click(field);
    sim.Char('a', wxMOD_CONTROL);
    for (char ch : text) sim.Text(std::string(1, ch).c_str());
    settle();
  };
  // Set before the typing starts. retype() runs the event loop, so another timer event could
  // otherwise start filling the same dialog again halfway through.
  bool filled = false;
  // While the modal dialog is open, the test's own code is stuck inside the dialog's event loop. A
  // timer still fires there, so it does the typing.
  wxTimer robot;
  robot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (filled) return;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<SSHConnectDialog*>(top);
      // Skips other top-level windows, and a dialog that exists but is not yet running modally on
      // screen, where the keys would go astray.
      if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
      filled = true;
      robot.Stop();
      dialog->Raise();
      retype(dialog->host_ctrl, board["HOST"]);
      retype(dialog->port_ctrl, board["PORT"]);
      retype(dialog->user_ctrl, board["USER"]);
      retype(dialog->key_ctrl, board["KEY"]);
      // Confirms the dialog; its modal loop can end only after this handler has returned.
      sim.Char(WXK_RETURN);
      return;
    }
  });
  robot.Start(50);
  // Queued rather than sent, so the dialog opens from within the wait below, with the timer
  // already running. The queue takes ownership of the event.
  wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_TOP_STATUS));
  StatusOnlyTab* page = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        // The notebook is searched afresh on each poll, as the page appears only once the dialog
        // has been confirmed.
        for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
          if (auto* p = dynamic_cast<StatusOnlyTab*>(frame->notebook->GetPage(i))) page = p;
        return page != nullptr;
      },
      30000))
      << "no status page was opened";
  robot.Stop();
  EXPECT_TRUE(filled);
  EXPECT_EQ(page->config.session_type, "STATUS");
  // The port was typed as text, so this shows that the dialog's fields were read and converted,
  // not left at their defaults.
  EXPECT_EQ(page->config.port, board.port());
  // A box ends the wait as well, so a failed connection is reported with its own message instead
  // of as a timeout.
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !boxes.empty(); }, 20000));
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(pump_until([&] { return !page->status_info_panel->_cpu_rows.empty(); }, 10000));
  page->close_page();
}

TEST_F(StatusBoardTest, AFailedConnectSaysSoInTheStatusLineAndABox) {
  make_frame();
  SessionConfig c;
  c.session_type = "STATUS";
  c.host = "127.0.0.1";
  c.port = 1;  // nothing listens
  c.username = "nobody";
  c.title = "";
  auto* page = dynamic_cast<StatusOnlyTab*>(frame->_add_session(&c, true));
  ASSERT_NE(page, nullptr);
  page->connect();
  // Relies on connecting() being true as soon as connect() returns; otherwise the wait would end
  // at once and the status line would be read too early.
  ASSERT_TRUE(pump_until([&] { return !page->connecting(); }, 20000));
  EXPECT_EQ(u8s(page->status_line()), "Connect failed");
  // Exactly one: a failure reported twice would be an error too.
  ASSERT_EQ(boxes.size(), 1u);
  // Only the beginning is compared, since the reason after it depends on the system.
  EXPECT_EQ(boxes[0].rfind("Status connect failed: ", 0), 0u) << boxes[0];

  SessionConfig blank;
  blank.session_type = "STATUS";
  // A title of a single space does not count as a name, so the page falls back to "Status".
  blank.title = " ";
  blank.host = "";
  auto* bare = new StatusOnlyTab(frame, &blank);
  EXPECT_EQ(u8s(bare->get_display_name()), "Status");
  bare->Destroy();
}

}  // namespace
}  // namespace korvanex
