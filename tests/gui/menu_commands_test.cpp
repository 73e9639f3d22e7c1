// Every command of the menu bar run on a real main window: dialogs are answered through the
// window's dialog hook, message boxes and opened folders/pages are recorded, so nothing modal and
// nothing outside the test ever opens. The ADB shell runs against the real adb of the system and
// against small stand-in scripts in the program's platform-tools folder.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <wx/menu.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "app/language.h"
#include "app/version.h"
#include "gui/common/command_ids.h"
#include "gui/dialogs/connection_dialogs.h"
#include "gui/dialogs/fw_flash_dialog.h"
#include "gui/main_window/launcher.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::FakePage;
using testing::pump;
using testing::read_file;
using testing::pump_until;

// Drives the main window's menu commands on a real MainFrame while hooks stand in for what would
// leave the test or block it. A launcher records folders and addresses, run_dialog passes each
// dialog to the test's answer function, show_message stores the box and returns a fixed reply, and
// FakePage replaces the session pages. Tests prepare files, PATH and language first, then call
// make_frame(), run commands by id and compare what was recorded. The ADB tests add a check that
// runs in the background, so they wait for it to end before looking at results.
struct Message {
  std::string text, caption;
  long style;
  bool has_parent;
};

// Records the request before deciding the result, so a failed attempt is visible in opened as
// well. The error text is written only when fail is set.
struct RecordingLauncher : Launcher {
  std::vector<std::string> opened;
  bool fail = false;
  bool open_folder(const std::filesystem::path& folder, std::string& error) override {
    opened.push_back("folder:" + folder.string());
    if (fail) error = "no file manager";
    return !fail;
  }
  bool open_url(const std::string& url, std::string& error) override {
    opened.push_back("url:" + url);
    if (fail) error = "no browser";
    return !fail;
  }
};

// Creates missing parent folders and overwrites an existing file. With executable set, the mode is
// replaced as a whole: everything for the owner, read and execute for the group, nothing for
// others.
void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// The language belongs to the whole process and not to a frame, which is why TearDown puts it back
// to "en" for the tests that follow.
void set_language(const std::string& language) {
  LanguageChoice choice;
  choice.language = language;
  apply_language(choice);
}

class MenuCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-menu-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Kept apart from dir because a test may move dir to a subfolder, while TearDown has to remove
    // the whole tree.
    base = dir;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto rec = std::make_unique<RecordingLauncher>();
    // A plain pointer to the launcher that set_launcher() takes over; it is good only until
    // TearDown installs the previous one again.
    launched = rec.get();
    previous_launcher = set_launcher(std::move(rec));
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    // The frame goes first, while the recording launcher is still installed, and the pump lets its
    // delayed deletion finish. A test whose window destroyed itself must set frame to null, or it
    // would be destroyed twice here.
    if (frame) frame->Destroy();
    pump();
    set_launcher(std::move(previous_launcher));
    ::setenv("PATH", saved_path.c_str(), 1);
    set_language("en");
    std::filesystem::remove_all(base);
  }

  // Not part of SetUp, so that a test can write config.ini, choose the language or place an adb
  // before the window is built.
  void make_frame() {
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->credential_store = std::make_shared<MemoryCredentialStore>();
    // Loaded again after the store was replaced, so that this load runs with the memory store in
    // place.
    frame->session_history = frame->_load_session_history();
    frame->set_page_factory([](wxNotebook* parent, MainFrame*, const SessionConfig& c) -> wxWindow* {
      return new FakePage(parent, c, c.session_type != "SFTP" && c.session_type != "STATUS");
    });
    frame->run_dialog = [this](wxDialog& dialog) {
      dialogs.push_back(u8s(dialog.GetTitle()));
      // Without an answer function every dialog counts as cancelled, so no test can hang on a
      // modal window.
      return answer ? answer(dialog) : wxID_CANCEL;
    };
    frame->show_message = [this](const wxString& text, const wxString& caption, long style, wxWindow* parent) {
      messages.push_back({u8s(text), u8s(caption), style, parent != nullptr});
      // Only a box with Yes and No gets message_answer; all others are closed with OK.
      return (style & wxYES_NO) ? message_answer : wxID_OK;
    };
    // An empty list keeps the serial ports of the machine running the tests out of the results.
    frame->enumerate_serial_ports = [] { return std::vector<SerialPortInfo>{}; };
    frame->Show();
    pump();
  }

  void run(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    frame->ProcessWindowEvent(event);
    pump();
  }

  FakePage* add(const std::string& kind, bool connected) {
    SessionConfig c;
    c.session_type = kind;
    c.host = "10.0.0.2";
    c.title = "";
    auto* page = dynamic_cast<FakePage*>(frame->_add_session(&c, true));
    // The connected state is set after the page was added, so the toolbar refresh has to come
    // after it to see the right value.
    page->connected = connected;
    frame->refresh_toolbar_state();
    return page;
  }

  std::vector<std::string> page_titles() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i)
      if (SessionPage* p = frame->_tab_at(static_cast<int>(i))) out.push_back(u8s(p->get_display_name()));
    return out;
  }

  std::filesystem::path dir, base;
  // What a yes/no question is answered with.
  int message_answer = wxID_YES;
  MainFrame* frame = nullptr;
  RecordingLauncher* launched = nullptr;
  std::unique_ptr<Launcher> previous_launcher;
  std::string saved_path;
  std::vector<std::string> dialogs;
  std::vector<Message> messages;
  std::function<int(wxDialog&)> answer;
};

