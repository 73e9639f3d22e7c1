// The terminal's scroll bar: a track with a thumb, drawn by the program itself.
//
// A toolkit scroll bar will not do beside the terminal. On GTK every change of a scroll bar's
// range or position re-runs the layout of the whole top-level window and repaints all of it, so
// with a status panel beside a page that prints a line every few milliseconds, each new line cost
// a full repaint of every panel. This bar repaints only itself.
//
// The bar keeps the view's numbers in lines: `position` is the first line shown, `page` the lines
// that fit, `range` all lines. Dragging the thumb, clicking the track (one page towards the
// pointer) and the wheel over the bar report a new first line through on_scroll; setting the
// numbers from the program reports nothing.
#pragma once

#include <functional>

#include <wx/window.h>

namespace korvanex {

// Where the thumb lies on a track of `track` pixels, and back; wx-free arithmetic.
struct ThumbGeometry {
  int offset = 0;  // from the track's top
  int length = 0;
};
ThumbGeometry thumb_geometry(int position, int page, int range, int track, int min_length);
// The first line for a thumb whose top is at `offset` pixels.
int position_for_offset(int offset, int page, int range, int track, int min_length);

class ViewScrollBar : public wxWindow {
 public:
  explicit ViewScrollBar(wxWindow* parent);

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  void set_view(int position, int page, int range);
  int position() const { return _position; }
  int page() const { return _page; }
  int range() const { return _range; }
  // The thumb in client coordinates (tests aim the pointer with it).
  wxRect thumb_rect() const;

  std::function<void(int first_line)> on_scroll;
  // Wheel rotation over the bar goes to the view as if it were over the text.
  std::function<void(wxMouseEvent&)> on_wheel;

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void _on_paint(wxPaintEvent&);
  void _on_left_down(wxMouseEvent&);
  void _on_motion(wxMouseEvent&);
  void _on_left_up(wxMouseEvent&);
  void _on_capture_lost(wxMouseCaptureLostEvent&);
  void _on_enter_leave(wxMouseEvent&);
  void _move_to(int position);
  int _max_position() const;

  int _position = 0, _page = 1, _range = 1;
  bool _dragging = false;
  bool _hover = false;
  int _grab_dy = 0;  // pointer's distance from the thumb's top while dragging
};

}  // namespace korvanex
