// The terminal page driven end to end: an echo transport, a real local shell in a pty, and
// transports that fail or hang, with the main window around it. What the session decides without
// a window (keys before connecting, serial Enter, closing while connecting, the hang-up's last
// output, a flood within the pump's budget) is tested headless in
// tests/app/terminal_session_test.cpp.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <wx/msgdlg.h>

#include "gui/main_window/main_frame.h"
#include "gui/session/session_tab.h"
#include "gui/common/standard_button.h"
#include "gui/terminal/terminal_canvas.h"
#include "gui_test_util.h"
#include "terminal/screen_text.h"
#include "transport/echo_transport.h"
#include "../transport/core/gate_transport.h"
#include "../transport/local/socat_pair.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;

// Saves a screenshot of the screen when KORVANEX_SCREENSHOTS names a folder.
void shot(const std::string& name) {
  // Does nothing unless the variable is set, so an ordinary run pays neither the wait below nor
  // the capture command.
  const char* out = std::getenv("KORVANEX_SCREENSHOTS");
  if (!out) return;
  // The predicate never holds, so the event loop runs for the whole limit and pending paints reach
  // the screen before the capture.
  pump_until([] { return false; }, 500);
  (void)std::system(("import -window root '" + std::string(out) + "/" + name + ".png'").c_str());
}

using test::GateTransport;

// Gives each test its own main window over a scratch program folder. Message boxes are recorded
// instead of shown, so a test can wait on `messages` without a modal box blocking the loop. A test
// installs its transport factory, opens a page, calls connect() and then pumps events until the
// expected state appears. Googletest builds a new fixture object per test, so `echo` and
// `messages` start out empty.
class SessionTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the path one after another, which works because TearDown removes the folder.
    dir = std::filesystem::temp_directory_path() / ("korvanex-tab-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->Show();
    // Each box is stored as "caption: message", the form the tests compare, as in "Disconnected:
    // Local shell ended.". The style argument is ignored.
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      messages.push_back(u8s(caption) + ": " + u8s(message));
    };
    pump();
  }
  void TearDown() override {
    frame->Destroy();
    // wxWidgets defers the deletion of a destroyed top-level window to the event loop, so this
    // lets the frame go before its folder is removed.
    pump();
    std::filesystem::remove_all(dir);
  }

  // Adds a page without connecting it, so a test can still change `page->config` or try the
  // toggles first.
  SessionTab* open(const std::string& kind, const std::string& host = "h", const std::string& startup = "") {
    SessionConfig c;
    c.session_type = kind;
    c.host = host;
    c.title = "";
    c.startup_command = startup;
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    frame->refresh_toolbar_state();
    pump();
    return page;
  }
  // Every page gets an echo transport; the last one made is kept for the test.
  void use_echo() {
    // Must be installed before connect(). The pointer is shared with the page, which lets the test
    // inject output or hang up afterwards; a later call replaces it.
    frame->page_hooks().transport_factory = [this](SessionTab&, const SessionConfig&, Cols, Rows) {
      echo = std::make_shared<EchoTransport>("utf-8");
      return echo;
    };
  }
  std::string screen(SessionTab* page) { return screen_text(page->term); }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::shared_ptr<EchoTransport> echo;
  std::vector<std::string> messages;
};

TEST_F(SessionTabTest, FarEndHangingUpClosesThePageWithItsMessage) {
  use_echo();
  // A local shell (a serial page would wait for its port to come back instead).
  SessionTab* page = open("LOCAL", "/bin/sh");
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }));
  EXPECT_EQ(page->status_line(), "Local shell started");
  // ESC ]0; starts a title sequence and BEL ends it, so only "last words" is ordinary output. The
  // title holds a three-byte UTF-8 character to show that it is decoded properly on its way to the
  // tooltip.
  echo->inject("\x1b]0;board:~ \xe6\x9d\xbf\x07last words\r\n");
  ASSERT_TRUE(pump_until([&] { return page->tab_tooltip() == wxString::FromUTF8("board:~ \xe6\x9d\xbf"); }))
      << "the host's title is the tab's tooltip";
  echo->hang_up();
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages.back(), "Disconnected: Local shell ended.");
  EXPECT_EQ(page->status_line(), "Local shell stopped");
  EXPECT_FALSE(page->is_connected());
}

TEST_F(SessionTabTest, ConnectFailureShowsItsBoxAndThePageCanConnectAgain) {
  std::shared_ptr<GateTransport> gate;
  frame->page_hooks().transport_factory = [&](SessionTab&, const SessionConfig&, Cols, Rows) {
    gate = std::make_shared<GateTransport>();
    return gate;
  };
  SessionTab* page = open("SSH", "10.9.9.9");
  page->connect();
  EXPECT_EQ(page->status_line(), "Connecting...");
  // Holding the first transport does two things: an unchanged `gate` shows that the factory did
  // not run again, and the object stays alive, so a later transport cannot reuse its address and
  // compare equal.
  auto first = gate;
  page->connect();  // refused while the first attempt runs
  EXPECT_EQ(gate, first);
  // Passing true makes the held attempt fail; false, further down, lets it succeed.
  first->release(true);
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages.back(), "SSH connect failed: no route to board");
  EXPECT_EQ(page->status_line(), "Connect failed");

  page->connect();
  EXPECT_NE(gate, first) << "a new transport for the next attempt";
  gate->release(false);
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }));
  EXPECT_EQ(page->status_line(), "Connected");
  EXPECT_TRUE(frame->top_sftp_btn->IsShown());
}