// Walks submenus recursively and keeps only the ids of items that run something: separators and
// the submenu entries themselves are skipped.
void collect_items(wxMenu* menu, std::set<int>& ids) {
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    if (item->IsSubMenu())
      collect_items(item->GetSubMenu(), ids);
    else
      ids.insert(item->GetId());
  }
}

TEST_F(MenuCommandsTest, EveryMenuItemRunsItsCommand) {
  make_frame();
  // Put the program's adb out of reach, so "ADB" ends with its missing-tool box.
  ::setenv("PATH", (dir / "empty-path").c_str(), 1);
  std::set<int> ids;
  wxMenuBar* bar = frame->GetMenuBar();
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) collect_items(bar->GetMenu(i), ids);

  // What each item is seen to do; the exit item is run last, on its own. A command whose feature
  // is not built yet says so.
  std::set<int> not_here = {ID_MENU_FILE_EXIT};
  // With the folder present, the changelog command opens it instead of reporting it as missing.
  std::filesystem::create_directories(dir / "docs");
  struct Expect {
    int id;
    std::string effect;
  } table[] = {
      {ID_NEW_SSH, "dialog:新建 SSH"},
      {ID_NEW_SFTP, "dialog:新建 SFTP"},
      {ID_NEW_SERIAL, "dialog:新建 Serial"},
      {ID_NEW_LOCAL, "dialog:新建 Local"},
      {ID_NEW_ADB, "message:"},  // the missing-tool box; its words are the ADB tests' to check
      {ID_MENU_LANG_ZH_CN, "message:语言已切换，请重启程序"},
      {ID_MENU_LANG_EN, "message:语言已切换，请重启程序"},
      {ID_MENU_VIEW_LOGS, "launch:folder:"},
      {ID_TOP_STATUS, "dialog:新建 状态面板"},
      {ID_FWFLASH, "dialog:固件烧录"},
      {ID_MENU_TUTORIAL_DOWNLOAD, "launch:url:https://developer.zendrith.com/en/resource-download"},
      {ID_MENU_TUTORIAL_DOCS, "launch:url:https://developer.zendrith.com/doc/sbc/en/index.html"},
      {ID_MENU_TUTORIAL_GITHUB, "launch:url:https://github.com/Lunabrook"},
      {ID_MENU_TUTORIAL_FORUM, "launch:url:https://forum.zendrith.com/"},
      {ID_MENU_TUTORIAL_ACCESSORIES,
       "launch:url:https://developer.zendrith.com/doc/sbc/Lunabrook-Alder/en/Accessories/index.html"},
      // Without updateserver in config.ini the manual check says so.
      {ID_MENU_CHECK_VERSION, "message:No update server is configured."},
      // Without a connected SSH or serial page the shortcuts send nothing and say nothing.
      {ID_SHORTCUTS_REBOOT, "nothing"},
      {ID_SHORTCUTS_POWEROFF, "nothing"},
      {ID_SHORTCUTS_AUTOSTART, "message:请先连接 SSH 会话。"},
      {ID_SHORTCUTS_REMOVE_AUTOSTART, "message:请先连接 SSH 会话。"},
      // Without a serial page the line's commands do nothing.
      {ID_DEVICE_CONNECT, "nothing"},
      {ID_DEVICE_DISCONNECT, "nothing"},
      {ID_DEVICE_SEND_BREAK, "nothing"},
      {ID_MENU_CHANGELOG, "launch:folder:"},
      {ID_MENU_ZENDRITH, "launch:url:https://www.zendrith.com/"},
      {ID_MENU_LUNABROOK, "launch:url:https://developer.zendrith.com/en/single-board-computer"},
      {ID_MENU_VERSION, "message:工具当前版本:   Korvanex_V" + std::string(versionGlobal)},
  };
  std::set<int> covered = not_here;
  for (const auto& e : table) {
    covered.insert(e.id);
    dialogs.clear();
    messages.clear();
    launched->opened.clear();
    run(e.id);
    // When a command does several things, the last match counts: a launch wins over a message and
    // a message over a dialog. The effect is compared as a prefix, so "launch:folder:" accepts any
    // folder, while "nothing" means that none of the three was recorded.
    std::string seen = "nothing";
    if (!dialogs.empty()) seen = "dialog:" + dialogs.back();
    if (!messages.empty()) seen = "message:" + messages.back().text;
    if (!launched->opened.empty()) seen = "launch:" + launched->opened.back();
    EXPECT_EQ(seen.substr(0, std::string(e.effect).size()), e.effect) << "item " << e.id - wxID_HIGHEST;
  }
  // Equal sets catch both directions: a menu item missing from the table, and a table entry whose
  // item is no longer in the menu.
  EXPECT_EQ(covered, ids) << "a menu item without a command check";
  EXPECT_EQ(page_titles().size(), 0u) << "cancelled dialogs create no page";
  EXPECT_TRUE(frame->session_history.empty()) << "cancelled dialogs record nothing";

  int closes = 0;
  // A connected page is what makes the exit command ask. message_answer is Yes by default, so the
  // window then closes and the page with it.
  FakePage* page = add("SSH", true);
  page->closed_counter = &closes;
  messages.clear();
  run(ID_MENU_FILE_EXIT);
  EXPECT_EQ(messages.size(), 1u) << "a live session is closed only when the user agrees";
  EXPECT_EQ(closes, 1);
  frame = nullptr;  // the window destroyed itself
}

