// Helpers shared by the GUI tests: event pumping, the real pointer and keys, screenshots, and a page
// double that answers the page contract.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "gui/common/i18n.h"
#include "gui/session/session_page.h"

namespace korvanex::testing {

// Handles every pending event (deferred calls included) a few times over.
inline void pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

// Pumps events until `done` holds or the time runs out.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    pump(1);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Pumps events with short pauses between, for what arrives from the X server a little later.
inline void settle(int rounds = 8) {
  for (int i = 0; i < rounds; ++i) {
    pump(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The centre of a window on the screen, where the tests point at it.
inline wxPoint centre_of(wxWindow* w) {
  return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

// Moves the real pointer to the middle of `w` and clicks there; `settle_after` rounds of settle()
// follow, for a click whose effect the next step needs.
inline void click(wxUIActionSimulator& sim, wxWindow* w, int settle_after = 0) {
  sim.MouseMove(centre_of(w));
  settle(3);
  sim.MouseClick();
  if (settle_after > 0) settle(settle_after);
}

// Types `text` with real keys; '\n' is the Enter key.
inline void type(wxUIActionSimulator& sim, const std::string& text) {
  for (char c : text) {
    if (c == '\n')
      sim.Char(WXK_RETURN);
    else
      sim.Text(std::string(1, c).c_str());
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Saves the screen as NAME.png in $KORVANEX_SCREENSHOTS, when that is set.
inline void shot(const std::string& name) {
  const char* out = std::getenv("KORVANEX_SCREENSHOTS");
  if (!out) return;
  settle(20);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxScreenDC screen;
  wxSize size = screen.GetSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
  memory.SelectObject(wxNullBitmap);
  bitmap.ConvertToImage().SaveFile(wxString(std::string(out) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
}

// The row of a report list whose first column reads `name`, or -1.
inline long row_of(wxListCtrl* list, const std::string& name) {
  for (long i = 0; i < list->GetItemCount(); ++i)
    if (list->GetItemText(i, 0).utf8_string() == name) return i;
  return -1;
}

// The screen point on a row's name, the row scrolled into view first.
inline wxPoint row_point(wxListCtrl* list, long row) {
  list->EnsureVisible(row);
  settle(3);
  wxRect r;
  list->GetItemRect(row, r, wxLIST_RECT_LABEL);
  return list->ClientToScreen(wxPoint(r.x + 20, r.y + r.height / 2));
}

// A page that records what the main window asks of it.
class FakePage : public wxPanel, public SessionPage {
 public:
  FakePage(wxWindow* parent, const SessionConfig& config, bool terminal)
      : wxPanel(parent), config(config), terminal(terminal) {}

  wxString get_display_name() const override { return wxs(config.title); }
  void set_display_name(const wxString& name) override {
    wxString n = name;
    n.Trim(true).Trim(false);
    config.title = n.empty() ? config.host : u8s(n);
  }
  SessionConfig export_config() const override { return config; }
  bool is_connected() const override { return connected; }
  bool supports_sftp() const override { return true; }
  bool supports_status_panel() const override { return true; }
  void connect() override {
    ++connects;
    connected = true;
  }
  void disconnect() override {
    ++disconnects;
    connected = false;
  }
  void close_page() override {
    ++closes;
    if (closed_counter) ++*closed_counter;
  }
  bool is_terminal_page() const override { return terminal; }
  void toggle_sftp() override { ++sftp_toggles; }
  void toggle_status_panel() override { ++status_toggles; }

  SessionConfig config;
  bool terminal;
  bool connected = false;
  int connects = 0, disconnects = 0, closes = 0, sftp_toggles = 0, status_toggles = 0;
  int* closed_counter = nullptr;
};

}  // namespace korvanex::testing
