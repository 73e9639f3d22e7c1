// See autostart_dialog.h.
#include "gui/device/autostart_dialog.h"

#include <algorithm>
#include <wx/sizer.h>

#include "gui/main_window/app.h"
#include "gui/common/i18n.h"

namespace korvanex {
namespace {

// Gaps, margins and sizes in pixels shared by the two windows below; kWidth, kMinHeight and
// kCommandMinHeight concern the service dialog alone.
constexpr int kGap = 8;
constexpr int kMargin = 12;
constexpr int kWidth = 560;
constexpr int kMinHeight = 360;
constexpr int kCommandMinHeight = 160;

}  // namespace

AutostartServiceDialog::AutostartServiceDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxs("创建开机自启动服务"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* grid = new wxFlexGridSizer(2, kGap, kGap);
  grid->AddGrowableCol(1, 1);
  // Rows count from 0, so row 1 is the command's: extra height goes to the multi-line box while
  // the name field stays one line high.
  grid->AddGrowableRow(1, 1);
  grid->Add(new wxStaticText(this, wxID_ANY, T("服务名称")), 0, wxALIGN_CENTER_VERTICAL);
  service_name = new wxTextCtrl(this, wxID_ANY);
  grid->Add(service_name, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, T("指令")), 0, wxALIGN_TOP | wxTOP, 4);
  command_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, kCommandMinHeight),
                                wxTE_MULTILINE);
  command_text->SetMinSize(wxSize(-1, kCommandMinHeight));
  grid->Add(command_text, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  ok_button = new wxButton(this, wxID_OK, T("确认"));
  buttons->Add(ok_button);
  buttons->AddSpacer(kGap);
  cancel_button = new wxButton(this, wxID_CANCEL, T("取消"));
  buttons->Add(cancel_button);

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(grid, 1, wxEXPAND | wxALL, kMargin);
  outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
  SetSizer(outer);
  SetAffirmativeId(wxID_OK);
  // Skip() hands the click on to wxDialog's own OK handling, which ends the modal loop. Returning
  // without it uses the click up, and that is what keeps the dialog open.
  ok_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    auto [name, command] = get_values();
    if (check && !check(name, command)) return;  // stays open with what was typed
    event.Skip();
  });

  apply_gui_font(this);
  // The font comes before Fit because it changes the natural size. The height is the larger of the
  // two: a fitted 300 becomes 360, a fitted 420 stays 420.
  Fit();
  SetSize(kWidth, std::max(kMinHeight, GetSize().y));
  SetMinSize(wxSize(kWidth, kMinHeight));
  CentreOnParent();
  service_name->SetFocus();
}

std::pair<wxString, wxString> AutostartServiceDialog::get_values() const {
  wxString name = service_name->GetValue();
  // Trim works in place on the local copy, first at the right end (true), then at the left
  // (false).
  name.Trim(true).Trim(false);
  return {name, command_text->GetValue()};
}

AutostartProgressDialog::AutostartProgressDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  // Without wxST_NO_AUTORESIZE the label would change its width with each step's text.
  step_text = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(380, -1),
                               wxST_NO_AUTORESIZE);
  outer->Add(step_text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(380, -1));
  outer->Add(gauge, 0, wxEXPAND | wxALL, kMargin);
  cancel_button = new wxButton(this, wxID_CANCEL, T("取消"));
  outer->Add(cancel_button, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
  SetSizer(outer);
  // Bound on the dialog, so that Escape (which the dialog turns into this command) cancels too
  // instead of hiding the window.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The disabled button doubles as the "already asked" mark. Escape and the close box still
    // reach this handler when the button is grey, so this test is what keeps on_cancel to a single
    // call.
    if (!cancel_button->IsEnabled()) return;
    cancel_button->Disable();
    set_step(T("正在取消……"));
    if (on_cancel) on_cancel();
  }, wxID_CANCEL);
  // The window's close box means Cancel too; the window goes when the worker ends.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (!event.CanVeto()) {
      event.Skip();
      return;
    }
    // The close is refused and replayed as a Cancel click, so button, Escape and close box share
    // the one handler above.
    event.Veto();
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(cancel_button);
    ProcessWindowEvent(click);
  });
  // The timer moves the gauge ten times a second. Pulse shows activity without a fraction done,
  // since the steps give no percentage.
  _pulse.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { gauge->Pulse(); });
  _pulse.Start(100);
  apply_gui_font(this);
  Fit();
  CentreOnParent();
}

void AutostartProgressDialog::set_step(const wxString& text) {
  step_text->SetLabel(text);
}

}  // namespace korvanex
