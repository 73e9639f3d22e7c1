// The device shortcuts and the autostart service on a real main window, against simulated boards
// (tests/support/board_sim.h): the user's path with the real pointer and keys (XTest under Xvfb)
// through the history column's shortcuts button, its pop-up, the dialog and the result; the
// enabling of the button and the Device menu by page kind and state; the dialog's layout; the
// refusals that keep the dialog open; sudo wanting a password; reboot typed into an SSH page.
// With KORVANEX_SCREENSHOTS=DIR set, the dialog and the progress window are saved there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui/common/command_ids.h"
#include "gui/device/autostart_dialog.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/session/session_tab.h"
#include "gui_test_util.h"
#include "support/board_sim.h"
#include "transport/local/socat_pair.h"
#include "terminal/screen_text.h"

namespace korvanex {
namespace {

using korvanex::testing::BoardSim;
using testing::pump;
using testing::settle;
using testing::click;
using testing::type;
using testing::read_file;
using testing::shot;
using testing::pump_until;

// Runs `act` once a shown dialog of type D is the active window (from inside its modal loop).
template <class D>
class WhenShown : public wxEvtHandler {
 public:
  // Polls every 50 ms instead of waiting for a show event. Timer events are also handled inside a
  // modal loop, so `act` can drive a dialog while the code that opened it is still blocked in that
  // loop.
  explicit WhenShown(std::function<void(D&)> act) : _act(std::move(act)) {
    _timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* d = dynamic_cast<D*>(top);
        if (!d || !d->IsShownOnScreen() || _done) continue;
        // Set before `_act` runs, because `_act` usually pumps events itself and a timer event
        // handled there would otherwise enter this handler a second time.
        _done = true;
        _timer.Stop();
        d->Raise();
        _act(*d);
        // Leaves the walk at once: `_act` may have opened or closed windows, which changes the
        // list being iterated.
        return;
      }
    });
    _timer.Start(50);
  }
  // Becomes true as soon as the dialog is found, before `_act` has finished, so it tells that the
  // dialog opened and not how it ended.
  bool done() const { return _done; }

 private:
  std::function<void(D&)> _act;
  wxTimer _timer;
  bool _done = false;
};

// One message box request, from the main window or from a page, kept in the order of arrival so
// that tests can check count, text and icon.
struct Shown {
  std::string caption, text;
  long style;
};

class DeviceShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. Tests of one process share the name, so the folder
    // is emptied here as well as in TearDown.
    dir = std::filesystem::temp_directory_path() / ("korvanex-device-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    // Both folders point into the temporary one, which is why the tests find the local unit copies
    // under `dir / "services"`.
    options.program_dir = dir;
    options.data_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(wxRect(0, 0, 1280, 800));
    frame->Show();
    frame->Raise();
    // Records the box and answers at once, so no modal box blocks a test. A box with Yes and No
    // gets No unless the test sets `answer_yes`; other boxes get OK. With `answer_yes` set, the
    // answer is Yes whatever the buttons.
    frame->show_message = [this](const wxString& message, const wxString& caption, long style, wxWindow*) {
      messages.push_back({u8s(caption), u8s(message), style});
      return answer_yes ? wxID_YES : (style & wxYES_NO ? wxID_NO : wxID_OK);
    };
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long style) {
      messages.push_back({u8s(caption), u8s(message), style});
    };
    frame->page_hooks().ask_host_key = [](wxWindow&, const HostKeyQuestion&) { return true; };
    settle(20);
  }
  void TearDown() override {
    // Destroy() on a frame only schedules the deletion; the pumping lets it happen before the
    // folder it was given is removed.
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  // Opens a page to the simulated board and waits for the connection. `messages` must be empty on
  // entry, since an old message would end the wait early. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value, so a caller that depends on the connection has to
  // check it again.
  SessionTab* open_ssh(const BoardSim& board) {
    SessionConfig c;
    c.session_type = "SSH";
    c.host = board["HOST"];
    c.port = board.port();
    c.username = board["USER"];
    c.key_path = board["KEY"];
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    page->connect();
    // Stops on a message too, so a failed connection shows its reason at once instead of using up
    // the 30 seconds.
    EXPECT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 30000));
    EXPECT_TRUE(page->is_connected()) << (messages.empty() ? "" : messages[0].text);
    frame->refresh_toolbar_state();
    settle();
    return page;
  }
  // Sends the menu-open event by hand, so that a handler that updates the items on opening has run
  // before they are read. The three items must agree, and the first one stands for them all.
  bool device_menu_enabled() {
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->device_menu);
    frame->ProcessWindowEvent(open);
    bool on = frame->device_menu->IsEnabled(ID_SHORTCUTS_AUTOSTART);
    EXPECT_EQ(on, frame->device_menu->IsEnabled(ID_SHORTCUTS_REBOOT));
    EXPECT_EQ(on, frame->device_menu->IsEnabled(ID_SHORTCUTS_REMOVE_AUTOSTART));
    return on;
  }
  // Hands the command straight to the frame, past the enabled state of the menu item. The handler
  // has returned when this does, but a job it started goes on, hence wait_job().
  void run(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    frame->ProcessWindowEvent(event);
  }
  // Returns true at once when no job is running, so on its own it does not prove that one was
  // started. Tests also check the messages or the board.
  bool wait_job() { return pump_until([&] { return frame->device_job == nullptr; }, 60000); }

  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<Shown> messages;
  bool answer_yes = false;
  wxUIActionSimulator sim;
};

