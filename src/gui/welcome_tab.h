// The start page shown while no session page is open. Its tab label is "Welcome".
#pragma once

#include <wx/panel.h>

namespace korvanex {

class MainFrame;

class WelcomeTab : public wxPanel {
 public:
  WelcomeTab(wxWindow* parent, MainFrame* frame);

 private:
  MainFrame* frame;
};

}  // namespace korvanex
