// The online update as a user meets it: the check at start-up and Help ▸ Check for Updates, the
// update's question answered with a click on Yes, the progress window following the download of
// main_program.zip and closing itself, and the result box confirmed with a click. The update
// server is a real HTTPS server with a throw-away CA that config.ini points at. Message boxes of
// the update must appear on the GUI thread; here they are generic wx dialogs so that the robot
// can find their buttons (the program shows the native ones).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/file_md5.h"
#include "app/update/update_formats.h"
#include "app/version.h"
#include "gui/common/command_ids.h"
#include "gui/main_window/main_frame.h"
#include "gui/update/update_controller.h"
#include "gui/update/update_window.h"
#include "gui_test_util.h"
#include "support/update_server.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::settle;
using testing::shot;
using testing::pump_until;

// Saves a screenshot of the screen when KORVANEX_SCREENSHOTS names a folder (taken in-process:
// an outside grabber would wait on a display that a modal box keeps busy).
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Box {
  std::string caption, text;
  bool on_gui_thread;
};

class UpdateJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    dir = std::filesystem::temp_directory_path() / ("korvanex-journey-update-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write(dir / "config.ini", "[software]\r\nlanguagetab = zh_CN\r\nupdateserver = " + server.base() +
                                  "\r\nupdatecafile = " + server.ca_file() + "\r\n\r\n");
  }
  void TearDown() override {
    // The robot looks at the window on every tick: it stops before the window goes, or a tick
    // while the window is being deleted reads a freed frame (AddressSanitizer caught one).
    robot.Stop();
    if (frame) frame->Destroy();
    frame = nullptr;
    pump();
    std::filesystem::remove_all(dir);
  }
  void open_frame() {
    MainFrameOptions options;
    options.program_dir = dir;
    options.redirect_logs = false;
    frame = new MainFrame(options);
    frame->SetSize(wxRect(0, 0, 1200, 800));
    // Boxes are generic dialogs here, shown modally where the program shows the native ones.
    frame->show_message = [this](const wxString& message, const wxString& caption, long style, wxWindow* parent) {
      boxes.push_back(Box{u8s(caption), u8s(message), wxIsMainThread()});
      std::fprintf(stderr, "box: %s\n", u8s(caption).c_str());
      wxGenericMessageDialog dialog(parent, message, caption, style);
      return dialog.ShowModal();
    };
    frame->Show();
    frame->Raise();
    settle(20);
  }
  // Answers every generic message box that comes up: a click on Yes where there is one, else OK.
  void answer_boxes_with_clicks() {
    robot.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (frame && frame->updater)
        for (updateWindow* w : frame->updater->progress_windows()) {
          int v = w->gauge->GetValue();
          gauge_values.insert(v);
          if (!progress_shot && v > 20 && v < 95) {
            progress_shot = true;
            shot("update-progress");
          }
        }
      for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxGenericMessageDialog*>(top);
        if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen() || clicked.count(dialog)) continue;
        wxWindow* button = dialog->FindWindow(wxID_YES);
        if (!button) button = dialog->FindWindow(wxID_OK);
        if (!button) continue;
        clicked.insert(dialog);
        std::fprintf(stderr, "robot: clicking %s in \"%s\"\n", button->GetId() == wxID_YES ? "Yes" : "OK",
                    static_cast<const char*>(dialog->GetTitle().utf8_str()));
        shot("update-box-" + std::to_string(clicked.size()));
        dialog->Raise();
        sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
        sim.MouseClick();
      }
    });
    robot.SetOwner(&robot);
    robot.Start(20);
  }

  korvanex::testing::UpdateServer server;
  std::filesystem::path dir;
  MainFrame* frame = nullptr;
  std::vector<Box> boxes;
  wxUIActionSimulator sim;
  wxTimer robot;
  std::set<wxWindow*> clicked;
  std::set<int> gauge_values;
  bool progress_shot = false;
};

std::optional<std::string> update_md5(const std::string& content) {
  auto p = std::filesystem::temp_directory_path() / ("korvanex-md5-" + std::to_string(::getpid()));
  write(p, content);
  auto sum = get_file_md5(p);
  std::filesystem::remove(p);
  return sum;
}

