// FindBar: the small find-in-scrollback bar that a terminal canvas shows at its top right
// (Ctrl+Shift+F): the text, previous and next, match case, close. Enter in the text goes to the
// previous (older) match, Shift+Enter to the next; Escape closes from any of the bar's controls.
// It only reports what the user asks for; the canvas searches, highlights, scrolls and takes
// the keyboard back when the bar closes.
#pragma once

#include <functional>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

namespace korvanex {

class FindBar : public wxPanel {
 public:
  explicit FindBar(wxWindow* parent);

  void focus_text();
  // Colours the text field when nothing matches.
  void set_found(bool found);

  std::function<void(const std::u32string& text, bool match_case)> on_changed;
  std::function<void(bool forward)> on_step;
  std::function<void()> on_close;

  wxTextCtrl* text = nullptr;
  wxCheckBox* match_case = nullptr;
  wxButton* previous_button = nullptr;
  wxButton* next_button = nullptr;
  wxButton* close_button = nullptr;

 private:
  void _changed();
  void _on_char_hook(wxKeyEvent& ev);
  void _on_key(wxKeyEvent& ev);
};

}  // namespace korvanex
