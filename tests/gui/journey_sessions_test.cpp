// Journeys through session pages, driven as a user drives them where it matters (real pointer and
// keys through XTest under Xvfb): a password entry reopened from the history with no password in
// the keyring asks for it in the real dialog and connects to the private sshd; a key file with a
// passphrase asks for the passphrase; serial, local and ADB pages say in their own words that they
// ended or failed; tabs switch from the keyboard, close with a middle click or their close button,
// and live sessions are not closed together without asking.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "../transport/local/socat_pair.h"
#include "app/session_history.h"
#include "gui/common/command_ids.h"
#include "gui/dialogs/connection_dialogs.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/session/session_tab.h"
#include "gui_test_util.h"
#include "tab_point.h"
#include "private_sshd.h"
#include "terminal/screen_text.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;
using testing::settle;
using testing::centre_of;
using testing::pump_until;

// Lets the X server deliver what the simulator sent and the toolkit dispatch it.
class JourneySessionsTest : public ::testing::Test {
 protected:
  // Prepares only the directory and the credential store. The frame is left to `make_frame`, so a
  // test can first write files into `dir` or choose the kind of pages.
  void SetUp() override {
    // The process id and the test's name keep runs side by side, and tests within one run, out of
    // each other's directories.
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-journey-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_shared<MemoryCredentialStore>();
  }
  // Also runs when a derived `SetUp` skipped before calling this class's one, or when the test
  // closed the window itself, so both `frame` and `dir` may be unset here. `Destroy` may put off
  // the deletion of a top-level window, and the pump gives it its turn before the directory goes.
  void TearDown() override {
    if (frame) frame->Destroy();
    pump();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Builds the window with every hook that would stop the test at a modal dialog replaced by a
  // recorder or a fixed answer. The secret question is left alone: the tests either drive its real
  // dialog or set `ask_secret` themselves. Call it once per test, after any file the window should
  // find is in `dir`.
  void make_frame(bool fake_pages = false) {
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->credential_store = store;
    // Boxes are stored as "caption: message", the form the tests compare against. A failed
    // connection therefore shows up as an entry in `boxes`, which lets the waits end early instead
    // of running into their timeout.
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      boxes.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    // Reads the history from `dir`, so a test that wants entries in it has to write
    // session_history.json before `make_frame`.
    frame->session_history = frame->_load_session_history();
    frame->_refresh_welcome_history();
    // The factory has to be in place before the first `_add_session`. With it the pages are
    // `FakePage` objects, so `open_page`, which casts to `SessionTab`, can't be used on such a
    // frame.
    if (fake_pages)
      frame->set_page_factory([](wxNotebook* parent, MainFrame*, const SessionConfig& c) -> wxWindow* {
        return new FakePage(parent, c, true);
      });
    // A yes/no question gets the current value of `answer`; a message of another style is answered
    // with OK. Both are recorded in `questions`, so a test can count how often the user was asked.
    frame->show_message = [this](const wxString& text, const wxString& caption, long style, wxWindow*) {
      questions.push_back(u8s(caption) + ": " + u8s(text));
      return (style & wxYES_NO) ? answer : wxID_OK;
    };
    frame->SetSize(1280, 800);
    frame->Show();
    frame->Raise();
    settle();
  }

  // Adds a page and starts its connection without waiting for the outcome. Callers pump until the
  // page is connected or a box or question has been recorded.
  SessionTab* open_page(const SessionConfig& config) {
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&config, true));
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    return page;
  }

  std::filesystem::path dir;
  std::shared_ptr<MemoryCredentialStore> store;
  MainFrame* frame = nullptr;
  std::vector<std::string> boxes, questions;
  // Read at the moment a question is asked, so a test may change it between two actions.
  int answer = wxID_YES;
  wxUIActionSimulator sim;
};

// ---------------------------------------------------------------------------------------------
// SSH logins that need a secret the session does not have