TEST_F(SessionTabTest, RealLocalShellRunsCommandsAndSeesTheTerminalSize) {
  SessionTab* page = open("LOCAL", "/bin/sh");
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }, 10000));
  EXPECT_EQ(page->status_line(), "Local shell started");
  // The shell has to evaluate the sum: the echoed command line holds "6*7" but not its result.
  page->_send_key("echo $((6*7)); stty size\r");
  // `stty size` prints rows before columns, so a grid of 24 rows and 80 columns is looked for as
  // "24 80".
  std::string want = std::to_string(page->term.rows()) + " " + std::to_string(page->term.cols());
  ASSERT_TRUE(pump_until([&] { return screen(page).find(want) != std::string::npos; }, 10000))
      << screen(page);
  // Needs no wait of its own, since the shell prints the sum before the size already waited for.
  EXPECT_NE(screen(page).find("42"), std::string::npos);
  // The doubled backslashes survive the C++ literal as single ones, so the shell's printf turns
  // \033 into ESC and the octal triples into UTF-8 bytes.
  page->_send_key("ls --color=always /usr/share | head -15; printf '\\033[1;31mred \\033[42mgreen bg\\033[0m \\344\\275\\240\\345\\245\\275\\n'\r");
  ASSERT_TRUE(pump_until([&] { return screen(page).find("green bg") != std::string::npos; }, 10000));
  shot("local-shell-page");

  // A bigger window: after the 120 ms quiet time the shell sees the new size.
  frame->SetSize(wxSize(1400, 900));
  frame->Layout();
  pump();
  // The target is worked out anew on every pass because layout may still be changing it. Without
  // this wait, `want` below could be built from the old grid.
  ASSERT_TRUE(pump_until([&] {
    auto [c, r] = page->_calc_cols_rows();
    return page->term.cols() == c && page->term.rows() == r;
  }));
  page->_send_key("stty size\r");
  want = std::to_string(page->term.rows()) + " " + std::to_string(page->term.cols());
  ASSERT_TRUE(pump_until([&] { return screen(page).find(want) != std::string::npos; }, 10000));

  page->_send_key("exit\r");
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }, 10000));
  EXPECT_EQ(page->status_line(), "Local shell stopped");
}

TEST_F(SessionTabTest, SerialPageOnAPseudoTerminalPair) {
  korvanex::testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  SessionTab* page = open("SERIAL", pair.port_a());
  page->config.port = 115200;
  page->connect();
  // Stops on either outcome, so a port that fails to open ends the wait early and the next line
  // prints its message.
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 10000));
  ASSERT_TRUE(page->is_connected()) << (messages.empty() ? "" : messages[0]);
  int far = pair.open_far_end();
  ASSERT_GE(far, 0);
  std::string banner = "U-Boot 2024.01 \x1b[1;32mready\x1b[0m\r\n=> ";
  ASSERT_EQ(::write(far, banner.data(), banner.size()), static_cast<ssize_t>(banner.size()));
  ASSERT_TRUE(pump_until([&] { return screen(page).find("ready") != std::string::npos; }));

  // What the user types reaches the board, Enter as CR LF; the board echoes it back.
  page->_send_key("printenv");
  page->_send_key("\r");
  std::string got;
  // One read may return only part of the line, such as "print" and later "env\r\n", so the pieces
  // are gathered until the line end arrives.
  ASSERT_TRUE(pump_until([&] {
    char buf[256];
    ssize_t n = ::read(far, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find("\r\n") != std::string::npos;
  }));
  // Comparing the whole text also catches a doubled line end or stray bytes, which the search
  // above would let through.
  EXPECT_EQ(got, "printenv\r\n");
  std::string echo_back = got + "bootdelay=2\r\n=> ";
  ASSERT_EQ(::write(far, echo_back.data(), echo_back.size()), static_cast<ssize_t>(echo_back.size()));
  ASSERT_TRUE(pump_until([&] { return screen(page).find("bootdelay=2") != std::string::npos; }));
  shot("serial-page");

  // The adapter is pulled: the page says it waits for the port, without a box.
  ::close(far);
  pair.stop();
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 10000));
  EXPECT_EQ(page->status_line(), wxs("Waiting for " + pair.port_a() + "..."));
  // Unlike a local shell that ends, a lost serial port raises no message box; disconnect() then
  // ends the waiting.
  EXPECT_TRUE(messages.empty());
  page->disconnect();
  EXPECT_EQ(page->status_line(), "Serial closed");
}

