// Splitters repaint their sash only when it is in the area being repainted.
//
// On GTK a repaint of any window inside a splitter (a line of terminal output) repaints the
// splitter beneath it too, and wxSplitterWindow draws its sash through the theme every time,
// whether or not the sash is in that area: with three splitters around a terminal page that was
// about a twentieth of the window's work while output streamed.
#pragma once

#include <wx/splitter.h>

namespace korvanex {

void paint_sash_only_when_exposed(wxSplitterWindow* splitter);

}  // namespace korvanex