class JourneySshTest : public JourneySessionsTest {
 protected:
  // One server serves all tests of this suite. Its settings arrive in `env` (port, user, password,
  // keys); an empty map means it did not start, and each test then skips.
  static void SetUpTestSuite() {
    server_dir = testing::private_sshd_dir("journey-sessions");
    env = testing::start_private_sshd(server_dir);
  }
  static void TearDownTestSuite() { testing::stop_private_sshd(server_dir); }
  // The skip returns before the base `SetUp`, leaving `frame` null and `dir` empty, which the base
  // `TearDown` allows for.
  void SetUp() override {
    if (env.empty()) GTEST_SKIP() << "the private sshd could not be started";
    JourneySessionsTest::SetUp();
    // Only the password may log in: no agent offers the fixture's key.
    if (const char* sock = std::getenv("SSH_AUTH_SOCK")) saved_agent = sock;
    ::unsetenv("SSH_AUTH_SOCK");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the agent's socket is put back for later
    // tests. If there was none, the variable stays unset.
    if (!saved_agent.empty()) ::setenv("SSH_AUTH_SOCK", saved_agent.c_str(), 1);
    JourneySessionsTest::TearDown();
  }

  // An entry with neither password nor key, so a login from it has to ask. `at` and `stoi` throw
  // if the fixture gave no usable port.
  SessionConfig fixture_entry() const {
    SessionConfig c;
    c.session_type = "SSH";
    c.host = "127.0.0.1";
    c.port = std::stoi(env.at("PORT"));
    c.username = env.at("USER");
    c.title = "";
    return c;
  }

  static inline std::filesystem::path server_dir;
  static inline std::map<std::string, std::string> env;
  std::string saved_agent;
};

// Answers the password dialog the way a user does, one step per tick of a timer that runs inside
// the dialog's modal loop: click into the field, type, tick "remember", click Connect. Each step
// waits until the previous one is seen to have taken effect.
class DialogDriver : public wxTimer {
 public:
  // The timer starts at once, so the driver has to exist before the action that opens the dialog:
  // the modal loop keeps the test's own code from going on until the dialog closes.
  DialogDriver(wxUIActionSimulator& sim, std::string secret, bool remember)
      : sim_(sim), secret_(std::move(secret)), remember_(remember) {
    Start(150);
  }
  void Notify() override {
    // Looked up afresh on every tick, since the dialog may not be open yet or may already be gone.
    // Ticks without a visible one do nothing and leave `step` as it is.
    SecretDialog* dialog = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<SecretDialog*>(w); d && d->IsShown()) dialog = d;
    if (!dialog) return;
    // Recorded once, before the first click, because the same tick moves on to step 1. The test
    // reads these values after the dialog has gone.
    if (step == 0) {
      seen_title = u8s(dialog->GetTitle());
      remember_offered = dialog->remember_check->IsEnabled();
    }
    auto click = [&](wxWindow* w) {
      sim_.MouseMove(centre_of(w));
      sim_.MouseClick();
    };
    switch (step) {
      case 0: click(dialog->secret_ctrl); ++step; break;
      // Keys go to whatever has the focus, so typing waits until the click has really put it in
      // the field.
      case 1: if (dialog->secret_ctrl->HasFocus()) { sim_.Text(secret_.c_str()); ++step; } break;
      case 2:
        // The typed characters may arrive over several ticks. Going on only when the field holds
        // the whole secret keeps Connect from being clicked on half a password.
        if (u8s(dialog->secret_ctrl->GetValue()) != secret_) break;
        if (remember_) click(dialog->remember_check);
        ++step;
        break;
      case 3:
        // Waits for the tick mark to appear, or the dialog could be accepted with "remember" still
        // off. After the click `step` is 4 and further ticks do nothing, so Connect is not clicked
        // twice.
        if (remember_ && !dialog->remember_check->GetValue()) break;
        click(dialog->FindWindow(wxID_OK));
        ++step;
        break;
      default: break;
    }
  }
  // Runs from 0 to 4. The test prints it when the login times out, which tells at which action the
  // dialog got stuck.
  int step = 0;
  std::string seen_title;
  bool remember_offered = false;

 private:
  wxUIActionSimulator& sim_;
  std::string secret_;
  bool remember_;
};