TEST_F(MenuCommandsTest, NewSessionsFromTheDialogsAddRecordAndConnect) {
  make_frame();
  // Fills in the SSH form only; any other dialog is accepted with the values it opened with. The
  // port "abc" is no number, so the pages must end up with port 22.
  answer = [](wxDialog& dialog) {
    if (auto* ssh = dynamic_cast<SSHConnectDialog*>(&dialog)) {
      ssh->host_ctrl->SetValue("10.0.0.2");
      ssh->port_ctrl->SetValue("abc");
      ssh->user_ctrl->SetValue("pi");
      ssh->password_ctrl->SetValue("pw");
    }
    return wxID_OK;
  };
  run(ID_NEW_SSH);
  run(ID_NEW_SSH);
  run(ID_NEW_SFTP);
  run(ID_TOP_STATUS);
  EXPECT_EQ(page_titles(), (std::vector<std::string>{"[SSH] 10.0.0.2", "[SSH] 10.0.0.2(1)", "[SFTP] 10.0.0.2",
                                                      "[STATUS] 10.0.0.2"}));
  for (size_t i = 0; i < frame->notebook->GetPageCount(); ++i) {
    auto* page = dynamic_cast<FakePage*>(frame->_tab_at(static_cast<int>(i)));
    EXPECT_EQ(page->connects, 1);
    EXPECT_EQ(page->config.port, 22);
  }
  // Same key twice: one SSH entry, recorded under its default title; SFTP and STATUS apart.
  ASSERT_EQ(frame->session_history.size(), 3u);
  // The history has the newest entry first: after SSH, SSH, SFTP and STATUS it reads STATUS, SFTP,
  // SSH.
  EXPECT_EQ(frame->session_history[0].session_type, "STATUS");
  EXPECT_EQ(frame->session_history[1].session_type, "SFTP");
  EXPECT_EQ(frame->session_history[2].title, "[SSH] 10.0.0.2");
  // Searches for the password as a quoted JSON value, so that the file on disk is checked and not
  // just the entries in memory.
  EXPECT_EQ(read_file(frame->session_history_path).find("\"pw\""), std::string::npos);

  frame->enumerate_serial_ports = [] {
    return std::vector<SerialPortInfo>{{"COM3", "USB-SERIAL CH340 (COM3)", ""}, {"COM10", "B", ""}, {"COM9", "C", ""}};
  };
  // COM10 is chosen although it is listed between the other two. The default host is a display
  // text with a leading blank and the description; the page and the history must hold the bare
  // "COM10".
  EXPECT_EQ(frame->_default_config_for_kind(SessionKind::Serial).host, " COM10 - B");
  std::string shown;
  answer = [&](wxDialog& dialog) {
    auto& serial = dynamic_cast<SerialConnectDialog&>(dialog);
    shown = u8s(serial.port_combo->GetValue());
    // "9600x" is rejected as a whole rather than read as 9600, so the recorded rate is the default
    // 115200.
    serial.baud_ctrl->SetValue("9600x");
    return wxID_OK;
  };
  run(ID_NEW_SERIAL);
  EXPECT_EQ(shown, "COM10 - B");  // the default's display form, trimmed
  EXPECT_EQ(page_titles().back(), "[SERIAL] COM10");
  EXPECT_EQ(frame->session_history[0].host, "COM10");
  EXPECT_EQ(frame->session_history[0].port, 115200);

  answer = [](wxDialog& dialog) {
    // An emptied shell field falls back to the login shell, and a local session is recorded with
    // port 0.
    dynamic_cast<LocalConnectDialog&>(dialog).shell_ctrl->SetValue("");
    return wxID_OK;
  };
  run(ID_NEW_LOCAL);
  EXPECT_EQ(frame->session_history[0].host, login_shell());
  EXPECT_EQ(frame->session_history[0].port, 0);
}

