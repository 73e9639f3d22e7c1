// Helpers shared by the GUI tests: event pumping and a page double that answers the page contract.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <wx/app.h>
#include <wx/panel.h>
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