TEST_F(JourneySshTest, PasswordEntryFromTheHistoryAsksForThePasswordAndRemembersIt) {
  if (env["PASSWORD"].empty()) GTEST_SKIP() << "the fixture's password login needs root";
  {
    // The entry as an earlier run left it: its password was kept nowhere.
    SessionConfig entry = fixture_entry();
    entry.title = "Lab board";
    std::ofstream(dir / "session_history.json") << history_to_json({entry});
  }
  make_frame();
  ASSERT_EQ(frame->session_history.size(), 1u);
  ASSERT_EQ(frame->session_history[0].password, "");

  // Created before the double-click below, so it is already ticking when the dialog's modal loop
  // begins.
  DialogDriver driver(sim, env["PASSWORD"], /*remember=*/true);
  wxListCtrl* list = frame->history_panel->history_list;
  wxRect row;
  ASSERT_TRUE(list->GetItemRect(0, row));
  // The row's rectangle is in the list's client coordinates, while the simulator wants screen
  // coordinates.
  sim.MouseMove(list->ClientToScreen(wxPoint(row.x + 30, row.y + row.height / 2)));
  sim.MouseDblClick();
  SessionTab* page = nullptr;
  // The active tab is looked up on each turn because the session page appears only once the
  // double-click has been handled. Until then the cast may give null, which counts as not
  // finished.
  ASSERT_TRUE(pump_until([&] {
    page = dynamic_cast<SessionTab*>(frame->_active_tab());
    return page && (page->is_connected() || !boxes.empty());
  }, 30000)) << "dialog step " << driver.step;
  // Stopped as soon as the wait is over, so no later tick can send clicks or text into the window.
  driver.Stop();
  ASSERT_TRUE(page->is_connected()) << (boxes.empty() ? "" : boxes[0]);
  EXPECT_EQ(driver.seen_title, "Password Required");
  EXPECT_TRUE(driver.remember_offered);
  EXPECT_EQ(page->get_display_name(), "Lab board");
  EXPECT_EQ(page->config.password, env["PASSWORD"]) << "a reconnect or copy of the page needs no new question";

  // "Remember" put the password in the keyring under the entry, which kept its place and name.
  auto kept = store->entries();
  ASSERT_EQ(kept.size(), 1u);
  // `fixture_entry()` has an empty title while the entry in the history is called "Lab board". The
  // match shows that the keyring target does not depend on the title, so renaming an entry does
  // not lose its password.
  EXPECT_EQ(kept.begin()->first, credential_target(history_key(fixture_entry())));
  EXPECT_EQ(kept.begin()->second, env["PASSWORD"]);
  ASSERT_EQ(frame->session_history.size(), 1u);
  EXPECT_EQ(frame->session_history[0].title, "Lab board");
  std::ifstream file(dir / "session_history.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(env["PASSWORD"]), std::string::npos) << "the file never holds the password";

  // The shell answers typed keys.
  sim.MouseMove(centre_of(page->terminal_canvas()));
  // The click gives the terminal the keyboard focus; without it the typed command could end up in
  // another widget.
  sim.MouseClick();
  settle();
  // The quotes keep the echoed command line from matching the output line.
  sim.Text("echo jour''ney");
  sim.Char(WXK_RETURN);
  EXPECT_TRUE(pump_until([&] { return screen_text(page->term).find("\njourney\n") != std::string::npos; }, 15000))
      << screen_text(page->term);
}

TEST_F(JourneySshTest, LoginSecretsAskedForWhereTheSessionLacksThem) {
  struct Case {
    const char* what;
    bool key;              // log in with the passphrase-protected key instead of the password
    bool store_down;       // the keyring cannot be reached
    bool give;             // the user answers (else cancels)
    bool connects;
    SecretQuestion::Kind asked;
  } cases[] = {
      {"key passphrase", true, false, true, true, SecretQuestion::Kind::KeyPassphrase},
      {"password, keyring down", false, true, true, true, SecretQuestion::Kind::Password},
      {"password cancelled", false, false, false, false, SecretQuestion::Kind::Password},
  };
  make_frame();
  for (const Case& c : cases) {
    // Only the password cases are passed over when the fixture has no password login; the key case
    // still runs.
    if (!c.key && env["PASSWORD"].empty()) continue;
    boxes.clear();
    questions.clear();
    // Set on each pass, so the second case's outage does not carry over into the third.
    store->set_unavailable(c.store_down ? "no Secret Service" : "");
    std::vector<SecretQuestion> asked;
    std::string why_not;
    // Takes the place of the dialog. It captures this pass's `asked` and `why_not` by reference,
    // so it is installed anew for each case.
    frame->page_hooks().ask_secret = [&](wxWindow&, const SecretQuestion& q) {
      asked.push_back(q);
      bool can = frame->_can_remember_passwords(&why_not);
      SecretAnswer a;
      // An answer whose secret is never set stands for the user cancelling.
      if (c.give) a.secret = c.key ? env["KEY_PASSPHRASE"] : env["PASSWORD"];
      a.remember = can;
      return a;
    };
    SessionConfig config = fixture_entry();
    if (c.key) config.key_path = env["KEY_RSA_PASS"];
    frame->_record_session_history(config);
    // Counted after the entry was recorded in the history, so that only writes caused by the login
    // itself make a difference below.
    int writes = store->write_count();
    SessionTab* page = open_page(config);
    // The second half recognises a login that was given up. It asks for a recorded question too,
    // because "not connecting" alone could also hold before the attempt has got going.
    ASSERT_TRUE(pump_until([&] { return page->is_connected() || (!page->connecting() && !asked.empty()); }, 30000))
        << c.what;
    EXPECT_EQ(page->is_connected(), c.connects) << c.what << (boxes.empty() ? "" : boxes[0]);
    // Exactly one question: a correct secret is not asked for again, and a cancelled one is not
    // followed by a second try.
    ASSERT_EQ(asked.size(), 1u) << c.what;
    EXPECT_EQ(asked[0].kind, c.asked) << c.what;
    EXPECT_EQ(asked[0].username, env["USER"]) << c.what;
    // With the keyring down the login still succeeds but nothing is written. With it up,
    // "remember" costs exactly one write.
    if (c.store_down) {
      EXPECT_EQ(why_not, "no Secret Service");
      EXPECT_EQ(store->write_count(), writes) << c.what;
    } else if (c.give) {
      EXPECT_EQ(store->write_count(), writes + 1) << c.what << ": remembered";
    }
    if (!c.connects) {
      EXPECT_TRUE(boxes.empty()) << c.what << ": a cancelled question needs no error box; " << boxes[0];
      EXPECT_EQ(page->status_line(), "Connect failed");
    }
    // The cases share one frame, so each page is removed before the next case opens its own.
    frame->_remove_tab(frame->notebook->GetSelection());
    pump();
  }
}

// ---------------------------------------------------------------------------------------------
// Pages of the other kinds say what they are

TEST_F(JourneySessionsTest, SerialAndLocalPagesNameTheirOwnKind) {
  make_frame();
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready()) << "socat is needed";
  SessionConfig serial;
  serial.session_type = "SERIAL";
  serial.host = pair.port_a();
  serial.port = 115200;
  serial.title = "";
  SessionTab* page = open_page(serial);
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !boxes.empty(); }, 10000));
  ASSERT_TRUE(page->is_connected()) << boxes[0];
  pair.stop();  // the adapter is pulled out: the page waits for it instead of ending
  ASSERT_TRUE(pump_until([&] { return page->waiting(); }, 10000));
  EXPECT_EQ(u8s(page->status_line()), "Waiting for " + pair.port_a() + "...");
  EXPECT_TRUE(boxes.empty());
  // The two checks that follow do not pump, so `disconnect` has to end the waiting and change the
  // status line before it returns.
  page->disconnect();
  EXPECT_FALSE(page->waiting());
  EXPECT_EQ(u8s(page->status_line()), "Serial closed");

  // Only the start of the box is compared, as the rest may hold a system error text. In the ADB
  // case the shell runs just `exit 0`, the rest being a shell comment; the page is still expected
  // to say "ADB shell", so the wording follows the text of the start-up command and no adb is
  // needed.
  struct Case {
    const char* what;
    std::string kind, host, startup, input;
    std::string box_prefix;
  } cases[] = {
      {"serial port that is not there", "SERIAL", (dir / "no-such-port").string(), "", "",
       "Serial connect failed: "},
      {"local shell that exits", "LOCAL", "/bin/sh", "", "exit\r", "Disconnected: Local shell ended."},
      {"ADB shell that ends", "LOCAL", "/bin/sh", "exit 0 # exec adb shell", "", "Disconnected: ADB shell ended."},
      {"local shell that cannot start", "LOCAL", (dir / "no-such-shell").string(), "", "",
       "Local shell failed to start: "},
  };
  for (const Case& c : cases) {
    boxes.clear();
    SessionConfig config;
    config.session_type = c.kind;
    config.host = c.host;
    config.port = c.kind == "SERIAL" ? 115200 : 0;
    config.startup_command = c.startup;
    config.title = "";
    SessionTab* p = open_page(config);
    // Input is sent only to a connected page. The cases without input end or fail by themselves,
    // possibly before a connected state could be seen, so for them only the box is awaited.
    if (!c.input.empty()) {
      ASSERT_TRUE(pump_until([&] { return p->is_connected(); }, 10000)) << c.what;
      p->_send_key(c.input);
    }
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }, 10000)) << c.what;
    EXPECT_EQ(boxes[0].substr(0, c.box_prefix.size()), c.box_prefix) << c.what << ": " << boxes[0];
  }
}