// The user's path: the shortcuts button, its pop-up's third item, the dialog typed into and
// confirmed with the pointer, the progress, the result; the unit is on the board and enabled.
TEST_F(DeviceShortcutsTest, AutostartFromTheShortcutsButtonInstallsAnEnabledService) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  SessionTab* page = open_ssh(board);
  ASSERT_TRUE(page->is_connected());
  ASSERT_TRUE(frame->history_panel->shortcuts_enabled());

  // The pop-up runs a loop of its own: its third entry is chosen with the keys.
  wxTimer keys;
  // Nothing is selected when the pop-up opens: the first Down lands on the first entry and the
  // third Down on the third.
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (int i = 0; i < 3; ++i) sim.Char(WXK_DOWN);
    sim.Char(WXK_RETURN);
  });
  bool menu_opened = false;
  // Skip() lets the frame's own menu handling go on. The keys are sent 300 ms later, when the
  // pop-up can take them, and `menu_opened` keeps a later menu from receiving them again.
  frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    event.Skip();
    if (!menu_opened) keys.StartOnce(300);
    menu_opened = true;
  });
  bool progress_seen = false;
  // Both watchers are armed before the button is clicked, because everything after the click runs
  // in nested loops where the test body gets no turn.
  WhenShown<AutostartProgressDialog> progress([&](AutostartProgressDialog&) {
    progress_seen = true;
    shot("autostart-progress");
  });
  WhenShown<AutostartServiceDialog> robot([&](AutostartServiceDialog& dialog) {
    click(sim, dialog.service_name);
    // The blanks and the capital suffix are deliberate: the unit has to come out as
    // camera.service, not as camera.SERVICE.service.
    type(sim, "  camera.SERVICE ");
    click(sim, dialog.command_text);
    // Holds the characters that mean something in a unit file: a line break, double quotes, a
    // dollar sign and a percent sign. The apostrophe needs no escape inside double quotes.
    type(sim, "cd /opt/cam\necho \"it's $HOME\" 100%");
    settle(10);
    shot("autostart-dialog");
    click(sim, dialog.ok_button);
  });
  click(sim, frame->history_panel->shortcuts_btn);
  ASSERT_TRUE(pump_until([&] { return robot.done(); }, 20000)) << "the dialog did not open from the pop-up";
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }, 60000)) << "no result";
  ASSERT_TRUE(wait_job());
  EXPECT_TRUE(progress_seen);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "创建开机自启动服务");
  // rfind with position 0 matches only at the start, so this is a prefix test; the status text
  // that follows may vary.
  EXPECT_EQ(messages[0].text.rfind("camera.service 开机自启动服务已开启", 0), 0u) << messages[0].text;
  EXPECT_NE(messages[0].text.find("enabled"), std::string::npos) << "the status shows" << messages[0].text;
  EXPECT_TRUE(messages[0].style & wxICON_INFORMATION);

  const std::string unit = board.exec("cat /etc/systemd/system/camera.service");
  // The line break typed above is stored as backslash and n, each quote gets a backslash, `$HOME`
  // becomes `$$HOME` and `100%` becomes `100%%`. systemd undoes all of this, so bash gets the
  // command as typed and expands `$HOME` itself.
  EXPECT_NE(unit.find("ExecStart=/bin/bash -c \"cd /opt/cam\\necho \\\"it's $$HOME\\\" 100%%\"\n"), std::string::npos)
      << unit;
  EXPECT_EQ(unit, read_file((dir / "services" / "camera.service").string())) << "the local copy is the unit";
  EXPECT_EQ(board.exec("systemctl is-enabled camera.service"), "enabled\n");
}