TEST_F(SessionTabTest, APageConnectedBeforeItsFirstLayoutGetsTheSizeItShows) {
  use_echo();
  SessionConfig c;
  c.session_type = "LOCAL";
  c.title = "";
  // As the main window does: add and connect at once, before the notebook laid the page out.
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected(); }));
  // The lower bound on columns keeps a page that has not been laid out from passing just because
  // two tiny sizes agree.
  ASSERT_TRUE(pump_until([&] {
    auto [cols, rows] = page->_calc_cols_rows();
    return cols > 20 && page->term.cols() == cols && page->term.rows() == rows;
  })) << page->term.cols() << "x" << page->term.rows();
  // Stops the test here if no size was recorded, as back() on an empty list is undefined.
  ASSERT_FALSE(echo->sizes().empty());
  EXPECT_EQ(echo->sizes().back().cols, page->term.cols()) << "the far end was told the new size";
}

TEST_F(SessionTabTest, ContractAnswersAndTogglesByKind) {
  SessionTab* local = open("LOCAL", "");
  EXPECT_EQ(local->get_display_name(), "[LOCAL]");
  // A name of blanks only counts as empty and falls back to "Session".
  local->set_display_name("   ");
  EXPECT_EQ(local->get_display_name(), "Session");
  EXPECT_FALSE(local->supports_sftp());
  local->toggle_sftp();
  EXPECT_FALSE(local->splitter->IsSplit());
  local->disconnect();  // without a transport: nothing changes
  EXPECT_EQ(local->status_line(), "Not connected");

  SessionTab* ssh = open("SSH", "board");
  EXPECT_TRUE(ssh->supports_sftp());
  // The SFTP and status panels each split their own splitter, and both toggles work on a page that
  // was never connected.
  ssh->toggle_sftp();
  EXPECT_TRUE(ssh->splitter->IsSplit());
  ssh->toggle_sftp();
  EXPECT_FALSE(ssh->splitter->IsSplit());
  ssh->toggle_status_panel();
  EXPECT_TRUE(ssh->outer_splitter->IsSplit());
  ssh->toggle_status_panel();
  EXPECT_FALSE(ssh->outer_splitter->IsSplit());
}

// Whether a failed connect offers to forget the old host key is decided by the failure's kind,
// never by its words.
TEST_F(SessionTabTest, TheOfferToForgetAChangedHostKeyFollowsTheFailuresKind) {
  // Fails at once inside connect() with the given kind and text, so each case controls both
  // independently.
  struct Refusing final : SessionTransport {
    Refusing(ConnectFailure kind, std::string why) : SessionTransport("utf-8"), kind(kind), why(std::move(why)) {}
    void connect() override { throw ConnectError(kind, why); }
    void close() override {}
    void send(std::string_view) override {}
    void resize_pty(Cols, Rows) override {}
    bool is_alive() const noexcept override { return false; }
    ConnectFailure kind;
    std::string why;
  };
  struct Case {
    const char* name;
    ConnectFailure kind;
    const char* message;
    bool offered;
  };
  // The first two rows cross kind and wording: one has the kind without the usual phrase, the
  // other the phrase without the kind. A decision based on the text would get both wrong.
  const Case cases[] = {
      {"changed, in other words", ConnectFailure::host_key_changed, "The board shows another key. It is now ssh-ed25519 SHA256:n. Refused.", true},
      {"the words without the kind", ConnectFailure::other, "The host key of board has changed. It is now x. Refused.", false},
      {"refused for another reason", ConnectFailure::host_key_refused, "The host key of board has changed its type.", false},
  };
  // Records an old key for "board", the host the pages below use. The temporary stream closes at
  // the end of this statement, so the entry is on disk before any page connects.
  std::ofstream(frame->data_dir() / "known_hosts")
      << "board ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFu0Mngx22AKg4A7lvCKbatrkSK324uSUH17B2zprvHk\n";
  std::vector<std::string> dialogs;
  // Records the text of a message dialog, or the title of any other dialog, and answers No, so the
  // offer is declined without a modal loop.
  frame->run_dialog = [&](wxDialog& dialog) {
    auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
    dialogs.push_back(box ? u8s(box->GetMessage()) : u8s(dialog.GetTitle()));
    return wxID_NO;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear();
    messages.clear();
    frame->page_hooks().transport_factory = [&](SessionTab&, const SessionConfig&, Cols, Rows) {
      return std::make_shared<Refusing>(c.kind, c.message);
    };
    SessionTab* page = open("SSH", "board");
    page->connect();
    // Waits for whichever comes first, the offer or the plain box, so a wrong choice fails in the
    // checks below instead of timing out.
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty() || !messages.empty(); }));
    if (c.offered) {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_NE(dialogs[0].find("The board's host key changed."), std::string::npos) << dialogs[0];
      // The offer takes the place of the failure box and does not come on top of it.
      EXPECT_TRUE(messages.empty()) << messages[0];
    } else {
      EXPECT_TRUE(dialogs.empty()) << dialogs[0];
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], std::string("SSH connect failed: ") + c.message) << "the message as it stands";
    }
  }
}

}  // namespace
}  // namespace korvanex