// The addresses themselves are decided (and tested) in app/web_links; here the menu item opens
// the address its settings and language give.
TEST_F(MenuCommandsTest, WebLinksFollowTheLanguageAndTheSettings) {
  write_file(dir / "config.ini",
             "[software]\r\nlanguagetab = zh_CN\r\n\r\n[links]\r\ndeveloper_site = docs.example.org:8443\r\n"
             "forum_cn_site = http://plain.example.org\r\ngithub_site = https://git.example.org/\r\n\r\n");
  set_language("zh_CN");
  make_frame();
  struct Case {
    int id;
    const char* url;
  } cases[] = {
      {ID_MENU_TUTORIAL_FORUM, "https://forum.zendrith.cn/c/lunabrook/58"},  // http setting refused
      {ID_MENU_TUTORIAL_DOWNLOAD, "https://docs.example.org:8443/resource-download"},
  };
  for (const auto& c : cases) {
    launched->opened.clear();
    run(c.id);
    ASSERT_EQ(launched->opened.size(), 1u);
    EXPECT_EQ(launched->opened[0], std::string("url:") + c.url);
  }

  // A browser that cannot be started: the item's own caption, untranslated, with the error icon.
  launched->fail = true;
  run(ID_MENU_TUTORIAL_FORUM);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "no browser");
  EXPECT_EQ(messages[0].caption, "打开论坛失败");
  EXPECT_TRUE(messages[0].style & wxICON_ERROR);
  // Switched while the window is open: the next command already uses the English address and
  // caption, so both are looked up when the command runs.
  set_language("en");
  messages.clear();
  run(ID_MENU_TUTORIAL_FORUM);
  EXPECT_EQ(launched->opened.back(), "url:https://forum.zendrith.com/");
  EXPECT_EQ(messages.at(0).caption, "Failed to open forum");
}