TEST_F(DeviceShortcutsTest, ButtonAndDeviceMenuFollowThePageKindAndState) {
  EXPECT_FALSE(frame->history_panel->shortcuts_enabled()) << "start page";
  EXPECT_FALSE(device_menu_enabled());
  BoardSim board("ssh", {"--kind", "debian"});
  BOARD_SIM_OR_SKIP(board);
  SessionTab* page = open_ssh(board);
  EXPECT_TRUE(frame->history_panel->shortcuts_enabled());
  EXPECT_TRUE(device_menu_enabled());

  SessionConfig local;
  local.session_type = "LOCAL";
  // The two options keep the user's bash startup files out of the test.
  local.host = "bash --norc --noprofile";
  auto* shell = dynamic_cast<SessionTab*>(frame->_add_session(&local, true));
  shell->connect();
  ASSERT_TRUE(pump_until([&] { return shell->is_connected(); }, 15000));
  frame->refresh_toolbar_state();
  // The SSH page is still connected at this point, so the button has to follow the current page
  // and not the mere existence of a connected board.
  EXPECT_FALSE(frame->history_panel->shortcuts_enabled()) << "a local shell has no board";
  EXPECT_FALSE(device_menu_enabled());

  frame->notebook->SetSelection(0);
  settle();
  page->disconnect();
  ASSERT_TRUE(pump_until([&] { return !page->is_connected(); }, 10000));
  frame->refresh_toolbar_state();
  EXPECT_FALSE(frame->history_panel->shortcuts_enabled()) << "a disconnected SSH page";
  EXPECT_FALSE(device_menu_enabled());
  // A command that arrives anyway sends nothing and says nothing.
  messages.clear();
  // run() goes past the disabled item, so this reaches the handler's own check of the page.
  run(ID_SHORTCUTS_REBOOT);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DeviceShortcutsTest, DialogLayoutAndTexts) {
  AutostartServiceDialog dialog(frame);
  EXPECT_EQ(u8s(dialog.GetTitle()), "创建开机自启动服务");
  EXPECT_EQ(u8s(dialog.ok_button->GetLabel()), "确认");
  EXPECT_EQ(u8s(dialog.cancel_button->GetLabel()), "取消");
  EXPECT_EQ(dialog.GetSize().x, 560);
  EXPECT_GE(dialog.GetSize().y, 360);
  EXPECT_EQ(dialog.GetMinSize(), wxSize(560, 360));
  EXPECT_GE(dialog.command_text->GetSize().y, 160);
  EXPECT_TRUE(dialog.command_text->IsMultiLine());
  EXPECT_TRUE(dialog.HasFlag(wxRESIZE_BORDER));
  EXPECT_EQ(dialog.GetAffirmativeId(), wxID_OK);
  // The buttons sit at the right, OK first; the fields take the width.
  dialog.Show();
  settle();
  EXPECT_LT(dialog.ok_button->GetPosition().x, dialog.cancel_button->GetPosition().x);
  // GetRight() is the last pixel inside the control, x + width - 1. A border of 12 therefore gives
  // the client width minus 13, and the tolerance of 2 takes in that pixel.
  EXPECT_NEAR(dialog.cancel_button->GetRect().GetRight(), dialog.GetClientSize().x - 12, 2);
  EXPECT_NEAR(dialog.service_name->GetRect().GetRight(), dialog.GetClientSize().x - 12, 2);
  dialog.service_name->SetValue("  app  ");
  dialog.command_text->SetValue(" run\n");
  // The name comes back trimmed, but the command keeps its blanks and its final line break, as
  // they may matter to the shell.
  auto [name, command] = dialog.get_values();
  EXPECT_EQ(u8s(name), "app");
  EXPECT_EQ(u8s(command), " run\n");
  shot("autostart-dialog-empty");
}

