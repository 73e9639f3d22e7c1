// MainFrame: the window's size and place kept from one run to the next (see main_frame.h and
// app/window_geometry.h for the rules).
//
// What is stored is the window's un-maximized place and inside size, followed through its size
// and move events, because a maximized window's own rectangle is the screen's: a window closed maximized
// comes back maximized and un-maximizes to the size the user gave it. The settings file is read
// again when the window closes, so that what was changed in it during the run (the language) is
// kept; a file that exists but cannot be read is left alone rather than replaced.
#include "gui/main_window/main_frame.h"

#include <cstdio>
#include <wx/display.h>

#include "app/window_geometry.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// The work area of every display, the primary one first.
std::vector<WindowRect> display_work_areas() {
  std::vector<WindowRect> areas;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    wxDisplay display(i);
    wxRect area = display.GetClientArea();
    WindowRect rect{area.x, area.y, area.width, area.height};
    if (display.IsPrimary())
      areas.insert(areas.begin(), rect);
    else
      areas.push_back(rect);
  }
  return areas;
}

}  // namespace

void MainFrame::_restore_window_geometry() {
  Bind(wxEVT_SIZE, &MainFrame::_on_geometry_event, this);
  Bind(wxEVT_MOVE, &MainFrame::_on_geometry_event, this);
  std::optional<WindowGeometry> stored = read_window_geometry(conf);
  std::optional<WindowRect> rect;
  if (stored) rect = fit_window_rect(stored->rect, display_work_areas());
  if (!rect) {
    _normal_rect = wxRect(GetPosition(), GetClientSize());
    Maximize(true);
    return;
  }
  SetPosition(wxPoint(rect->x, rect->y));
  SetClientSize(rect->width, rect->height);
  _normal_rect = wxRect(rect->x, rect->y, rect->width, rect->height);
  if (stored->maximized) Maximize(true);
}

void MainFrame::_on_geometry_event(wxEvent& event) {
  event.Skip();
  if (_closing || !IsShown() || IsMaximized() || IsIconized() || IsFullScreen()) return;
  _normal_rect = wxRect(GetPosition(), GetClientSize());
}

void MainFrame::_save_window_geometry() {
  WindowGeometry geometry;
  geometry.rect = {_normal_rect.x, _normal_rect.y, _normal_rect.width, _normal_rect.height};
  geometry.maximized = IsMaximized();
  write_window_geometry(conf, geometry);

  std::filesystem::path ini = _data_dir / "config.ini";
  std::string error;
  std::optional<IniConfig> current = IniConfig::load(ini, &error);
  if (!current) {
    std::error_code ec;
    if (std::filesystem::exists(ini, ec)) {
      debug_print("Window geometry not saved: cannot read " + ini.string() + ": " + error);
      return;
    }
    current = conf;
  }
  write_window_geometry(*current, geometry);
  if (!current->save(ini, &error)) fprintf(stderr, "cannot save the window geometry: %s\n", error.c_str());
}

}  // namespace korvanex
