// Journey of a serial page's line commands with the real pointer and keys under Xvfb: the Device
// menu opened with a click on its title offers Connect, Disconnect and Send Break as the page's
// state allows, Ctrl+Shift+B and the menu item each send a break while the window keeps running,
// Disconnect frees the port for another program and Connect takes it back; a page waiting for its
// lost port can be told to stop. The terminal's context menu shows and hides the lines' arrival
// times beside them (the terminal keeps its size while it does) and starts and stops the log file.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "gui/common/command_ids.h"
#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui_test_util.h"
#include "platform/serial_port.h"
#include "stall_meter.h"
#include "terminal/screen_text.h"
#include "transport/local/socat_pair.h"
#include "transport/serial_session.h"
#include "transport/text_codec.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::settle;
using testing::pump_until;

// Menu bar titles and menu items are GTK's own widgets, without wx windows to ask for their place.
// The few GTK calls needed are looked up in the toolkit wx has loaded (no GTK headers needed).
struct GtkCalls {
  struct Allocation {
    int x, y, width, height;
  };
  void (*get_allocation)(GtkWidget*, Allocation*) = nullptr;
  void* (*get_window)(GtkWidget*) = nullptr;
  int (*get_origin)(void*, int*, int*) = nullptr;
  int (*get_mapped)(GtkWidget*) = nullptr;

  GtkCalls() {
    get_allocation = reinterpret_cast<decltype(get_allocation)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
    get_window = reinterpret_cast<decltype(get_window)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    get_origin = reinterpret_cast<decltype(get_origin)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
    get_mapped = reinterpret_cast<decltype(get_mapped)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  }
  [[nodiscard]] bool ready() const { return get_allocation && get_window && get_origin && get_mapped; }

  // The centre of `widget` on the screen.
  wxPoint screen_centre(GtkWidget* widget) const {
    Allocation a{};
    get_allocation(widget, &a);
    int x = 0, y = 0;
    get_origin(get_window(widget), &x, &y);
    return {x + a.x + a.width / 2, y + a.y + a.height / 2};
  }
  bool mapped(GtkWidget* widget) const { return get_mapped(widget) != 0; }
};

class JourneySerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvanex-serial-line-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      boxes.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->SetSize(1000, 700);
    frame->Show();
    pump();
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  // The pointer and the GTK look-ups wait for the X server, which a loaded machine can keep busy
  // for a while: the stall meter is restarted after them, so it measures the window's own turns.
  void click_at(const wxPoint& p) {
    sim.MouseMove(p);
    restart_meter();
    settle();
    sim.MouseClick();
    restart_meter();
    settle();
  }
  void press(int key, int modifiers = wxMOD_NONE) {
    sim.Char(key, modifiers);
    restart_meter();
  }
  void restart_meter() {
    if (meter.IsRunning()) meter.start();
  }
  // Opens the Device menu with a click on its title and waits until GTK shows it.
  void open_device_menu() {
    const wxPoint title = gtk.screen_centre(frame->device_menu->m_owner);
    click_at(title);
    ASSERT_TRUE(pump_until([&] { return gtk.mapped(frame->device_menu->m_menu); }, 5000))
        << "the Device menu did not open";
    settle();
  }
  bool offered(int id) { return frame->device_menu->IsEnabled(id); }
  void choose(int id) {
    wxMenuItem* item = frame->device_menu->FindItem(id);
    const wxPoint place = gtk.screen_centre(item->GetMenuItem());
    click_at(place);
    ASSERT_TRUE(pump_until([&] { return !gtk.mapped(frame->device_menu->m_menu); }, 5000));
  }
  std::shared_ptr<SerialSession> serial(SessionTab* page) {
    return std::dynamic_pointer_cast<SerialSession>(page->terminal_session().transport());
  }
  // What the far end has received so far.
  std::string far_bytes() {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(far, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> boxes;
  wxUIActionSimulator sim;
  testing::StallMeter meter;
  GtkCalls gtk;
  int far = -1;
};

TEST_F(JourneySerialLineTest, DeviceMenuAndShortcutsWorkTheLineWhileTheWindowKeepsRunning) {
  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  ASSERT_TRUE(gtk.ready()) << "wx is not running on GTK";
  SessionConfig config;
  config.session_type = "SERIAL";
  config.host = pair.port_a();
  config.port = 115200;
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&config, true));
  frame->refresh_toolbar_state();
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !boxes.empty(); }, 10000));
  ASSERT_TRUE(page->is_connected()) << boxes[0];
  far = pair.open_far_end();
  ASSERT_GE(far, 0);

  meter.start();

  // Ctrl+Shift+B in the terminal: a break, and no ^B for the board.
  page->canvas->SetFocus();
  settle();
  press('b', wxMOD_CONTROL | wxMOD_SHIFT);
  ASSERT_TRUE(pump_until([&] { return serial(page)->breaking(); }, 3000)) << "the shortcut sent no break";
  press('x');  // typed during the break: follows it
  ASSERT_TRUE(pump_until([&] { return !serial(page)->breaking(); }, 3000));
  std::string got;
  ASSERT_TRUE(pump_until([&] { return (got += far_bytes()).find('x') != std::string::npos; }, 3000));
  EXPECT_EQ(got, "x") << "the shortcut reached the board";

  // The menu as the page's state allows, then Send Break from it.
  open_device_menu();
  EXPECT_FALSE(offered(ID_DEVICE_CONNECT));
  EXPECT_TRUE(offered(ID_DEVICE_DISCONNECT));
  EXPECT_TRUE(offered(ID_DEVICE_SEND_BREAK));
  EXPECT_NE(u8s(frame->device_menu->FindItem(ID_DEVICE_SEND_BREAK)->GetItemLabel()).find("Ctrl+Shift+B"),
            std::string::npos);
  choose(ID_DEVICE_SEND_BREAK);
  EXPECT_TRUE(pump_until([&] { return serial(page)->breaking(); }, 3000)) << "the menu item sent no break";
  EXPECT_TRUE(pump_until([&] { return !serial(page)->breaking(); }, 3000));

  // Disconnect frees the port: another program can open it, and the page keeps its place.
  open_device_menu();
  choose(ID_DEVICE_DISCONNECT);
  ASSERT_TRUE(pump_until([&] { return !page->is_connected(); }, 5000));
  EXPECT_NO_THROW(SerialPort(pair.port_a(), 115200)) << "the port stayed held";
  EXPECT_FALSE(offered(ID_DEVICE_SEND_BREAK));
  EXPECT_FALSE(offered(ID_DEVICE_DISCONNECT));
  press('b', wxMOD_CONTROL | wxMOD_SHIFT);  // nothing to break: the key does nothing
  settle();

  // Connect from the menu takes the port back.
  open_device_menu();
  EXPECT_TRUE(offered(ID_DEVICE_CONNECT));
  EXPECT_FALSE(offered(ID_DEVICE_DISCONNECT));
  choose(ID_DEVICE_CONNECT);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 10000)) << (boxes.empty() ? "" : boxes[0]);
  EXPECT_TRUE(offered(ID_DEVICE_SEND_BREAK));
  page->canvas->SetFocus();
  settle();
  press('y');
  got.clear();
  ASSERT_TRUE(pump_until([&] { return !(got += far_bytes()).empty(); }, 3000));
  EXPECT_EQ(got, "y");

  meter.Stop();
  std::printf("[ measured ] serial line commands: %s\n", meter.report().c_str());
  // Generous for a loaded machine under Xvfb (tens of ms are usual, about 110 ms seen with both
  // cores busy); a break held on the GUI thread would be 250 ms. A pseudo-terminal holds no break,
  // so how long asking for one takes is the transport test's to measure.
  EXPECT_LT(meter.worst_ms, 200) << meter.report();

  // The board's adapter pulled out: the page waits for its port; Connect looks again at once,
  // Disconnect stops waiting, and there is no line to break.
  pair.stop();
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 10000));
  open_device_menu();
  EXPECT_TRUE(offered(ID_DEVICE_CONNECT));
  EXPECT_TRUE(offered(ID_DEVICE_DISCONNECT));
  EXPECT_FALSE(offered(ID_DEVICE_SEND_BREAK));
  choose(ID_DEVICE_DISCONNECT);
  ASSERT_TRUE(pump_until([&] { return !page->waiting(); }, 5000));
  EXPECT_TRUE(offered(ID_DEVICE_CONNECT));
  EXPECT_FALSE(offered(ID_DEVICE_DISCONNECT));

  EXPECT_TRUE(boxes.empty()) << boxes[0];
  ::close(far);
}