// Refused names and an empty command are warned about with the dialog still open and what was
// typed still there; nothing reaches the board.
TEST_F(DeviceShortcutsTest, RefusalsKeepTheDialogOpenAndSendNothing) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  open_ssh(board);
  struct Case {
    const char* name;
    const char* command;
    const char* warning;
  };
  // A bare ".service" counts as a missing name, since nothing is left once the suffix is taken
  // off. The last case has a valid name, so that the warning can only be about the command, where
  // blanks, tabs and line breaks alone count as empty.
  const Case cases[] = {
      {".service", "x", "请填写服务名称。"},
      {"a/b", "x", "服务名称不能包含 /、\\ 或 :。"},
      {"a b", "x", "服务名称只能包含英文字母、数字、-、_ 和 .，且不能以 - 开头。"},
      {"app@", "x", "服务名称不能包含 @（systemd 把它留给模板服务）。"},
      {"ok", " \n\t", "请填写指令内容。"},
  };
  std::vector<std::string> left_in_dialog;
  // Stands in for the modal loop: it gets the built dialog, works its controls and returns the id
  // that closing it would have given.
  frame->run_dialog = [&](wxDialog& d) {
    auto& dialog = dynamic_cast<AutostartServiceDialog&>(d);
    for (const auto& c : cases) {
      dialog.service_name->SetValue(wxs(c.name));
      dialog.command_text->SetValue(wxs(c.command));
      // A made-up click, handled before ProcessWindowEvent() returns. The warning is thus already
      // recorded when the name field is read back below.
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      ok.SetEventObject(dialog.ok_button);
      dialog.ok_button->ProcessWindowEvent(ok);
      left_in_dialog.push_back(u8s(dialog.service_name->GetValue()));
    }
    return int(wxID_CANCEL);
  };
  run(ID_SHORTCUTS_AUTOSTART);
  // An ASSERT, because the loop below indexes `messages` by case number.
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(messages[i].text, cases[i].warning) << cases[i].name;
    EXPECT_EQ(messages[i].caption, "创建开机自启动服务");
    EXPECT_EQ(left_in_dialog[i], cases[i].name) << "what was typed stays";
  }
  EXPECT_EQ(frame->device_job, nullptr);
  // read_file() also gives an empty string for a missing file, so this holds whether or not the
  // log was created.
  EXPECT_EQ(read_file(board["SUDO_LOG"]), "");
}

