// The autostart service's windows: AutostartServiceDialog asks for a service name and a command;
// AutostartProgressDialog shows the steps of an install or removal running on a worker, with a
// Cancel that stops it before it changes the board.
//
// AutostartServiceDialog's texts are shown as they stand (the dialog is the same in every
// language). Its values are checked when OK is pressed, through `check`: a refused name or an
// empty command leaves the dialog open with what was typed, so nothing typed is lost.
#pragma once

#include <functional>
#include <utility>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace korvanex {

class AutostartServiceDialog : public wxDialog {
 public:
  explicit AutostartServiceDialog(wxWindow* parent);

  // The name with surrounding white space removed, and the command exactly as typed.
  std::pair<wxString, wxString> get_values() const;

  // Asked when OK is pressed (name and command as get_values gives them); false keeps the dialog
  // open. Empty accepts everything.
  std::function<bool(const wxString& name, const wxString& command)> check;

  wxTextCtrl* service_name = nullptr;
  wxTextCtrl* command_text = nullptr;
  wxButton* ok_button = nullptr;
  wxButton* cancel_button = nullptr;
};

// Shown without a modal loop while the worker runs; the main window closes it when the result
// arrives. Cancel asks once (on_cancel) and then waits for the worker to stop.
class AutostartProgressDialog : public wxDialog {
 public:
  AutostartProgressDialog(wxWindow* parent, const wxString& title);

  void set_step(const wxString& text);
  std::function<void()> on_cancel;

  wxStaticText* step_text = nullptr;
  wxGauge* gauge = nullptr;
  wxButton* cancel_button = nullptr;

 private:
  wxTimer _pulse;
};

}  // namespace korvanex
