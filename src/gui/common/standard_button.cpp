/*
 * Draws a rounded push button by hand and turns mouse input into an ordinary wxEVT_BUTTON. The
 * constructor sets the font, then measures the label with it and makes the result the minimum
 * size. The mouse handlers share the hover and pressed flags with the paint handler, which picks
 * the fill colour from them. A click needs a press and a release inside the button, with no leave
 * event in between.
 */
#include "gui/common/standard_button.h"

#include <algorithm>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

namespace korvanex {

StandardButtonBase::StandardButtonBase(wxWindow* parent, const wxString& label, wxWindowID button_id,
                                       int padding_x, int corner_radius, int font_pixel_size,
                                       int min_height, int vertical_padding)
    : wxControl(parent, button_id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      _label(label),
      _padding_x(padding_x),
      _corner_radius(corner_radius),
      _min_height(min_height),
      _vertical_padding(vertical_padding) {
  wxFont font(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
              "Microsoft YaHei");
  wxFont sized = font;
  sized.SetPixelSize(wxSize(0, font_pixel_size));
  SetFont(sized.IsOk() ? sized : font);
  // wxAutoBufferedPaintDC requires this style; it also stops the system from erasing the
  // background before each paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_HAND));
  wxSize best = DoGetBestSize();
  SetMinSize(best);
  SetSize(best);
  CacheBestSize(best);

  Bind(wxEVT_PAINT, &StandardButtonBase::_on_paint, this);
  Bind(wxEVT_ENTER_WINDOW, &StandardButtonBase::_on_enter, this);
  Bind(wxEVT_LEAVE_WINDOW, &StandardButtonBase::_on_leave, this);
  Bind(wxEVT_LEFT_DOWN, &StandardButtonBase::_on_left_down, this);
  Bind(wxEVT_LEFT_UP, &StandardButtonBase::_on_left_up, this);
}

// For example, a 60 by 16 label with padding 12, vertical padding 8 and minimum height 28 gives 84
// by 28, since 16 + 8 is below the minimum.
wxSize StandardButtonBase::DoGetBestSize() const {
  wxClientDC dc(const_cast<StandardButtonBase*>(this));
  dc.SetFont(GetFont());
  wxSize text = dc.GetTextExtent(_label);
  return {text.x + 2 * _padding_x, std::max(_min_height, text.y + _vertical_padding)};
}

void StandardButtonBase::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  wxSize size = GetClientSize();
  wxWindow* parent = GetParent();
  // The parent's colour fills the corners left outside the rounded shape.
  dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : GetBackgroundColour()));
  dc.Clear();
  const wxColour& fill = _pressed ? _bg_pressed : (_hover ? _bg_hover : _bg_normal);
  dc.SetPen(wxPen(fill, 1));
  dc.SetBrush(wxBrush(fill));
  dc.DrawRoundedRectangle(0, 0, size.x - 1, size.y - 1, _corner_radius);
  dc.SetFont(GetFont());
  dc.SetTextForeground(_fg);
  wxSize text = dc.GetTextExtent(_label);
  dc.DrawText(_label, (size.x - text.x) / 2, (size.y - text.y) / 2);
}

void StandardButtonBase::_on_enter(wxMouseEvent&) {
  _hover = true;
  Refresh(false);
}

void StandardButtonBase::_on_leave(wxMouseEvent&) {
  _hover = false;
  // Dragging off cancels the press, and coming back with the button still held does not restore
  // it.
  _pressed = false;
  Refresh(false);
}

void StandardButtonBase::_on_left_down(wxMouseEvent&) {
  _pressed = true;
  // With the mouse captured, a release outside the button still arrives here.
  if (!HasCapture()) CaptureMouse();
  Refresh(false);
}

void StandardButtonBase::_on_left_up(wxMouseEvent& event) {
  if (HasCapture()) ReleaseMouse();
  bool was_pressed = _pressed;
  _pressed = false;
  Refresh(false);
  if (was_pressed && wxRect(GetClientSize()).Contains(event.GetPosition())) {
    auto* click = new wxCommandEvent(wxEVT_BUTTON, GetId());
    click->SetEventObject(this);
    // The queue takes ownership of the event and delivers it after this handler has returned, so
    // the click's handler does not run in the middle of mouse handling.
    wxQueueEvent(this, click);
  }
}

}  // namespace korvanex