TEST_F(UpdateJourney, HelpMenuCheckAsksDownloadsWithProgressAndReports) {
  // The server offers a new main program: its archive is downloaded (through the server's slow
  // path, about 3 MiB/s, so that even a fast machine's window has a download to follow) and then
  // unpacked into temp/.
  std::string payload;
  for (int i = 0; i < 400000; ++i) payload += std::to_string(i * 2654435761u);
  std::string zip_path = (server.root() / "main_program.zip").string();
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + zip_path + "', 'w', zipfile.ZIP_STORED)\n"
                       "z.writestr('Korvanex', open('" + (dir / "payload").string() + "').read())\nz.close()\n";
  write(dir / "payload", payload);
  write(dir / "mk.py", script);
  ASSERT_EQ(std::system(("python3 " + (dir / "mk.py").string()).c_str()), 0);
  std::filesystem::remove(dir / "payload");
  std::string md5 = get_file_md5(zip_path).value();
  nlohmann::ordered_json entry{{"file", "main_program.zip"}, {"ver", "9.9.9"}, {"md5", md5}, {"updatemode", 2},
                               {"updatedesp", "new"}, {"opera", "download"},
                               {"url", server.url("slow/main_program.zip")},
                               {"path", "{}\\temp\\main_program.zip"}, {"restart", 0}};
  nlohmann::ordered_json unpack = entry;
  unpack["opera"] = "decompress";
  server.put("Korvanex/cloud_conf.json",
             nlohmann::ordered_json{{"totalcount", 2}, {"filelist", {entry, unpack}}}.dump());
  // Installed: the two entries of the running version.
  update::LocalEntry installed{"main_program.zip", "", std::string(versionGlobal), 1, 1, "", "", "{}\\temp\\main_program.zip", "download", 0};
  update::LocalEntry unpacked = installed;
  unpacked.opera = "decompress";
  write(dir / "local_conf.json", update::serialize_local_record({installed, unpacked}));
  write(dir / "update_message.json", R"({"update-message":"m","force-read":"1","avail-data":"2000-01-01","expire-data":"2999-01-01","payload":"p","pop-mode":0})");
  // The known-issue check of the start has nothing to say.
  server.put("Korvanex/cloud_bug_version.json", R"({"version":[],"bugText":{}})");

  // The periodic check runs as soon as the window does and asks at once: the robot must be
  // ready before the window opens.
  answer_boxes_with_clicks();
  open_frame();
  ASSERT_TRUE(frame->updater) << "the update starts with the window";
  ASSERT_TRUE(pump_until([&] {
    return std::filesystem::exists(dir / "temp" / "Korvanex") && boxes.size() >= 2;
  }, 90000))
      << "the periodic check at start-up applies the update after a click on Yes";
  EXPECT_EQ(boxes[0].caption, "可忽略升级提示");
  EXPECT_EQ(boxes[0].text, "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!");
  EXPECT_EQ(boxes[1].text, "软件更新成功!");
  for (const Box& b : boxes) EXPECT_TRUE(b.on_gui_thread) << b.text;
  EXPECT_EQ(get_file_md5(dir / "temp" / "Korvanex"), update_md5(payload));
  EXPECT_GE(gauge_values.size(), 2u) << "the progress window follows the download";
  EXPECT_EQ(gauge_values.count(100), 1u);
  EXPECT_TRUE(frame->updater->progress_windows().empty()) << "and closes itself when the run ends";

  // Now the manual check through the Help menu's command: the files are current, but the running
  // program is still the old version until the restart, so the check asks again.
  boxes.clear();
  frame->Raise();
  settle(10);
  // The command as the Help menu's item sends it.
  wxCommandEvent choose(wxEVT_MENU, ID_MENU_CHECK_VERSION);
  frame->GetEventHandler()->AddPendingEvent(choose);
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }, 30000)) << "Help ▸ Check for Updates answered";
  EXPECT_EQ(boxes[0].text, "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!");
  EXPECT_EQ(boxes[0].caption, "可忽略升级提示");
  ASSERT_TRUE(pump_until([&] { return boxes.size() >= 2; }, 30000));
  EXPECT_EQ(boxes.back().text, "软件更新成功!");
}

}  // namespace
}  // namespace korvanex
