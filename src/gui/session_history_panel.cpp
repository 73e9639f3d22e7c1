/*
 * Keeps the panel's own copy of the session list and a shortcuts flag; the setters only store, and
 * repaint nothing.
 */
#include "gui/session_history_panel.h"

namespace korvanex {

SessionHistoryPanel::SessionHistoryPanel(wxWindow* parent, MainFrame* owner)
    : wxPanel(parent, wxID_ANY), frame(owner) {
  SetBackgroundColour(*wxWHITE);
}

void SessionHistoryPanel::set_history(const std::vector<SessionConfig>& history) { _history = history; }

void SessionHistoryPanel::set_shortcuts_enabled(bool enabled) { _shortcuts_enabled = enabled; }

}  // namespace korvanex
