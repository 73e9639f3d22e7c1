// An SSH terminal page against a private OpenSSH server on loopback: host-key question, login
// with a key, commands, full-screen programs, resize, and the server closing the shell.
// With KORVANEX_SCREENSHOTS=DIR set, screenshots of the page running real programs are saved.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/session/session_tab.h"
#include "gui_test_util.h"
#include "private_sshd.h"
#include "terminal/screen_text.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;

class SshPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_dir = testing::private_sshd_dir("gui");
    env = testing::start_private_sshd(server_dir);
  }
  static void TearDownTestSuite() { testing::stop_private_sshd(server_dir); }

  void SetUp() override {
    if (env.empty()) GTEST_SKIP() << "the private sshd could not be started";
    dir = std::filesystem::temp_directory_path() / ("korvanex-ssh-page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(1280, 800);
    frame->Show();
    frame->page_hooks().message_box = [this](const wxString& message, const wxString& caption, long) {
      messages.push_back(u8s(caption) + ": " + u8s(message));
    };
    frame->page_hooks().ask_host_key = [this](wxWindow&, const HostKeyQuestion& q) {
      questions.push_back(q);
      return accept_keys;
    };
    pump();
  }
  void TearDown() override {
    if (!frame) return;
    frame->Destroy();
    pump();
    std::filesystem::remove_all(dir);
  }

  SessionTab* open_ssh() {
    SessionConfig c;
    c.session_type = "SSH";
    c.host = "127.0.0.1";
    c.port = std::stoi(env["PORT"]);
    c.username = env["USER"];
    c.key_path = env["KEY_ED25519"];
    c.title = "";
    auto* page = dynamic_cast<SessionTab*>(frame->_add_session(&c, true));
    frame->refresh_toolbar_state();
    pump();
    page->connect();
    return page;
  }
  bool screen_has(SessionTab* page, const std::string& text, int timeout_ms = 15000) {
    return pump_until([&] { return screen_text(page->term).find(text) != std::string::npos; }, timeout_ms);
  }
  void shot(const std::string& name) {
    const char* out = std::getenv("KORVANEX_SCREENSHOTS");
    if (!out) return;
    pump_until([] { return false; }, 700);  // let the last output paint
    std::string cmd = "import -window root '" + std::string(out) + "/" + name + ".png'";
    (void)std::system(cmd.c_str());
  }

  static inline std::filesystem::path server_dir;
  static inline std::map<std::string, std::string> env;
  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<std::string> messages;
  std::vector<HostKeyQuestion> questions;
  bool accept_keys = true;
};

TEST_F(SshPageTest, RejectedHostKeyFailsTheConnectAndStoresNothing) {
  accept_keys = false;
  SessionTab* page = open_ssh();
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }, 20000));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].host, "127.0.0.1");
  EXPECT_EQ(questions[0].fingerprint.rfind("SHA256:", 0), 0u);
  EXPECT_NE(messages[0].find("SSH connect failed: "), std::string::npos);
  EXPECT_NE(messages[0].find("not accepted"), std::string::npos) << messages[0];
  EXPECT_EQ(page->status_line(), "Connect failed");
  EXPECT_FALSE(std::filesystem::exists(dir / "known_hosts") &&
               std::filesystem::file_size(dir / "known_hosts") > 0);
}

TEST_F(SshPageTest, ShellWorksEndToEnd) {
  SessionTab* page = open_ssh();
  ASSERT_TRUE(pump_until([&] { return page->is_connected() || !messages.empty(); }, 20000));
  ASSERT_TRUE(page->is_connected()) << (messages.empty() ? "" : messages[0]);
  EXPECT_EQ(questions.size(), 1u) << "first contact asks once";
  EXPECT_EQ(page->status_line(), "Connected");
  EXPECT_TRUE(frame->history_panel->shortcuts_enabled());

  // The page may still move by a column once the window's last layout is done; the far end is
  // told, and the size is compared once the page has told it.
  ASSERT_TRUE(pump_until([&] {
    auto [cols, rows] = page->_calc_cols_rows();
    return cols == page->term.cols() && rows == page->term.rows() && !page->resize_timer.IsRunning();
  }));
  // Answers to the host's queries reach it: the shell asks for the cursor position.
  page->_send_key("printf '\\033[6n'; read -rs -d R pos; echo \"got${pos#*[}R\"; stty size\r");
  std::string size = std::to_string(page->term.rows()) + " " + std::to_string(page->term.cols());
  ASSERT_TRUE(screen_has(page, size)) << screen_text(page->term);
  EXPECT_TRUE(screen_has(page, "got")) << screen_text(page->term);

  page->_send_key("clear; ls --color=always -la /usr/bin | head -20\r");
  ASSERT_TRUE(screen_has(page, "total"));
  shot("ssh-ls-color");

  if (std::system("command -v vim >/dev/null 2>&1") == 0) {
    page->_send_key("vim -u NONE -c 'syntax on' /etc/ssh/sshd_config\r");
    ASSERT_TRUE(pump_until([&] { return page->term.is_alternate(); }, 15000));
    shot("ssh-vim");
    page->_send_key("\x1b:q!\r");
    ASSERT_TRUE(pump_until([&] { return !page->term.is_alternate(); }, 15000));
  }
  for (const char* program : {"htop", "top"}) {
    if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0) continue;
    page->_send_key(std::string(program) + "\r");
    // Both draw a load-average header; top may not switch to the alternate screen.
    ASSERT_TRUE(pump_until([&] {
      std::string text = screen_text(page->term);
      return text.find("oad average") != std::string::npos || text.find("load avg") != std::string::npos;
    }, 15000)) << program << screen_text(page->term);
    pump_until([] { return false; }, 1500);
    shot(std::string("ssh-") + program);
    page->_send_key("q");
    // A program may flush typed-ahead input as it restores the terminal: type again until the
    // shell has taken the line.
    bool back = false;
    for (int attempt = 0; attempt < 4 && !back; ++attempt) {
      page->_send_key("clear; echo back-$((40+2))\r");
      back = screen_has(page, "back-42", 4000);
    }
    ASSERT_TRUE(back) << program << screen_text(page->term);
  }

  // The far side ends the shell: the page says so and the status line changes.
  page->_send_key("exit\r");
  ASSERT_TRUE(pump_until([&] { return !messages.empty(); }, 15000));
  EXPECT_EQ(messages.back(), "Disconnected: SSH session closed.");
  EXPECT_EQ(page->status_line(), "Not connected");
  EXPECT_FALSE(frame->history_panel->shortcuts_enabled());
}

}  // namespace
}  // namespace korvanex
