// The connection dialogs and the firmware dialog, built for real, filled in as a user would and
// read back through get_config(); the serial port list's display form and order.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "gui/dialogs/connection_dialogs.h"
#include "gui/dialogs/fw_flash_dialog.h"
#include "gui/common/i18n.h"
#include "gui/main_window/launcher.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

// The parent frame is not shown; it just owns the dialogs. These are locals of the test bodies, so
// they are gone before TearDown destroys the frame.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { parent = new wxFrame(nullptr, wxID_ANY, "parent"); }
  void TearDown() override {
    parent->Destroy();
    testing::pump();
  }
  wxFrame* parent = nullptr;
};

// Sets the four fields the dialogs are mostly tested on; the others keep the defaults of
// SessionConfig.
SessionConfig make(const std::string& kind, const std::string& host, int port, const std::string& encoding) {
  SessionConfig c;
  c.session_type = kind;
  c.host = host;
  c.port = port;
  c.encoding = encoding;
  return c;
}

TEST_F(DialogsTest, SshDialogTitleFollowsKindAndShowsTheRecord) {
  // The kind is matched without regard to case. An empty kind, or one this dialog does not serve
  // such as SERIAL, falls back to SSH.
  struct Case {
    std::string kind;
    const char* title;
  } cases[] = {{"SSH", "新建 SSH"}, {"sftp", "新建 SFTP"}, {"STATUS", "新建 状态面板"}, {"", "新建 SSH"}, {"SERIAL", "新建 SSH"}};
  for (const auto& c : cases) {
    SessionConfig config = make(c.kind, "10.0.0.2", 2222, "utf-8");
    SSHConnectDialog dialog(parent, &config);
    EXPECT_EQ(dialog.GetTitle(), wxs(c.title)) << c.kind;
  }

  SSHConnectDialog fresh(parent);
  EXPECT_EQ(fresh.GetTitle(), wxs("新建 SSH"));
  EXPECT_EQ(fresh.port_ctrl->GetValue(), "22");
  EXPECT_EQ(fresh.encoding_choice->GetStringSelection(), "UTF-8");
  EXPECT_EQ(fresh.GetSize().x, 560);
  EXPECT_GE(fresh.GetSize().y, 360);
  EXPECT_EQ(fresh.GetMinSize(), wxSize(560, 360));
  EXPECT_TRUE(fresh.password_ctrl->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(fresh.GetAffirmativeId(), wxID_OK);
  auto* ok = dynamic_cast<wxButton*>(fresh.FindWindow(wxID_OK));
  auto* cancel = dynamic_cast<wxButton*>(fresh.FindWindow(wxID_CANCEL));
  ASSERT_TRUE(ok && cancel);
  EXPECT_EQ(ok->GetLabel(), wxs("连接"));
  EXPECT_EQ(cancel->GetLabel(), wxs("取消"));
  EXPECT_LT(ok->GetPosition().x, cancel->GetPosition().x);
  EXPECT_EQ(fresh.GetDefaultItem(), ok);

  // Port 0 means that none is set, so the default is shown instead of a zero.
  SessionConfig zero_port = make("SSH", "h", 0, "utf-8");
  SSHConnectDialog zero(parent, &zero_port);
  EXPECT_EQ(zero.port_ctrl->GetValue(), "22");
}

TEST_F(DialogsTest, SshDialogParsesWhatWasTyped) {
  // Blanks around the number and a plus sign are accepted. Text that is empty, not a number or too
  // large for an int gives the default 22 rather than an error.
  struct Case {
    const char* port_text;
    int port;
  } cases[] = {{"abc", 22}, {"", 22}, {"  ", 22}, {" 2222 ", 2222}, {"22x", 22}, {"99999999999", 22}, {"+8022", 8022}};
  for (const auto& c : cases) {
    SSHConnectDialog dialog(parent);
    dialog.port_ctrl->SetValue(c.port_text);
    EXPECT_EQ(dialog.get_config().port, c.port) << "port text '" << c.port_text << "'";
  }

  SessionConfig config = make("SSH", "", 22, "utf-8");
  // The dialog has no field for these two, so they must not slip through from the record: the
  // result has the defaults of a new session.
  config.startup_command = "ignored";
  config.title = "ignored";
  SSHConnectDialog dialog(parent, &config);
  dialog.host_ctrl->SetValue("  board.local ");
  dialog.user_ctrl->SetValue(" pi ");
  dialog.password_ctrl->SetValue(" secret with blanks ");
  dialog.key_ctrl->SetValue(" /home/u/.ssh/id_ed25519 ");
  dialog.encoding_choice->SetStringSelection("GBK");
  SessionConfig out = dialog.get_config();
  EXPECT_EQ(out.session_type, "SSH");
  EXPECT_EQ(out.host, "board.local");
  EXPECT_EQ(out.username, "pi");
  EXPECT_EQ(out.password, " secret with blanks ");  // as typed
  EXPECT_EQ(out.key_path, "/home/u/.ssh/id_ed25519");
  EXPECT_EQ(out.encoding, "gbk");
  EXPECT_EQ(out.startup_command, "");
  EXPECT_EQ(out.title, SessionConfig{}.title);
}

TEST_F(DialogsTest, EncodingOtherThanUtf8ShowsGbkAndComesBackAsGbk) {
  // The dialog offers two encodings. An empty one counts as UTF-8 and case does not matter;
  // everything else, here latin-1, is shown as GBK and is stored as gbk from then on.
  struct Case {
    const char* encoding;
    const char* shown;
    const char* result;
  } cases[] = {{"utf-8", "UTF-8", "utf-8"}, {"UTF-8", "UTF-8", "utf-8"}, {"", "UTF-8", "utf-8"},
               {"latin-1", "GBK", "gbk"},   {"gbk", "GBK", "gbk"}};
  for (const auto& c : cases) {
    SessionConfig config = make("SSH", "h", 22, c.encoding);
    SSHConnectDialog ssh(parent, &config);
    EXPECT_EQ(ssh.encoding_choice->GetStringSelection(), c.shown) << c.encoding;
    EXPECT_EQ(ssh.get_config().encoding, c.result) << c.encoding;
    SessionConfig local_config = make("LOCAL", "/bin/bash", 0, c.encoding);
    LocalConnectDialog local(parent, &local_config);
    EXPECT_EQ(local.encoding_choice->GetStringSelection(), c.shown) << c.encoding;
    EXPECT_EQ(local.get_config().encoding, c.result) << c.encoding;
  }
}

TEST_F(DialogsTest, SshDialogKeepsItsKindInEveryLanguage) {
  SessionConfig sftp = make("SFTP", "h", 22, "utf-8");
  EXPECT_EQ(SSHConnectDialog(parent, &sftp).get_config().session_type, "SFTP");
  SessionConfig status = make("status", "h", 22, "utf-8");
  EXPECT_EQ(SSHConnectDialog(parent, &status).get_config().session_type, "STATUS");

  // The English catalog says "New SSH Session"; the kind must still come out as SSH.
  std::map<std::string, std::string> english = {{"新建 ", "New "}, {"新建 SSH", "New SSH Session"}};
  // Refers to the map instead of copying it, so the entry added further down takes effect without
  // setting the translator again. A key with no entry comes back unchanged.
  set_translator([&english](std::string_view key) {
    auto it = english.find(std::string(key));
    return it == english.end() ? std::string(key) : it->second;
  });
  SSHConnectDialog dialog(parent);
  EXPECT_EQ(dialog.GetTitle(), "New SSH Session");
  // Taking the translated prefix "New " off the title would leave "SSH Session", so the kind
  // cannot be worked out from the title that way.
  EXPECT_EQ(dialog.get_config().session_type, "SSH");
  english["新建 状态面板"] = "New Status Panel";
  EXPECT_EQ(SSHConnectDialog(parent, &status).get_config().session_type, "STATUS");
  // The translator outlives the test but refers to a local map, so it has to be taken out before
  // the map is gone. The checks above are EXPECTs, which do not leave the test early.
  set_translator(nullptr);
}

TEST_F(DialogsTest, SerialDialogChoosesPortsAndParsesBaud) {
  // The list runs from the highest port number down, compared as numbers: as text, COM10 would
  // come after COM9 and COM3 in descending order. A port name repeated in brackets at the end of
  // the description is cut off.
  std::vector<std::string> ports = serial_display_list(
      {{"COM3", "USB-SERIAL CH340 (COM3)", ""}, {"COM10", "Prolific USB-to-Serial", ""}, {"COM9", "FT232R USB UART (COM9)", ""}});
  ASSERT_EQ(ports, (std::vector<std::string>{" COM10 - Prolific USB-to-Serial", " COM9 - FT232R USB UART",
                                             " COM3 - USB-SERIAL CH340"}));

  // The record holds the bare name, and the dialog has to find the list entry that belongs to it.
  SessionConfig config = make("SERIAL", "COM3", 115200, "utf-8");
  SerialConnectDialog dialog(parent, &config, &ports);
  EXPECT_EQ(dialog.GetTitle(), wxs("新建 Serial"));
  EXPECT_EQ(dialog.port_combo->GetValue(), " COM3 - USB-SERIAL CH340");
  EXPECT_EQ(dialog.port_combo->GetCount(), 3u);
  EXPECT_EQ(dialog.baud_ctrl->GetValue(), "115200");
  EXPECT_EQ(dialog.GetSize().x, 480);
  EXPECT_GE(dialog.GetSize().y, 260);
  EXPECT_EQ(dialog.GetMinSize(), wxSize(480, 260));

  // The host is the part before the first " - ", trimmed, so a description may contain the
  // separator itself. The baud text must be a number as a whole: "9600x" gives 115200, not 9600.
  struct Case {
    const char* port_text;
    const char* baud_text;
    const char* host;
    int baud;
  } cases[] = {
      {" COM3 - USB-SERIAL CH340", "9600", "COM3", 9600},
      {"COM7", "9600x", "COM7", 115200},
      {"  /dev/ttyUSB0  ", "", "/dev/ttyUSB0", 115200},
      {" COM10 - Prolific - extra", " 57600 ", "COM10", 57600},
  };
  for (const auto& c : cases) {
    dialog.port_combo->SetValue(c.port_text);
    dialog.baud_ctrl->SetValue(c.baud_text);
    SessionConfig out = dialog.get_config();
    EXPECT_EQ(out.session_type, "SERIAL");
    EXPECT_EQ(out.host, c.host) << c.port_text;
    EXPECT_EQ(out.port, c.baud) << c.baud_text;
    EXPECT_EQ(out.encoding, "utf-8");
    EXPECT_EQ(out.username + out.password + out.key_path, "");
  }
  // Index 1 is COM9 in the sorted list, although it was the last of the three ports passed in.
  dialog.port_combo->SetSelection(1);
  EXPECT_EQ(dialog.get_config().host, "COM9");
}

TEST_F(DialogsTest, SerialDialogWithoutPortsProposesCom3) {
  SessionConfig config = make("SERIAL", "", 0, "utf-8");
  std::vector<std::string> none;
  SerialConnectDialog dialog(parent, &config, &none);
  // The proposal is just text in the edit field; the list itself stays empty.
  EXPECT_EQ(dialog.port_combo->GetValue(), "COM3");
  EXPECT_EQ(dialog.port_combo->GetCount(), 0u);
  EXPECT_EQ(dialog.baud_ctrl->GetValue(), "115200");

  // A stored port that is no longer attached is shown by its bare name.
  std::vector<std::string> other = {" COM4 - Something"};
  SessionConfig gone = make("SERIAL", " COM8 ", 9600, "utf-8");
  SerialConnectDialog second(parent, &gone, &other);
  // The stored name is trimmed but kept: the dialog does not switch to COM4, the port that is
  // attached.
  EXPECT_EQ(second.port_combo->GetValue(), "COM8");
  EXPECT_EQ(second.baud_ctrl->GetValue(), "9600");
}

TEST_F(DialogsTest, LocalDialogDefaultsToTheLoginShell) {
  const char* saved = std::getenv("SHELL");
  // Copied at once, because the pointer from getenv() may no longer be valid after setenv().
  std::string saved_shell = saved ? saved : "";
  ::setenv("SHELL", "/bin/dash", 1);
  EXPECT_EQ(login_shell(), "/bin/dash");
  SessionConfig config = make("LOCAL", "", 0, "utf-8");
  LocalConnectDialog dialog(parent, &config);
  EXPECT_EQ(dialog.GetTitle(), wxs("新建 Local"));
  EXPECT_EQ(dialog.shell_ctrl->GetValue(), "/bin/dash");
  EXPECT_EQ(dialog.GetSize().x, 500);
  EXPECT_GE(dialog.GetSize().y, 260);
  // A blank field falls back to the login shell, the same value that an empty record shows.
  dialog.shell_ctrl->SetValue("   ");
  SessionConfig out = dialog.get_config();
  EXPECT_EQ(out.session_type, "LOCAL");
  EXPECT_EQ(out.host, "/bin/dash");
  EXPECT_EQ(out.port, 0);
  // The field takes a whole command line, so the blank before the argument stays and just the
  // outer ones go.
  dialog.shell_ctrl->SetValue(" bash --norc ");
  EXPECT_EQ(dialog.get_config().host, "bash --norc");
  // An ADB entry edited here becomes a plain local shell.
  SessionConfig adb = make("LOCAL", "/bin/bash", 0, "utf-8");
  adb.startup_command = "exec adb shell";
  adb.title = "ADB";
  LocalConnectDialog edit(parent, &adb);
  EXPECT_EQ(edit.get_config().startup_command, "");
  ::unsetenv("SHELL");
  EXPECT_EQ(login_shell(), "/bin/sh");
  // A variable that was not set at the start stays unset, as the test found it.
  if (saved) ::setenv("SHELL", saved_shell.c_str(), 1);
}

// Opens nothing on the desktop. The prefix tells which of the two calls was made, and returning
// true reports success to the caller.
struct RecordingLauncher : Launcher {
  std::vector<std::string> opened;
  bool open_folder(const std::filesystem::path& folder, std::string&) override {
    opened.push_back("folder:" + folder.string());
    return true;
  }
  bool open_url(const std::string& url, std::string&) override {
    opened.push_back("url:" + url);
    return true;
  }
};

TEST_F(DialogsTest, FirmwareDialogOffersTheDocumentsFolder) {
  auto recorder = std::make_unique<RecordingLauncher>();
  // Ownership moves to set_launcher() on the next line, so this plain pointer is the test's way to
  // the record. It is good until the previous launcher is put back.
  RecordingLauncher* rec = recorder.get();
  auto previous = set_launcher(std::move(recorder));
  {
    MyDialogDownloadFW dialog(parent, wxs("固件烧录"));
    EXPECT_EQ(dialog.GetTitle(), wxs("固件烧录"));
    EXPECT_EQ(dialog.docs_folder.filename(), "docs");
    wxCommandEvent click(wxEVT_BUTTON, dialog.docs_button->GetId());
    click.SetEventObject(dialog.docs_button);
    dialog.docs_button->ProcessWindowEvent(click);
    ASSERT_EQ(rec->opened.size(), 1u);
    EXPECT_EQ(rec->opened[0], "folder:" + dialog.docs_folder.string());
  }
  // Comes after the block so that the dialog is already gone when its launcher is replaced.
  set_launcher(std::move(previous));
}

}  // namespace
}  // namespace korvanex
