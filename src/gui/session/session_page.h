// The page contract: what every session page of the notebook offers to the main window, the side
// panels and the device shortcuts. Pages are wx windows that also implement this interface; the
// main window finds it with dynamic_cast, so the welcome page (which does not implement it) is
// never taken for a session page.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include "app/session_kind.h"
#include "transport/session_config.h"

namespace korvanex {

class SessionPage {
 public:
  virtual ~SessionPage() = default;

  virtual wxString get_display_name() const = 0;
  // Trims the name; an empty name falls back to the host (or a fixed name).
  virtual void set_display_name(const wxString& name) = 0;
  virtual SessionConfig export_config() const = 0;
  virtual bool is_connected() const = 0;
  virtual bool supports_sftp() const = 0;
  virtual bool supports_status_panel() const = 0;
  // Starts connecting and returns at once.
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  // Disconnects and releases everything before the window is destroyed.
  virtual void close_page() = 0;

  // Terminal pages (SessionTab) answer these; the others keep the defaults.
  virtual bool is_terminal_page() const { return false; }
  virtual void toggle_sftp() {}
  virtual void toggle_status_panel() {}
  virtual wxWindow* terminal_canvas() { return nullptr; }
};

// Device shortcuts (reboot, power-off, the autostart service) are offered for a connected page of
// a kind that has them: the Device menu, the history column's button and the commands all ask here.
inline bool device_shortcuts_offered(const SessionPage* page) {
  if (!page) return false;
  try {
    if (!kind_offers(session_kind(page->export_config())).device_shortcuts) return false;
  } catch (...) {
    return false;
  }
  return page->is_connected();
}

}  // namespace korvanex
