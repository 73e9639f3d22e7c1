#include "gui/common/live_text.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace korvanex {

LiveText::LiveText(wxWindow* parent, wxEllipsizeMode ellipsize)
    : wxWindow(parent, wxID_ANY), _ellipsize(ellipsize) {
  SetName("LiveText");
  // The theme paints the background, as behind the labels around it; only the text is ours.
  SetBackgroundStyle(wxBG_STYLE_SYSTEM);
  SetThemeEnabled(true);
  Bind(wxEVT_PAINT, &LiveText::_on_paint, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Refresh(false);  // the ellipsis moves with the width
    e.Skip();
  });
}

void LiveText::SetLabel(const wxString& text) {
  if (text == _text) return;
  _text = text;
  SetToolTip(text);  // the whole line, where it was shortened
  Refresh(false);
}

wxSize LiveText::DoGetBestSize() const { return wxSize(FromDIP(40), GetCharHeight() + FromDIP(4)); }

void LiveText::_on_paint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetFont(GetFont());
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  const wxString shown = wxControl::Ellipsize(_text, dc, _ellipsize, size.x);
  dc.DrawText(shown, 0, (size.y - dc.GetCharHeight()) / 2);
}

}  // namespace korvanex
