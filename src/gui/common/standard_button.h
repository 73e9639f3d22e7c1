// The program's own flat push buttons: a blue rounded rectangle with a white centred label,
// darker while hovered and darker still while held. They never take the keyboard focus (a click
// leaves the focus in the terminal) and report a click as an ordinary wxEVT_BUTTON, posted to the
// control so that it travels up the parent chain after the mouse handler has returned.
// A disabled button looks like an enabled one; it only stops receiving mouse events.
#pragma once

#include <wx/control.h>

namespace korvanex {

class StandardButtonBase : public wxControl {
 public:
  StandardButtonBase(wxWindow* parent, const wxString& label, wxWindowID button_id, int padding_x,
                     int corner_radius, int font_pixel_size, int min_height, int vertical_padding);

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  bool is_hover() const { return _hover; }
  bool is_pressed() const { return _pressed; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void _on_paint(wxPaintEvent& event);
  void _on_enter(wxMouseEvent& event);
  void _on_leave(wxMouseEvent& event);
  void _on_left_down(wxMouseEvent& event);
  void _on_left_up(wxMouseEvent& event);

  wxString _label;
  int _padding_x;
  int _corner_radius;
  int _min_height;
  int _vertical_padding;
  bool _hover = false;
  bool _pressed = false;
  wxColour _bg_normal{30, 110, 250};
  wxColour _bg_hover{24, 88, 200};
  wxColour _bg_pressed{18, 66, 150};
  wxColour _fg{255, 255, 255};
};

// The welcome page's "open a new session" button.
class LargeButton : public StandardButtonBase {
 public:
  LargeButton(wxWindow* parent, const wxString& label, wxWindowID button_id = wxID_ANY)
      : StandardButtonBase(parent, label, button_id, 18, 4, 14, 36, 18) {}
};

// The small "SFTP" and "Status" buttons over the notebook's top right corner.
class MiniButton : public StandardButtonBase {
 public:
  MiniButton(wxWindow* parent, const wxString& label, wxWindowID button_id = wxID_ANY)
      : StandardButtonBase(parent, label, button_id, 8, 2, 12, 30, 14) {}
};

}  // namespace korvanex
