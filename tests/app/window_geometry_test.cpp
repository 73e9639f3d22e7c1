// The main window's stored geometry: what is read back from config.ini, and where a stored
// window goes on the screens there are now.
#include "app/window_geometry.h"

#include "test_util.h"

#include <gtest/gtest.h>

namespace korvanex {
namespace {

// Follows a window's geometry through its life: written to the settings, saved, loaded and read
// again, then fitted onto the displays. Reading answers either a complete geometry or none, and
// fitting answers a rectangle within a display or none when there is no display. The two are
// separate, so a stored position may be negative or far away when read and is only corrected when
// fitted.
TEST(WindowGeometry, WrittenGeometryIsReadBackThroughTheFile) {
  test::TempDir dir;
  IniConfig conf;
  ASSERT_TRUE(initConfigFile(dir / "config.ini", conf));
  // A negative x and a set maximized flag, so that a lost sign or a flag fallen back to its
  // default would show.
  const WindowGeometry geometry{{-30, 45, 1280, 720}, true};
  write_window_geometry(conf, geometry);
  ASSERT_TRUE(conf.save(dir / "config.ini"));
  auto loaded = IniConfig::load(dir / "config.ini");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(read_window_geometry(*loaded), geometry);
  EXPECT_EQ(loaded->get("software", "languagetab"), "");  // the other settings stay
}

TEST(WindowGeometry, ReadingRefusesWhatIsNotAPlainSaneNumber) {
  struct Case {
    const char* name;
    const char* text;
    // Empty when any of the four numbers is missing, malformed or out of range, as half a
    // rectangle is of no use. The maximized flag is treated more mildly: missing or unreadable, it
    // counts as not maximized and the rectangle is kept.
    std::optional<WindowGeometry> expected;
  };
  const Case cases[] = {
      {"plain", "[window]\nx = 10\ny = 20\nwidth = 800\nheight = 600\nmaximized = 0\n",
       WindowGeometry{{10, 20, 800, 600}, false}},
      {"maximized", "[window]\nx=0\ny=0\nwidth=800\nheight=600\nmaximized=1\n", WindowGeometry{{0, 0, 800, 600}, true}},
      {"maximized missing", "[window]\nx=0\ny=0\nwidth=800\nheight=600\n", WindowGeometry{{0, 0, 800, 600}, false}},
      {"maximized not a number", "[window]\nx=0\ny=0\nwidth=800\nheight=600\nmaximized=yes\n",
       WindowGeometry{{0, 0, 800, 600}, false}},
      {"negative position", "[window]\nx=-1920\ny=-5\nwidth=800\nheight=600\n",
       WindowGeometry{{-1920, -5, 800, 600}, false}},
      {"no section", "[software]\nlanguagetab = en\n", std::nullopt},
      {"a key missing", "[window]\nx=0\ny=0\nwidth=800\n", std::nullopt},
      {"empty value", "[window]\nx=\ny=0\nwidth=800\nheight=600\n", std::nullopt},
      {"words", "[window]\nx=left\ny=0\nwidth=800\nheight=600\n", std::nullopt},
      {"trailing garbage", "[window]\nx=0\ny=0\nwidth=800px\nheight=600\n", std::nullopt},
      {"fraction", "[window]\nx=0\ny=0\nwidth=800.5\nheight=600\n", std::nullopt},
      {"zero width", "[window]\nx=0\ny=0\nwidth=0\nheight=600\n", std::nullopt},
      {"negative height", "[window]\nx=0\ny=0\nwidth=800\nheight=-600\n", std::nullopt},
      {"absurd size", "[window]\nx=0\ny=0\nwidth=99999999\nheight=600\n", std::nullopt},
      {"beyond int", "[window]\nx=0\ny=0\nwidth=800\nheight=99999999999999999999\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conf = IniConfig::parse(c.text);
    // The text itself must parse, so an empty result below comes from the geometry check and not
    // from a broken file.
    ASSERT_TRUE(conf);
    EXPECT_EQ(read_window_geometry(*conf), c.expected);
  }
}

TEST(WindowGeometry, StoredWindowIsFittedOntoTheCurrentScreens) {
  const WindowRect primary{0, 0, 1920, 1040};    // a work area below a 40-pixel top panel
  const WindowRect right{1920, 0, 1280, 1024};    // a second display to its right
  // The primary display stands first; the rectangles carry no other mark for it.
  const std::vector<WindowRect> two{primary, right};
  struct Case {
    const char* name;
    WindowRect stored;
    std::vector<WindowRect> displays;
    std::optional<WindowRect> expected;
  };
  // Size is settled before position. A window 800 high at y 900 would end at 1700, so it moves up
  // to 1040 - 800 = 240. One from x 1800 to 2800 has 120 pixels on the first display and 880 on
  // the second, so it goes to x 1920. One that touches no display is centred: (1920 - 1000) / 2 =
  // 460 and (1040 - 600) / 2 = 220. The minimum size gives way when the display itself is smaller.
  const Case cases[] = {
      {"inside stays", {100, 80, 1200, 800}, two, WindowRect{100, 80, 1200, 800}},
      {"on the second display stays", {2000, 100, 1000, 700}, two, WindowRect{2000, 100, 1000, 700}},
      {"mostly on the second display moves onto it", {1800, 100, 1000, 700}, two, WindowRect{1920, 100, 1000, 700}},
      {"hanging off the bottom is pulled up", {100, 900, 1200, 800}, two, WindowRect{100, 240, 1200, 800}},
      {"above the screen comes down", {100, -500, 1200, 800}, two, WindowRect{100, 0, 1200, 800}},
      {"larger than the display is shrunk to it", {-10, -10, 5000, 3000}, two, WindowRect{0, 0, 1920, 1040}},
      {"on an unplugged display is centred on the primary", {4000, 200, 1000, 600}, two,
       WindowRect{460, 220, 1000, 600}},
      {"tiny is grown to the minimum", {100, 100, 20, 10}, two,
       WindowRect{100, 100, kMinWindowWidth, kMinWindowHeight}},
      {"a display smaller than the minimum wins", {0, 0, 800, 600}, {{0, 0, 400, 300}}, WindowRect{0, 0, 400, 300}},
      {"empty displays are skipped", {100, 100, 800, 600}, {{0, 0, 0, 0}, primary}, WindowRect{100, 100, 800, 600}},
      {"no display", {100, 100, 800, 600}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_window_rect(c.stored, c.displays), c.expected);
  }
}

}  // namespace
}  // namespace korvanex
