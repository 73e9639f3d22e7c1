/*
 * Maps a view's line numbers to thumb pixels and pointer movement back to line numbers. Painting
 * and hit testing both take the thumb from thumb_rect(), so what is drawn is what can be grabbed.
 * Track clicks and drags go through _move_to(), which stores the new position by set_view() and
 * then calls on_scroll; a direct set_view() call only updates the state and the picture. _dragging
 * is set on a press and cleared on release or on loss of the mouse capture.
 */
#include "gui/terminal/view_scroll_bar.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace korvanex {

namespace {
constexpr int kWidth = 12;
constexpr int kMinThumb = 20;
constexpr int kInset = 2;  // between the thumb and the bar's edges
}  // namespace

// Example: position 50, page 25, range 125 on a 200 pixel track with minimum 20 gives length
// 200*25/125 = 40, travel 160 and offset 160*50/100 = 80.
ThumbGeometry thumb_geometry(int position, int page, int range, int track, int min_length) {
  track = std::max(0, track);
  range = std::max(1, range);
  page = std::clamp(page, 1, range);
  const int max_position = range - page;
  ThumbGeometry g;
  // The product is taken in 64 bits because a long history times the track could overflow int. The
  // outer min keeps the thumb inside a track shorter than min_length.
  g.length = std::min(track, std::max(min_length, int(static_cast<long long>(track) * page / range)));
  // With all lines shown the offset stays 0, and the division by max_position below is never
  // reached with zero.
  if (max_position <= 0) return g;
  const int travel = track - g.length;
  position = std::clamp(position, 0, max_position);
  g.offset = int(static_cast<long long>(travel) * position / max_position);
  return g;
}

int position_for_offset(int offset, int page, int range, int track, int min_length) {
  range = std::max(1, range);
  page = std::clamp(page, 1, range);
  const int max_position = range - page;
  // The length does not depend on the position, so 0 will do here.
  const int travel = track - thumb_geometry(0, page, range, track, min_length).length;
  // A thumb that fills its track has no travel, which would otherwise be the divisor below.
  if (max_position <= 0 || travel <= 0) return 0;
  offset = std::clamp(offset, 0, travel);
  // Rounded to the nearest line, so that the thumb dragged to either end reaches it.
  return int((static_cast<long long>(offset) * max_position + travel / 2) / travel);
}

ViewScrollBar::ViewScrollBar(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
  SetName("ViewScrollBar");
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &ViewScrollBar::_on_paint, this);
  Bind(wxEVT_LEFT_DOWN, &ViewScrollBar::_on_left_down, this);
  // A fast second press arrives as a double click, not as another LEFT_DOWN; without this binding,
  // quick paging on the track would lose clicks.
  Bind(wxEVT_LEFT_DCLICK, &ViewScrollBar::_on_left_down, this);
  Bind(wxEVT_MOTION, &ViewScrollBar::_on_motion, this);
  Bind(wxEVT_LEFT_UP, &ViewScrollBar::_on_left_up, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &ViewScrollBar::_on_capture_lost, this);
  Bind(wxEVT_ENTER_WINDOW, &ViewScrollBar::_on_enter_leave, this);
  Bind(wxEVT_LEAVE_WINDOW, &ViewScrollBar::_on_enter_leave, this);
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& ev) {
    if (on_wheel) on_wheel(ev);
  });
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
}

wxSize ViewScrollBar::DoGetBestSize() const { return wxSize(FromDIP(kWidth), FromDIP(kMinThumb)); }

void ViewScrollBar::set_view(int position, int page, int range) {
  range = std::max(1, range);
  page = std::clamp(page, 1, range);
  position = std::clamp(position, 0, range - page);
  if (position == _position && page == _page && range == _range) return;
  // Must be measured before the fields change. Many lines can share one pixel in a long history,
  // so comparing rectangles skips repaints that would show nothing new.
  const wxRect before = thumb_rect();
  _position = position;
  _page = page;
  _range = range;
  const wxRect after = thumb_rect();
  if (before != after) Refresh(false);
}

int ViewScrollBar::_max_position() const { return std::max(0, _range - _page); }

wxRect ViewScrollBar::thumb_rect() const {
  const wxSize size = GetClientSize();
  const int inset = FromDIP(kInset);
  const ThumbGeometry g = thumb_geometry(_position, _page, _range, size.y - 2 * inset, FromDIP(kMinThumb));
  return wxRect(inset, inset + g.offset, std::max(0, size.x - 2 * inset), g.length);
}

void ViewScrollBar::_on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(24, 24, 24)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  if (_max_position() <= 0) return;  // everything is shown: no thumb to move
  // Dragging outranks hovering, so the thumb keeps its brightest shade even when the pointer
  // leaves the bar.
  const int shade = _dragging ? 170 : _hover ? 140 : 105;
  dc.SetBrush(wxBrush(wxColour(shade, shade, shade)));
  const wxRect thumb = thumb_rect();
  dc.DrawRoundedRectangle(thumb, std::min(thumb.width, thumb.height) / 2.0);
}

void ViewScrollBar::_move_to(int position) {
  position = std::clamp(position, 0, _max_position());
  if (position == _position) return;
  // The position is stored before the callback, so a listener that reads position() or sends the
  // same numbers back finds the bar up to date, and set_view() returns early.
  set_view(position, _page, _range);
  if (on_scroll) on_scroll(position);
}

void ViewScrollBar::_on_left_down(wxMouseEvent& ev) {
  if (_max_position() <= 0) return;
  const wxRect thumb = thumb_rect();
  const int y = ev.GetY();
  // Passing the thumb's own x makes only the height count: a press in the narrow inset beside the
  // thumb still grabs it.
  if (thumb.Contains(thumb.x, y)) {
    _dragging = true;
    _grab_dy = y - thumb.y;
    // With the capture, motion and the release still arrive when the pointer leaves the bar during
    // a drag.
    if (!HasCapture()) CaptureMouse();
    Refresh(false);
    return;
  }
  // On the track: one page towards the pointer, as a click beside a thumb does elsewhere.
  _move_to(y < thumb.y ? _position - _page : _position + _page);
}

void ViewScrollBar::_on_motion(wxMouseEvent& ev) {
  if (!_dragging) return;
  const int inset = FromDIP(kInset);
  // Undoes thumb_rect()'s inset and the grab distance. A thumb at y 82 grabbed at y 92 has
  // _grab_dy 10; moving to y 102 with inset 2 gives offset 90.
  const int offset = ev.GetY() - _grab_dy - inset;
  _move_to(position_for_offset(offset, _page, _range, GetClientSize().y - 2 * inset, FromDIP(kMinThumb)));
}

void ViewScrollBar::_on_left_up(wxMouseEvent&) {
  if (HasCapture()) ReleaseMouse();
  if (_dragging) {
    _dragging = false;
    Refresh(false);
  }
}

void ViewScrollBar::_on_capture_lost(wxMouseCaptureLostEvent&) {
  // The capture is already gone here, so only the state is reset; ReleaseMouse() would have
  // nothing to release.
  _dragging = false;
  Refresh(false);
}

void ViewScrollBar::_on_enter_leave(wxMouseEvent& ev) {
  const bool hover = ev.GetEventType() == wxEVT_ENTER_WINDOW;
  if (hover == _hover) return;
  _hover = hover;
  Refresh(false);
}

}  // namespace korvanex
