/*
 * Builds the start page, an empty panel with a pale background.
 */
#include "gui/welcome_tab.h"

namespace korvanex {

WelcomeTab::WelcomeTab(wxWindow* parent, MainFrame* owner) : wxPanel(parent, wxID_ANY), frame(owner) {
  SetBackgroundColour(wxColour(245, 247, 250));
}

}  // namespace korvanex
