// The main window's size and place from one run to the next, kept in config.ini:
//
//   [window]
//   x = 120
//   y = 80
//   width = 1400
//   height = 860
//   maximized = 0
//
// x, y, width and height describe the window as it is when not maximized, in screen pixels, so
// that un-maximizing after a restart gives back the size the user chose: x and y are its top left
// corner, width and height the size of its inside, without the frame the window manager draws
// around it (that frame differs between window managers and is only known once the window is
// shown, so a stored outer size would grow by it at every start). A file edited by hand,
// copied from another machine or written with other screens attached may hold anything: reading
// refuses what is not a plain number in a sane range, and fit_window_rect moves and shrinks what
// is left onto the screens there are now.
//
//   std::optional<WindowGeometry> stored = read_window_geometry(conf);
//   if (stored)
//     if (auto rect = fit_window_rect(stored->rect, work_areas)) { place(*rect); ... }
//   ...
//   write_window_geometry(conf, {normal_rect, is_maximized});   // when the window closes
#pragma once

#include <optional>
#include <vector>

#include "app/config_ini.h"

namespace korvanex {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowGeometry {
  WindowRect rect;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// The smallest window fit_window_rect hands back; the main window is of no use below it.
inline constexpr int kMinWindowWidth = 480;
inline constexpr int kMinWindowHeight = 320;

// The stored geometry, or nullopt when any of x, y, width and height is missing, not an integer,
// beyond ±1,000,000, or when width or height is not positive. A missing or unreadable
// "maximized" counts as not maximized.
[[nodiscard]] std::optional<WindowGeometry> read_window_geometry(const IniConfig& conf);

// Stores the geometry in the [window] section, replacing what was there.
void write_window_geometry(IniConfig& conf, const WindowGeometry& geometry);

// Where a stored window goes on the current screens, given as the work area of each display
// (the first being the primary one): on the display it overlaps most, or on the primary one
// when it overlaps none, made no larger than that display and no smaller than the minimum, and
// moved so that it lies wholly on it. nullopt when there is no usable display.
[[nodiscard]] std::optional<WindowRect> fit_window_rect(const WindowRect& stored,
                                                        const std::vector<WindowRect>& displays);

}  // namespace korvanex