TEST_F(DeviceShortcutsTest, SudoWantingAPasswordOffersTheTerminalAndNeverReportsSuccess) {
  BoardSim board("ssh", {"--kind", "debian", "--sudo-needs-password", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  SessionTab* page = open_ssh(board);
  frame->run_dialog = [&](wxDialog& d) {
    auto& dialog = dynamic_cast<AutostartServiceDialog&>(d);
    dialog.service_name->SetValue("web");
    dialog.command_text->SetValue("python3 -m http.server 8080");
    return int(wxID_OK);
  };
  answer_yes = true;  // type the rest into the terminal
  run(ID_SHORTCUTS_AUTOSTART);
  ASSERT_TRUE(wait_job());
  // Exactly one message: the offer to go on in the terminal, with no result box after it.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("sudo"), std::string::npos);
  EXPECT_NE(messages[0].text.find("sudo systemctl enable web.service"), std::string::npos) << messages[0].text;
  EXPECT_TRUE(messages[0].style & wxICON_WARNING);
  EXPECT_EQ(messages[0].text.find("开机自启动服务已开启"), std::string::npos);
  // The terminal now shows sudo's question; the password typed there finishes the job.
  ASSERT_TRUE(pump_until([&] { return screen_text(page->term).find("[sudo] password for") != std::string::npos; },
                         20000))
      << screen_text(page->term);
  page->_send_key(board["PASSWORD"] + "\r");
  // The line break in front asks for the word at the start of a screen line. An echoed command
  // such as `systemctl is-enabled` contains "enabled" too, but not there.
  ASSERT_TRUE(pump_until([&] { return screen_text(page->term).find("\nenabled") != std::string::npos; }, 20000))
      << screen_text(page->term);
  EXPECT_EQ(board.exec("systemctl is-enabled web.service"), "enabled\n");
}

TEST_F(DeviceShortcutsTest, SecondInstallOfTheSameNameReportsTheExistingUnit) {
  BoardSim board("ssh", {"--kind", "debian", "--unit-dir-writable"});
  BOARD_SIM_OR_SKIP(board);
  open_ssh(board);
  std::string command = "echo first";
  frame->run_dialog = [&](wxDialog& d) {
    auto& dialog = dynamic_cast<AutostartServiceDialog&>(d);
    dialog.service_name->SetValue("dup");
    dialog.command_text->SetValue(wxs(command));
    return int(wxID_OK);
  };
  run(ID_SHORTCUTS_AUTOSTART);
  ASSERT_TRUE(wait_job());
  const std::string first = board.exec("cat /etc/systemd/system/dup.service");
  messages.clear();
  command = "echo second";
  run(ID_SHORTCUTS_AUTOSTART);
  ASSERT_TRUE(wait_job());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "/etc/systemd/system/dup.service已存在，请更换服务名称。");
  EXPECT_TRUE(messages[0].style & wxICON_WARNING);
  EXPECT_EQ(board.exec("cat /etc/systemd/system/dup.service"), first);

  // Removal from the Device menu: the local copies are the list, a confirmation, then it is gone.
  messages.clear();
  // Needed for the confirmation, which would get No by default.
  answer_yes = true;
  frame->run_dialog = [&](wxDialog& d) {
    auto* choice = dynamic_cast<wxSingleChoiceDialog*>(&d);
    EXPECT_NE(choice, nullptr);
    // The data folder is new for each test, so dup.service is the one entry in the list.
    if (choice) choice->SetSelection(0);
    return int(wxID_OK);
  };
  run(ID_SHORTCUTS_REMOVE_AUTOSTART);
  ASSERT_TRUE(wait_job());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].text.find("dup.service"), std::string::npos) << "the confirmation names it";
  EXPECT_EQ(messages[1].text, "dup.service 已从设备上移除");
  // Prints a word in both cases, so empty output from a failed command cannot pass for a removed
  // file.
  EXPECT_EQ(board.exec("test -e /etc/systemd/system/dup.service && echo there || echo gone"), "gone\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "services" / "dup.service"));
}

TEST_F(DeviceShortcutsTest, RebootFromTheDeviceMenuIsTypedIntoTheSshPage) {
  BoardSim board("ssh", {"--kind", "debian", "--reboot-seconds", "2"});
  BOARD_SIM_OR_SKIP(board);
  SessionTab* page = open_ssh(board);
  run(ID_SHORTCUTS_REBOOT);
  // The log is kept on the board's side, so the text in it shows that the command arrived there
  // and ran through sudo. No message may appear along the way.
  ASSERT_TRUE(pump_until([&] { return read_file(board["SUDO_LOG"]).find("sudo shutdown -r now") != std::string::npos; },
                         20000));
  EXPECT_TRUE(messages.empty());
  // The board goes down: the page sees its connection end.
  EXPECT_TRUE(pump_until([&] { return !page->is_connected(); }, 30000));
}

// The serial console wants CR for Enter: the power-off shortcut ends in one CR there.
TEST_F(DeviceShortcutsTest, PowerOffFromTheDeviceMenuEndsInCarriageReturnOnSerial) {
  korvanex::testing::SocatPair pair;
  if (!pair.ready()) GTEST_SKIP() << "socat is not available";
  SessionConfig c;
  c.session_type = "SERIAL";
  c.host = pair.port_a();
  // For a serial session the port field carries the baud rate.
  c.port = 115200;
  auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
  page->connect();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 10000));
  frame->refresh_toolbar_state();
  EXPECT_TRUE(device_menu_enabled());
  int far = pair.open_far_end();
  ASSERT_GE(far, 0);
  run(ID_SHORTCUTS_POWEROFF);
  std::string got;
  // The bytes may arrive in several pieces, so they are collected up to 21: the 20 characters of
  // the command and the one CR. The exact comparison below then rejects an LF in its place.
  ASSERT_TRUE(pump_until([&] {
    char buf[256];
    ssize_t n = ::read(far, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.size() >= 21;
  }, 10000)) << got;
  ::close(far);
  EXPECT_EQ(got, "sudo shutdown -h now\r");
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace korvanex