TEST_F(MenuCommandsTest, LanguageSwitchRewritesConfigAndMovesTheMark) {
  write_file(dir / "config.ini", "[software]\r\nlanguagetab = en\r\nupdateserver = https://u.example\r\n\r\n[Extra]\r\nMyKey = 1\r\n");
  set_language("en");
  make_frame();
  wxMenuBar* bar = frame->GetMenuBar();
  EXPECT_TRUE(bar->IsChecked(ID_MENU_LANG_EN));
  // Taken before the switch, to show that the menu texts of the running window are not translated
  // again.
  wxString file_menu = bar->GetMenuLabel(0);
  run(ID_MENU_LANG_ZH_CN);
  // The whole file is written anew, not just one line: other sections and values survive, "MyKey"
  // comes back as "mykey", and each section ends with a blank line.
  EXPECT_EQ(read_file(dir / "config.ini"),
            "[software]\r\nlanguagetab = zh_CN\r\nupdateserver = https://u.example\r\n\r\n[Extra]\r\nmykey = 1\r\n\r\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "语言已切换，请重启程序");
  EXPECT_EQ(messages[0].caption, "提示");
  EXPECT_TRUE(messages[0].style & wxICON_INFORMATION);
  EXPECT_TRUE(bar->IsChecked(ID_MENU_LANG_ZH_CN));
  EXPECT_FALSE(bar->IsChecked(ID_MENU_LANG_EN));
  EXPECT_EQ(languageTab(), "en") << "the running program keeps its language";
  EXPECT_EQ(bar->GetMenuLabel(0), file_menu);
}

TEST_F(MenuCommandsTest, LanguageSwitchWithoutSoftwareSectionStopsSilently) {
  // Section names are case-sensitive, so "[Software]" is not the section the command looks for. It
  // must then leave the file untouched, show no box and keep the mark on English.
  write_file(dir / "config.ini", "[Software]\r\nlanguagetab = en\r\n");
  make_frame();
  std::string before = read_file(dir / "config.ini");
  run(ID_MENU_LANG_ZH_CN);
  EXPECT_EQ(read_file(dir / "config.ini"), before);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_MENU_LANG_EN));
}

TEST_F(MenuCommandsTest, FoldersVersionAndUpdateCheck) {
  make_frame();
  // Makes sure that the folder found after the command was created by it.
  ASSERT_FALSE(std::filesystem::exists(dir / "logs" / "software"));
  run(ID_MENU_VIEW_LOGS);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "logs" / "software"));
  EXPECT_EQ(launched->opened.back(), "folder:" + (dir / "logs" / "software").string());
  // A missing documents folder is reported with its path, and nothing is started.
  launched->opened.clear();
  run(ID_MENU_CHANGELOG);
  EXPECT_TRUE(launched->opened.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, (dir / "docs").string() + ": the documents folder does not exist.");
  EXPECT_EQ(messages[0].caption, "Cannot open the documents folder");
  EXPECT_TRUE(messages[0].style & wxICON_ERROR);
  messages.clear();
  std::filesystem::create_directories(dir / "docs");
  run(ID_MENU_CHANGELOG);
  EXPECT_EQ(launched->opened.back(), "folder:" + (dir / "docs").string());
  EXPECT_TRUE(messages.empty());

  // A file manager that cannot be started is reported by both folder commands; the log command
  // shows the error under its caption, also when the folder cannot be made.
  launched->fail = true;
  run(ID_MENU_CHANGELOG);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "no file manager");
  messages.clear();
  run(ID_MENU_VIEW_LOGS);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "打开日志目录失败");
  std::filesystem::remove_all(dir / "logs");
  // A plain file named "logs" makes it impossible to create logs/software. The launcher works
  // again at this point, so the error box can come only from the failed creation.
  write_file(dir / "logs", "a file where the folder should be");
  launched->fail = false;
  launched->opened.clear();
  run(ID_MENU_VIEW_LOGS);
  // The box of the step before was not cleared, so the new one is the second, at index 1.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].caption, "打开日志目录失败");
  EXPECT_TRUE(launched->opened.empty());

  messages.clear();
  run(ID_MENU_VERSION);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "工具当前版本:   Korvanex_V" + std::string(versionGlobal));
  EXPECT_EQ(messages[0].caption, "工具版本");
  // The version box is shown without a parent window.
  EXPECT_FALSE(messages[0].has_parent);
}