// ---------------------------------------------------------------------------------------------
// Tabs

class JourneyTabsTest : public JourneySessionsTest {
 protected:
  // Each test starts with three pages, a, b and c, at indexes 0 to 2. The closing settle lets the
  // tabs get their places before any test looks for a point on them.
  void SetUp() override {
    JourneySessionsTest::SetUp();
    make_frame(/*fake_pages=*/true);
    for (const char* host : {"a", "b", "c"}) {
      SessionConfig c;
      c.session_type = "SSH";
      c.host = host;
      c.title = "";
      pages.push_back(dynamic_cast<FakePage*>(frame->_add_session(&c, true)));
    }
    settle();
  }
  // A point on tab `index` (its label, away from the close button), found as the notebook's own
  // hit test sees it.
  wxPoint tab_point(int index) const {
    // Scans the tab strip in steps of 4 pixels, row by row, and takes the first point that hits
    // the tab. That point lies near the tab's edge, so the result is moved inwards: a hit at (2,
    // 4) gives (14, 8), turned into screen coordinates. If nothing hits, the caller gets
    // `wxDefaultPosition` and has to check for it.
    wxNotebook* book = frame->notebook;
    for (int y = 4; y < 40; y += 4)
      for (int x = 2; x < book->GetClientSize().x; x += 4) {
        long flags = 0;
        if (book->HitTest(wxPoint(x, y), &flags) == index) return book->ClientToScreen(wxPoint(x + 12, y + 4));
      }
    return wxDefaultPosition;
  }
  wxPoint close_button_point(int index) const { return testing::tab_close_button_point(*frame, index); }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
      out.push_back(u8s(frame->_tab_at(static_cast<int>(i))->get_display_name()));
    return out;
  }
  std::vector<FakePage*> pages;
};

