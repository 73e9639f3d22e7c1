// Where a tab's close button is on the screen, for tests that click it with the real pointer.
#pragma once

#include <algorithm>
#include <wx/notebook.h>

#include "gui/main_window/main_frame.h"

namespace korvanex::testing {

// The middle of tab `index`'s close button, found with the frame's own hit test over the tab row;
// wxDefaultPosition when the tab shows none.
inline wxPoint tab_close_button_point(const MainFrame& frame, int index) {
  wxNotebook* book = frame.notebook;
  int left = -1, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < book->GetClientSize().x; ++x)
      if (frame._tab_close_button_at(wxPoint(x, y)) == index) {
        if (left < 0 || x < left) left = x;
        right = std::max(right, x);
        if (top < 0) top = y;
        bottom = y;
      }
  if (left < 0) return wxDefaultPosition;
  return book->ClientToScreen(wxPoint((left + right) / 2, (top + bottom) / 2));
}

}  // namespace korvanex::testing