TEST_F(MenuCommandsTest, DeviceMenuIsEnabledOnlyForAConnectedSshOrSerialTerminal) {
  make_frame();
  auto device_enabled = [&] {
    // The items are updated when the menu opens, so the event is sent by hand before the states
    // are read. The four shortcut items have to agree, and one value then speaks for all of them.
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->device_menu);
    frame->ProcessWindowEvent(open);
    bool reboot = frame->device_menu->IsEnabled(ID_SHORTCUTS_REBOOT);
    EXPECT_EQ(reboot, frame->device_menu->IsEnabled(ID_SHORTCUTS_POWEROFF));
    EXPECT_EQ(reboot, frame->device_menu->IsEnabled(ID_SHORTCUTS_AUTOSTART));
    EXPECT_EQ(reboot, frame->device_menu->IsEnabled(ID_SHORTCUTS_REMOVE_AUTOSTART));
    return reboot;
  };
  EXPECT_FALSE(device_enabled()) << "welcome page";
  struct Case {
    const char* kind;
    bool connected;
    bool enabled;
  } cases[] = {{"SSH", true, true},   {"SERIAL", true, true}, {"SSH", false, false},
               {"LOCAL", true, false}, {"SFTP", true, false},  {"STATUS", true, false}};
  for (const auto& c : cases) {
    // Pages pile up, and each new one becomes the active page the check looks at. The unconnected
    // SSH page therefore has to switch the items off although connected pages are still open
    // behind it.
    add(c.kind, c.connected);
    EXPECT_EQ(device_enabled(), c.enabled) << c.kind << " connected=" << c.connected;
    // The history panel's shortcuts follow the same rule as the menu and must not drift apart from
    // it.
    EXPECT_EQ(frame->history_panel->shortcuts_enabled(), c.enabled) << c.kind;
  }
  // The shortcuts pop-up is not shown for a page that is not eligible (the active one is STATUS).
  frame->show_shortcuts_menu(nullptr);
}

// ---------------------------------------------------------------------------------------------
// ADB shell

class AdbShellTest : public MenuCommandsTest {
 protected:
  // Worked out on each call, because a test may change dir after the fixture was set up.
  std::filesystem::path tools() const { return dir / "exes" / "platform-tools"; }
  // The check ends outside the command that started it, so tests wait here before reading messages
  // or pages. A failed ASSERT leaves only this helper, and the test itself goes on.
  void wait_for_check() {
    ASSERT_TRUE(pump_until([&] { return !frame->adb_check_running(); }, 20000));
    pump();
  }
};

TEST_F(AdbShellTest, MissingToolShowsTheErrorAndOpensNothing) {
  make_frame();
  ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
  frame->_open_new_adb_shell();
  // A missing tool is noticed before anything is started, so the box is there at once and no wait
  // is needed.
  EXPECT_FALSE(frame->adb_check_running());
  ASSERT_EQ(messages.size(), 1u);
  // It says where it looked and what provides the tool.
  EXPECT_NE(messages[0].text.find(wxs(tools().string())), wxString::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find("apt install adb"), wxString::npos) << messages[0].text;
  EXPECT_EQ(messages[0].caption, "ADB");
  EXPECT_TRUE(messages[0].style & wxICON_ERROR);
  EXPECT_TRUE(page_titles().empty());

  // PATH still leads nowhere, so a file without the execute bit must end in an error box just as a
  // missing one does.
  write_file(tools() / "adb", "#!/bin/sh\nexit 0\n", false);  // there, but not executable
  messages.clear();
  frame->_open_new_adb_shell();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("adb"), std::string::npos);
  EXPECT_TRUE(page_titles().empty());
  EXPECT_TRUE(frame->session_history.empty());
}

TEST_F(AdbShellTest, RealAdbWithoutDeviceWarns) {
  auto adb = find_program("adb");
  if (!adb) GTEST_SKIP() << "adb is not installed";
  make_frame();
  // An adb server may already run on this machine (as on a developer's), and then the answer
  // comes at once: only the outcome is checked here.
  frame->_open_new_adb_shell();
  wait_for_check();
  // Stops the adb server, which the check may have started and which would otherwise keep running
  // after the test.
  std::system((*adb + " kill-server >/dev/null 2>&1").c_str());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "未发现设备或模拟器，请先连接后再打开 ADB Shell。");
  EXPECT_TRUE(messages[0].style & wxICON_WARNING);
  EXPECT_TRUE(page_titles().empty());
  EXPECT_TRUE(frame->session_history.empty());
}

