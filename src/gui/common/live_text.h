// A line of text that changes several times a second (a transfer's progress, a rate, a usage
// figure), drawn by the window itself.
//
// A toolkit label will not do for such text on GTK: every new text makes the whole top-level
// window lay itself out again and repaint all of it, so a progress line updated ten times a
// second cost the window a full repaint each time. This one repaints its own line only. The
// text is set and read with SetLabel / GetLabel, as with a label; what does not fit is shortened
// with an ellipsis where the constructor says.
#pragma once

#include <wx/control.h>
#include <wx/window.h>

namespace korvanex {

class LiveText : public wxWindow {
 public:
  LiveText(wxWindow* parent, wxEllipsizeMode ellipsize = wxELLIPSIZE_END);

  void SetLabel(const wxString& text) override;
  wxString GetLabel() const override { return _text; }
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void _on_paint(wxPaintEvent&);

  wxString _text;
  wxEllipsizeMode _ellipsize;
};

}  // namespace korvanex