TEST_F(JourneyTabsTest, KeyboardSwitchesPagesAndWrapsAround) {
  frame->notebook->SetSelection(0);
  sim.MouseMove(centre_of(pages[0]));
  sim.MouseClick();
  settle();
  struct Step {
    int key, modifiers, expected;
  } steps[] = {
      {WXK_PAGEDOWN, wxMOD_CONTROL, 1}, {WXK_PAGEDOWN, wxMOD_CONTROL, 2}, {WXK_PAGEDOWN, wxMOD_CONTROL, 0},
      {WXK_PAGEUP, wxMOD_CONTROL, 2},   {WXK_TAB, wxMOD_CONTROL, 0},      {WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, 2},
  };
  // Each step starts from the page the previous one reached: 0 to 1, 2, round to 0, back round to
  // 2, then Ctrl+Tab to 0 and Ctrl+Shift+Tab to 2. One failing step can therefore make the later
  // ones fail as well.
  for (const Step& s : steps) {
    sim.Char(s.key, s.modifiers);
    EXPECT_TRUE(pump_until([&] { return frame->notebook->GetSelection() == s.expected; }, 3000))
        << "key " << s.key << " mods " << s.modifiers << " gave page " << frame->notebook->GetSelection();
  }
}

TEST_F(JourneyTabsTest, MiddleClickAndCloseButtonCloseTheirTab) {
  int closes = 0;
  for (FakePage* p : pages) p->closed_counter = &closes;
  wxPoint second = tab_point(1);
  ASSERT_NE(second, wxDefaultPosition);
  sim.MouseMove(second);
  sim.MouseClick(wxMOUSE_BTN_MIDDLE);
  ASSERT_TRUE(pump_until([&] { return frame->notebook->GetPageCount() == 2; }, 3000));
  EXPECT_EQ(titles(), (std::vector<std::string>{"[SSH] a", "[SSH] c"}));

  // A picture is taken only when the variable is set. The command's result is ignored, so a
  // machine without the `import` tool does not fail the test.
  if (const char* out = std::getenv("KORVANEX_SCREENSHOTS"))
    (void)std::system(("import -window root '" + std::string(out) + "/journey-tabs.png'").c_str());
  // The indexes have moved up since b was closed: 0 is a and 1 is c.
  wxPoint button = close_button_point(0);
  ASSERT_NE(button, wxDefaultPosition) << "every session tab has a close button";
  sim.MouseMove(button);
  sim.MouseClick();
  ASSERT_TRUE(pump_until([&] { return frame->notebook->GetPageCount() == 1; }, 3000));
  EXPECT_EQ(titles(), std::vector<std::string>{"[SSH] c"});
  // One for the middle click and one for the close button; c is still open and has not been
  // counted.
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(questions.empty()) << "closing one page does not ask";
}

