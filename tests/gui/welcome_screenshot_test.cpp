// Screenshots of the start page and the history column, in Chinese and in English, for a person
// to look at. Disabled in normal runs; run by hand under a private X server:
//   KORVANEX_SHOT_DIR=/tmp/shots test_gui --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>
#include <wx/uiaction.h>

#include "gui/main_window/app.h"
#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/main_window/welcome_tab.h"
#include "gui_test_util.h"
#include "platform/paths.h"

namespace korvanex {
namespace {

// Single-line msgid/msgstr pairs of a catalog; enough for the texts these windows show.
std::map<std::string, std::string> read_catalog(const std::filesystem::path& po) {
  std::map<std::string, std::string> out;
  std::ifstream in(po);
  std::string line, id;
  // Takes what lies between the first and the last quote of the line, so msgid "Open" gives Open.
  // Without two quotes the result is empty, and escapes inside the text stay as written.
  auto quoted = [](const std::string& s) {
    auto b = s.find('"'), e = s.rfind('"');
    return (b == std::string::npos || e <= b) ? std::string() : s.substr(b + 1, e - b - 1);
  };
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) id = quoted(line);
    // The catalog header has an empty msgid, so its msgstr is skipped. Texts that continue on
    // further lines start with a quote there and match neither test.
    if (line.rfind("msgstr ", 0) == 0 && !id.empty()) out[id] = quoted(line);
  }
  return out;
}

SessionConfig entry(const std::string& kind, const std::string& host, const std::string& title,
                    const std::string& startup = "") {
  SessionConfig c;
  c.session_type = kind;
  c.host = host;
  c.title = title;
  c.startup_command = startup;
  return c;
}

// Captures the whole X screen with ImageMagick's import, so whatever covers the window is in the
// picture too. A failed ASSERT leaves only this function; the test goes on to the next shot.
void shoot(const std::filesystem::path& file) {
  std::string command = "import -window root '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Screenshots, DISABLED_StartPageAndHistoryColumn) {
  const char* out_env = std::getenv("KORVANEX_SHOT_DIR");
  std::filesystem::path out = out_env ? out_env : std::filesystem::temp_directory_path() / "korvanex-shots";
  std::filesystem::create_directories(out);
  // Three steps up from this source: the file name, gui and tests.
  std::filesystem::path source_root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

  for (std::string language : {"zh_CN", "en"}) {
    // Both catalogs: the texts the code writes in English have their Chinese in Chinese.po.
    std::map<std::string, std::string> catalog =
        read_catalog(source_root / "locale" / (language == "en" ? "English.po" : "Chinese.po"));
    // The lambda holds its own copy of the catalog, because the translator stays set after this
    // pass's local map is gone. A missing or empty translation shows the key itself.
    set_translator([catalog](std::string_view key) {
      auto it = catalog.find(std::string(key));
      return it == catalog.end() || it->second.empty() ? std::string(key) : it->second;
    });

    // The process id keeps parallel runs apart, and removing the folder first gives each language
    // an empty start.
    auto dir = std::filesystem::temp_directory_path() / ("korvanex-shot-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy(executable_dir() / "images", dir / "images");
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    auto* frame = new MainFrame(options);
    apply_gui_font(frame);
    frame->Layout();
    frame->Show();
    // The condition is never true, so this simply keeps events running for the given time, letting
    // the window be laid out and painted before the shot.
    testing::pump_until([] { return false; }, 600);
    // The English shot shows the SFTP card lit up under the pointer.
    wxUIActionSimulator pointer;
    auto* welcome = dynamic_cast<WelcomeTab*>(frame->notebook->GetPage(0));
    // Otherwise the pointer is parked near the lower right of a 1920x1080 screen, away from the
    // cards.
    pointer.MouseMove(language == "en" && welcome ? welcome->sftp_card->GetScreenRect().GetBottomRight() -
                                                        wxPoint(30, 20)
                                                  : wxPoint(1900, 1060));
    testing::pump_until([] { return false; }, 300);
    shoot(out / ("start-page-" + language + ".png"));

    frame->history_panel->set_history({
        entry("SSH", "192.168.1.5", "[SSH] 192.168.1.5"),
        entry("SFTP", "192.168.1.5", "[SFTP] 192.168.1.5"),
        entry("STATUS", "192.168.1.7", "[STATUS] 192.168.1.7"),
        entry("SERIAL", "/dev/ttyUSB9", "[SERIAL] /dev/ttyUSB9"),
        entry("LOCAL", "bash", "[LOCAL] bash"),
        entry("LOCAL", "cmd", "ADB Shell", R"(exes\platform-tools\adb.exe shell)"),
        entry("SSH", "10.0.0.2", "build box with a rather long name"),
        entry("TELNET", "old", "an unknown kind"),
    });
    // On for English and off for Chinese, so the two shots show both states.
    frame->history_panel->set_shortcuts_enabled(language == "en");
    testing::pump_until([] { return false; }, 400);
    shoot(out / ("history-" + language + ".png"));

    // Destroy only queues a top-level window for deletion; the pump lets that happen before its
    // program folder is removed.
    frame->Destroy();
    testing::pump();
    std::filesystem::remove_all(dir);
  }
  // Keeps the last catalog from reaching tests that run later in this process.
  set_translator(nullptr);
}

}  // namespace
}  // namespace korvanex