// The screen row whose text holds `text`, or -1.
int screen_row_with(const TerminalBuffer& term, const std::string& text) {
  for (int r = 0; r < term.rows(); ++r)
    if (line_text(term.get_line(term.scrollback_size() + r)).find(text) != std::string::npos) return r;
  return -1;
}

bool looks_like_clock_time(const std::string& s) {
  if (s.size() != 12) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if ((i == 2 || i == 5) ? s[i] != ':' : i == 8 ? s[i] != '.' : !digit) return false;
  }
  return true;
}

TEST_F(JourneySerialLineTest, ContextMenuShowsLineTimesAndLogsToAFileWithoutResizingTheTerminal) {
  testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  SessionConfig config;
  config.session_type = "SERIAL";
  config.host = pair.port_a();
  config.port = 115200;
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&config, true));
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !boxes.empty(); }, 10000));
  ASSERT_TRUE(page->is_connected()) << boxes[0];
  far = pair.open_far_end();
  ASSERT_GE(far, 0);
  TerminalCanvas* canvas = page->canvas;
  const TerminalBuffer& term = *canvas->term;

  const std::string board_line = "board says alpha";
  ASSERT_EQ(::write(far, (board_line + "\r\n").data(), board_line.size() + 2), static_cast<ssize_t>(board_line.size() + 2));
  ASSERT_TRUE(pump_until([&] { return screen_row_with(term, board_line) >= 0; }, 5000));
  // The page's size as its canvas gives it (the whole width in cells), once the layout settled.
  auto page_cols = [&] { return std::max(20, canvas->GetClientSize().x / std::max(1, canvas->_cell_w)); };
  ASSERT_TRUE(pump_until([&] { return term.cols() == page_cols(); }, 5000));
  settle();
  const int cols = term.cols(), rows = term.rows();

  // The context menu runs its own loop: the item is chosen with keys from a timer started when
  // the menu opens, counting the items the keyboard can reach down to it.
  bool armed = false, opened = false;
  int downs = 0;
  wxString wanted;
  wxTimer keys;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (int i = 0; i < downs; ++i) sim.Char(WXK_DOWN);
    sim.Char(WXK_RETURN);
  });
  canvas->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    event.Skip();
    if (!armed || !event.GetMenu()) return;
    armed = false;
    opened = true;
    downs = 0;
    for (wxMenuItem* item : event.GetMenu()->GetMenuItems()) {
      if (item->IsSeparator() || !item->IsEnabled()) continue;
      ++downs;
      if (item->GetItemLabelText() == wanted) break;
    }
    keys.StartOnce(200);
  });
  auto choose_from_context_menu = [&](const wxString& label) {
    wanted = label;
    armed = true;
    opened = false;
    const wxSize size = canvas->GetClientSize();
    sim.MouseMove(canvas->ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
    settle();
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    return pump_until([&] { return opened && !keys.IsRunning(); }, 5000);
  };

  ASSERT_TRUE(choose_from_context_menu("Show timestamps")) << "the context menu did not open";
  ASSERT_TRUE(pump_until([&] { return page->timestamps_shown(); }, 3000)) << "the item did not turn the times on";
  int row = -1;
  std::optional<std::string> shown;
  ASSERT_TRUE(pump_until([&] {
    row = screen_row_with(term, board_line);
    shown = row >= 0 ? canvas->gutter_text(row) : std::nullopt;
    return shown.has_value();
  }, 3000)) << "no time beside the board's line";
  EXPECT_TRUE(looks_like_clock_time(*shown)) << *shown;
  EXPECT_GT(canvas->gutter_width(), 0);

  // A line printed while the column shows gets its time too.
  const std::string second_line = "board says beta";
  ASSERT_EQ(::write(far, (second_line + "\r\n").data(), second_line.size() + 2), static_cast<ssize_t>(second_line.size() + 2));
  ASSERT_TRUE(pump_until([&] {
    const int r = screen_row_with(term, second_line);
    return r >= 0 && canvas->gutter_text(r).has_value();
  }, 5000));

  // A double-click on a word beside the column selects that word, not the cells under the column.
  row = screen_row_with(term, board_line);
  ASSERT_GE(row, 0);
  const int view_row = term.scrollback_size() + row - canvas->first_visible_line();
  const int col = static_cast<int>(board_line.find("alpha")) + 2;
  const wxPoint on_word(canvas->gutter_width() + col * canvas->_cell_w + canvas->_cell_w / 2,
                        view_row * canvas->_cell_h + canvas->_cell_h / 2);
  sim.MouseMove(canvas->ClientToScreen(on_word));
  settle();
  sim.MouseDblClick();
  // On a loaded machine the X server may stamp the two clicks further apart than the double-click
  // time; they then count as two single clicks and select nothing, and the double click is made
  // again.
  for (int again = 0; again < 2 && !pump_until([&] { return canvas->has_selection(); }, 1500); ++again)
    sim.MouseDblClick();
  ASSERT_TRUE(pump_until([&] { return canvas->has_selection(); }, 3000));
  EXPECT_EQ(canvas->selection_text_now(), U"alpha") << to_utf8(canvas->selection_text_now());
  canvas->clear_selection();

  // The terminal kept its size: the board's side was told nothing new.
  settle();
  EXPECT_EQ(page_cols(), cols);
  EXPECT_EQ(term.cols(), cols);
  EXPECT_EQ(term.rows(), rows);

  // "Log to file" from the same menu: what the board prints from then on goes to the page's log
  // file with its time; the item again stops it.
  ASSERT_TRUE(choose_from_context_menu("Log to file"));
  ASSERT_TRUE(pump_until([&] { return page->logging(); }, 3000)) << "the item did not start the log";
  const std::filesystem::path log = page->terminal_session().log_file();
  const std::string logged_line = "board says gamma";
  ASSERT_EQ(::write(far, (logged_line + "\r\n").data(), logged_line.size() + 2), static_cast<ssize_t>(logged_line.size() + 2));
  EXPECT_TRUE(pump_until([&] {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return std::regex_search(text.str(), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] board says gamma"));
  }, 5000)) << log;
  ASSERT_TRUE(choose_from_context_menu("Log to file"));
  EXPECT_TRUE(pump_until([&] { return !page->logging(); }, 3000)) << "the item did not stop the log";

  ASSERT_TRUE(choose_from_context_menu("Show timestamps"));
  ASSERT_TRUE(pump_until([&] { return !page->timestamps_shown(); }, 3000)) << "the item did not turn the times off";
  EXPECT_FALSE(canvas->gutter_text(screen_row_with(term, board_line)).has_value());
  EXPECT_EQ(canvas->gutter_width(), 0);
  settle();
  EXPECT_EQ(term.cols(), cols);
  EXPECT_EQ(term.rows(), rows);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  ::close(far);
}

}  // namespace
}  // namespace korvanex
