// The history column on the left of the main window.
#pragma once

#include <vector>
#include <wx/panel.h>

#include "transport/session_config.h"

namespace korvanex {

class MainFrame;

class SessionHistoryPanel : public wxPanel {
 public:
  SessionHistoryPanel(wxWindow* parent, MainFrame* frame);

  void set_history(const std::vector<SessionConfig>& history);
  void set_shortcuts_enabled(bool enabled);
  bool shortcuts_enabled() const { return _shortcuts_enabled; }

 private:
  MainFrame* frame;
  std::vector<SessionConfig> _history;
  bool _shortcuts_enabled = false;
};

}  // namespace korvanex
