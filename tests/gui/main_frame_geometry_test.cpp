// The main window comes back at the size and place it was closed at, and a stored geometry that
// does not fit the screen any more is brought onto it.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <wx/display.h>

#include "app/config_ini.h"
#include "gui/main_window/main_frame.h"
#include "gui_test_util.h"

namespace korvanex {
namespace {

using testing::pump;
using testing::pump_until;

class MainFrameGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvanex-geometry-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    options.program_dir = dir;
    options.redirect_logs = false;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  MainFrame* open_frame() {
    auto* frame = new MainFrame(options);
    frame->Show();
    pump();
    return frame;
  }
  // Closes the window the way the user does, which is when the geometry is stored.
  void close_frame(MainFrame* frame) {
    frame->Close();
    pump();
  }

  std::filesystem::path dir;
  MainFrameOptions options;
};

TEST_F(MainFrameGeometryTest, WindowComesBackAtTheSizeAndPlaceItWasClosedAt) {
  // Without a window manager a window maximized before it is shown stays maximized for good, so
  // the first window starts from a stored, un-maximized geometry.
  std::ofstream(dir / "config.ini") << "[software]\nlanguagetab = en\n\n[window]\nx = 40\ny = 30\n"
                                       "width = 900\nheight = 500\nmaximized = 0\n";
  MainFrame* first = open_frame();
  auto placed = [](MainFrame* frame) { return wxRect(frame->GetPosition(), frame->GetClientSize()); };
  ASSERT_TRUE(pump_until([&] { return placed(first) == wxRect(40, 30, 900, 500); }));
  const wxRect chosen(130, 90, 1000, 640);
  first->SetPosition(chosen.GetPosition());
  first->SetClientSize(chosen.GetSize());
  ASSERT_TRUE(pump_until([&] { return placed(first) == chosen; })) << "the first window did not take the size";
  close_frame(first);

  auto saved = IniConfig::load(dir / "config.ini");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->get("window", "width"), "1000");
  EXPECT_EQ(saved->get("window", "height"), "640");
  EXPECT_EQ(saved->get("window", "maximized"), "0");
  EXPECT_TRUE(saved->has_section("software")) << "the other settings stay";

  MainFrame* second = open_frame();
  EXPECT_TRUE(pump_until([&] { return placed(second) == chosen; }))
      << "came back at " << placed(second).x << "," << placed(second).y << " " << placed(second).width << "x"
      << placed(second).height;
  second->Destroy();
  pump();
}

TEST_F(MainFrameGeometryTest, StoredGeometryOffTheScreenIsBroughtOntoIt) {
  std::ofstream(dir / "config.ini") << "[software]\nlanguagetab = en\n\n[window]\nx = 90000\ny = -70000\n"
                                       "width = 400000\nheight = 300\nmaximized = 0\n";
  MainFrame* frame = open_frame();
  const wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
  pump_until([&] { return screen.Contains(frame->GetRect()); });
  wxRect rect = frame->GetRect();
  EXPECT_TRUE(screen.Contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
  EXPECT_EQ(rect.width, screen.width) << "wider than the screen: as wide as the screen";
  EXPECT_GE(rect.height, 300);
  frame->Destroy();
  pump();
}

}  // namespace
}  // namespace korvanex