TEST_F(AdbShellTest, WindowKeepsHandlingCommandsWhileTheDeviceCheckRuns) {
  // An adb that answers only when the test lets it: the check is certain to be running.
  write_file(tools() / "adb",
             "#!/bin/sh\nwhile [ ! -e \"$0.release\" ]; do sleep 0.02; done\necho 'error: no devices/emulators found' >&2\nexit 1\n",
             true);
  make_frame();
  frame->_open_new_adb_shell();
  // Read straight after the command returned, which shows that the command does not wait for adb's
  // answer.
  EXPECT_TRUE(frame->adb_check_running());
  run(ID_MENU_VERSION);
  EXPECT_EQ(messages.size(), 1u) << "the version box is shown while adb has not answered";
  EXPECT_TRUE(frame->adb_check_running());
  // The script polls for this file next to itself; creating it lets adb print its no-device error
  // and exit with 1, which must lead to the warning.
  write_file(tools() / "adb.release", "", false);
  wait_for_check();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].style & wxICON_WARNING);
  EXPECT_TRUE(page_titles().empty());
}

TEST_F(AdbShellTest, DeviceAnswersOpensAdbPagesInTheToolsFolder) {
  // A program directory whose path holds a single quote, as a user name with an apostrophe does.
  dir = dir / "o'brien";
  std::filesystem::create_directories(dir);
  // "called" is a relative path, so finding it in the tools folder shows that adb was run from
  // there. Each run overwrites it, so two checks still leave the single line "shell exit".
  write_file(tools() / "adb", "#!/bin/sh\necho \"$@\" > called\nexit 0\n", true);
  make_frame();
  frame->_open_new_adb_shell();
  // The second request has to wait for the first check to end, since a request made during a check
  // is ignored.
  wait_for_check();
  frame->_open_new_adb_shell();
  wait_for_check();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(read_file(tools() / "called"), "shell exit\n");
  EXPECT_EQ(page_titles(), (std::vector<std::string>{"ADB", "ADB(1)"}));
  auto* page = dynamic_cast<FakePage*>(frame->_tab_at(0));
  EXPECT_EQ(page->config.session_type, "LOCAL");
  EXPECT_EQ(page->config.host, login_shell());
  EXPECT_EQ(page->config.port, 0);
  EXPECT_EQ(page->connects, 1);
  std::string quoted = tools().string();
  // Inside single quotes a shell cannot escape a quote, so the text is closed, an escaped quote
  // added and the text opened again: o'brien becomes o'\''brien. Without it the cd command would
  // break at the apostrophe.
  quoted.replace(quoted.find("o'brien"), 7, "o'\\''brien");
  EXPECT_EQ(page->config.startup_command, "cd '" + quoted + "' && exec ./adb shell");
  // Both pages have the same key: one entry, carrying the later page's title.
  ASSERT_EQ(frame->session_history.size(), 1u);
  EXPECT_EQ(frame->session_history[0].title, "ADB(1)");
  EXPECT_EQ(frame->session_history[0].startup_command, page->config.startup_command);
}

TEST_F(AdbShellTest, AdbFromPathStartsWithoutAFolder) {
  // Placed outside the tools folder, so adb can be found only through PATH. The script needs
  // nothing but shell built-ins, as PATH holds no other folder.
  write_file(dir / "bin" / "adb", "#!/bin/sh\necho 'some other adb error' >&2\nexit 1\n", true);
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  make_frame();
  frame->_open_new_adb_shell();
  wait_for_check();
  // Exit code 1 alone does not stop the command. An error other than the missing device still
  // opens the page, and its start command has no cd because adb is found by name.
  EXPECT_TRUE(messages.empty()) << "other adb errors go on";
  ASSERT_EQ(page_titles(), std::vector<std::string>{"ADB"});
  EXPECT_EQ(dynamic_cast<FakePage*>(frame->_tab_at(0))->config.startup_command, "exec adb shell");
}

TEST_F(AdbShellTest, CheckThatTakesTooLongIsStopped) {
  // With exec the sleep replaces the shell, so killing the child ends the sleep itself and leaves
  // no process behind.
  write_file(tools() / "adb", "#!/bin/sh\nexec sleep 30\n", true);
  make_frame();
  // Shortened before the command runs, so the check ends after 0.3 seconds.
  frame->adb_check_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  frame->_open_new_adb_shell();
  frame->_open_new_adb_shell();  // a second request while one runs is ignored
  wait_for_check();
  // Ten seconds is generous for a slow machine yet well under the script's 30, so passing means
  // that the check did not wait for adb to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // One box for two requests also shows that the second one started no check of its own.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "ADB 连接检测超时。");
  EXPECT_TRUE(messages[0].style & wxICON_ERROR);
  EXPECT_TRUE(page_titles().empty());
  pump(20);  // the killed child's end arrives later and must be harmless
  EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace korvanex
