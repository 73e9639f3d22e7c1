/*
 * Filters a splitter's paint events: the handler bound here runs before wxSplitterWindow's own,
 * and passes the event on only when the sash may need drawing.
 */
#include "gui/common/splitter_paint.h"

#include <wx/dcclient.h>

namespace korvanex {

void paint_sash_only_when_exposed(wxSplitterWindow* splitter) {
  splitter->Bind(wxEVT_PAINT, [splitter](wxPaintEvent& event) {
    if (splitter->IsSplit()) {
      const wxSize size = splitter->GetClientSize();
      const int at = splitter->GetSashPosition(), width = splitter->GetSashSize();
      const wxRect sash = splitter->GetSplitMode() == wxSPLIT_VERTICAL ? wxRect(at, 0, width, size.y)
                                                                       : wxRect(0, at, size.x, width);
      if (splitter->GetUpdateRegion().Contains(sash) == wxOutRegion) {
        // Creating the paint DC marks the area as painted; without it some platforms keep sending
        // paint events.
        wxPaintDC done(splitter);  // nothing of the splitter's own shows in this area
        return;
      }
    }
    event.Skip();  // the splitter's own painting
  });
}

}  // namespace korvanex
