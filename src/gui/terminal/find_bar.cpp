// FindBar: the find-in-scrollback bar of a terminal canvas (see find_bar.h).
#include "gui/terminal/find_bar.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/common/i18n.h"
#include "transport/text_codec.h"

namespace korvanex {

FindBar::FindBar(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxBORDER_SIMPLE | wxTAB_TRAVERSAL) {
  SetName("TerminalFindBar");
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                        wxTE_PROCESS_ENTER);
  auto* prev = new wxButton(this, wxID_ANY, T("Previous"), wxDefaultPosition, wxDefaultSize,
                            wxBU_EXACTFIT);
  auto* next = new wxButton(this, wxID_ANY, T("Next"), wxDefaultPosition, wxDefaultSize,
                            wxBU_EXACTFIT);
  match_case = new wxCheckBox(this, wxID_ANY, T("Match case"));
  auto* close = new wxButton(this, wxID_ANY, wxString::FromUTF8("\xc3\x97"), wxDefaultPosition,
                             wxDefaultSize, wxBU_EXACTFIT);
  previous_button = prev;
  next_button = next;
  close_button = close;
  sizer->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  sizer->Add(prev, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
  sizer->Add(next, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  sizer->Add(match_case, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  sizer->Add(close, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  SetSizerAndFit(sizer);

  text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { _changed(); });
  match_case->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { _changed(); });
  prev->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (on_step) on_step(false);
  });
  next->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (on_step) on_step(true);
  });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (on_close) on_close();
  });
  // Escape closes the bar wherever its focus is (text, buttons, check box): the hook sees the
  // key before the focused control does. Enter steps only from the text field, so that on a
  // button it still presses that button.
  Bind(wxEVT_CHAR_HOOK, &FindBar::_on_char_hook, this);
  text->Bind(wxEVT_KEY_DOWN, &FindBar::_on_key, this);
}

void FindBar::focus_text() {
  text->SetFocus();
  text->SelectAll();
}

void FindBar::set_found(bool found) {
  text->SetBackgroundColour(found ? wxNullColour : wxColour(255, 200, 200));
  text->Refresh();
}

void FindBar::_changed() {
  if (!on_changed) return;
  // The field's value is converted from a named string: a converted buffer of a temporary
  // string may point into storage that is already gone.
  const wxString value = text->GetValue();
  on_changed(from_utf8(u8s(value)), match_case->GetValue());
}

void FindBar::_on_char_hook(wxKeyEvent& ev) {
  if (ev.GetKeyCode() == WXK_ESCAPE && !ev.HasAnyModifiers()) {
    if (on_close) on_close();
    return;
  }
  ev.Skip();
}

void FindBar::_on_key(wxKeyEvent& ev) {
  switch (ev.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      if (on_step) on_step(ev.ShiftDown());
      return;
    default:
      ev.Skip();
  }
}

}  // namespace korvanex