TEST_F(JourneyTabsTest, LiveSessionsAreNotClosedTogetherWithoutAsking) {
  pages[1]->connected = true;
  pages[2]->connected = true;
  // Sets the tab index the command is meant for and sends the menu event straight to the frame,
  // with no context menu opened.
  auto run = [&](int id, int index) {
    frame->_menu_tab_index = index;
    wxCommandEvent event(wxEVT_MENU, id);
    frame->ProcessWindowEvent(event);
    pump();
  };
  // The order matters. The three "no" cases must leave all three pages, so each finds the same
  // state; the "yes" case comes last because it closes a and b and keeps only c, at index 2.
  struct Case {
    const char* what;
    std::function<void()> act;
    int answer;
    size_t pages_left;
    bool asks;
  } cases[] = {
      {"close others of a live page, answered no", [&] { run(ID_TAB_CLOSE_OTHERS, 2); }, wxID_NO, 3, true},
      {"close all, answered no", [&] { run(ID_TAB_CLOSE_ALL, 0); }, wxID_NO, 3, true},
      {"the window, answered no", [&] { frame->Close(); }, wxID_NO, 3, true},
      {"close others of a live page, answered yes", [&] { run(ID_TAB_CLOSE_OTHERS, 2); }, wxID_YES, 1, true},
  };
  for (const Case& c : cases) {
    questions.clear();
    answer = c.answer;
    c.act();
    pump();
    EXPECT_EQ(questions.size(), c.asks ? 1u : 0u) << c.what;
    EXPECT_EQ(frame->notebook->GetPageCount(), c.pages_left) << c.what;
  }
  // `questions` is cleared at the start of each case, so this is the one asked in the last case.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("A session is still connected"), std::string::npos) << questions[0];

  // With nothing live left, the window closes without a question.
  pages[2]->connected = false;
  questions.clear();
  frame->Close();
  // `TearDown` calls `Destroy` on a non-null frame, so the pointer is dropped once the window has
  // accepted the close.
  frame = nullptr;  // destroyed
  pump();
  EXPECT_TRUE(questions.empty());
}

}  // namespace
}  // namespace korvanex
