// MainFrame's tab handling that any terminal user expects: switching pages from the keyboard
// (Ctrl+PgUp / Ctrl+PgDn, Ctrl+Tab / Ctrl+Shift+Tab), closing a page with a middle click on its tab
// or with the close button on the tab (its image: press and release on it), and asking before live sessions are closed together (the
// window, "Close Other Pages", "Close All Pages").
//
// A page is never closed from inside the handler of its own tab's click: the close is posted and
// runs once the event has returned, since closing destroys the widgets the event is still using.
// Closing a single page does not ask; closing several at once asks when any of them is connected.
#include <wx/notebook.h>
#include <wx/weakref.h>

#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/settings.h>
#ifdef KORVANEX_HAVE_GTK3
#include <gtk/gtk.h>
#endif

#include "gui/common/i18n.h"
#include "gui/main_window/main_frame.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// +1 for the next page, -1 for the previous one, 0 when the key is not a page switch.
int page_switch_step(const wxKeyEvent& event) {
  int mods = event.GetModifiers();
  switch (event.GetKeyCode()) {
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
      return mods == wxMOD_CONTROL ? 1 : 0;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
      return mods == wxMOD_CONTROL ? -1 : 0;
    case WXK_TAB:
      if (mods == wxMOD_CONTROL) return 1;
      return mods == (wxMOD_CONTROL | wxMOD_SHIFT) ? -1 : 0;
    default:
      return 0;
  }
}

// The mark drawn as every session tab's image: a small cross, the tab's close button.
wxBitmap close_mark(const wxColour& ink) {
  const int size = 14;
  wxBitmap bitmap(size, size, 32);
  bitmap.UseAlpha();
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
  }
  wxImage image = bitmap.ConvertToImage();
  if (!image.HasAlpha()) image.InitAlpha();
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image.SetAlpha(x, y, 0);
  // Two diagonals, two pixels wide, inside a 3-pixel margin.
  for (int i = 3; i < size - 3; ++i)
    for (int d = 0; d < 2; ++d) {
      for (auto [x, y] : {std::pair{i + d, i}, std::pair{size - 1 - i - d, i}}) {
        if (x < 3 || x >= size - 3) continue;
        image.SetRGB(x, y, ink.Red(), ink.Green(), ink.Blue());
        image.SetAlpha(x, y, 230);
      }
    }
  return wxBitmap(image);
}

}  // namespace

void MainFrame::_bind_tab_handlers() {
  Bind(wxEVT_CHAR_HOOK, &MainFrame::_on_char_hook, this);
  notebook->Bind(wxEVT_MIDDLE_UP, &MainFrame::_on_notebook_middle_up, this);
  notebook->Bind(wxEVT_LEFT_DOWN, &MainFrame::_on_notebook_left_down, this);
  notebook->Bind(wxEVT_LEFT_UP, &MainFrame::_on_notebook_left_up, this);
}

void MainFrame::_on_char_hook(wxKeyEvent& event) {
  int step = page_switch_step(event);
  if (step == 0 || notebook->GetPageCount() < 2) {
    event.Skip();
    return;
  }
  notebook->AdvanceSelection(step > 0);
}

void MainFrame::_on_notebook_middle_up(wxMouseEvent& event) {
  long flags = 0;
  int index = notebook->HitTest(event.GetPosition(), &flags);
  if (index == wxNOT_FOUND || !_tab_at(index)) {
    event.Skip();
    return;
  }
  _close_page_later(notebook->GetPage(static_cast<size_t>(index)));
}

void MainFrame::_close_page_later(wxWindow* page) {
  wxWeakRef<wxWindow> target(page);
  CallAfter([this, target] {
    if (!target) return;
    int index = notebook->FindPage(target.get());
    if (index != wxNOT_FOUND) _remove_tab(index);
  });
}

void MainFrame::_add_tab_close_button(wxWindow* page) {
  int index = notebook->FindPage(page);
  if (index == wxNOT_FOUND) return;
  // wxNotebook has no close buttons of its own; the tab's image serves as one, and a click on it
  // is found with the notebook's hit test (wxBK_HITTEST_ONICON).
  if (!notebook->GetImageList()) {
    auto* images = new wxImageList(14, 14, true, 1);
    images->Add(close_mark(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
    notebook->AssignImageList(images);
  }
  notebook->SetPageImage(static_cast<size_t>(index), 0);
}

int MainFrame::_tab_close_button_at(const wxPoint& point) const {
  long flags = 0;
  int index = notebook->HitTest(point, &flags);
  if (index == wxNOT_FOUND || !(flags & wxBK_HITTEST_ONICON) || !_tab_at(index)) return wxNOT_FOUND;
  return index;
}

void MainFrame::_on_notebook_left_down(wxMouseEvent& event) {
  event.Skip();
  _close_button_pressed = _tab_close_button_at(event.GetPosition());
}

void MainFrame::_on_notebook_left_up(wxMouseEvent& event) {
  event.Skip();
  int index = _tab_close_button_at(event.GetPosition());
  bool same = index != wxNOT_FOUND && index == _close_button_pressed;
  _close_button_pressed = wxNOT_FOUND;
  if (same) _close_page_later(notebook->GetPage(static_cast<size_t>(index)));
}

bool MainFrame::_confirm_closing(const std::vector<int>& indices, const wxString& caption) {
  int live = 0;
  for (int index : indices)
    if (SessionPage* page = _tab_at(index); page && page->is_connected()) ++live;
  if (live == 0) return true;
  wxString question = live == 1 ? T("A session is still connected. Close it?")
                                : wxString::Format(T("%d sessions are still connected. Close them?"), live);
  bool yes = _message_box(question, caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) == wxID_YES;
  debug_print("Close with " + std::to_string(live) + " live session(s): " + (yes ? "confirmed" : "cancelled"));
  return yes;
}

// ---------------------------------------------------------------------------------------------
// Tab tooltips (the title a page's host program set)

void MainFrame::set_page_tooltip(wxWindow& page, const wxString& text) {
#ifdef KORVANEX_HAVE_GTK3
  // wxNotebook has no per-tab tooltip; on GTK the tab's label widget takes one directly.
  int index = notebook ? notebook->FindPage(&page) : wxNOT_FOUND;
  if (index == wxNOT_FOUND) return;
  GtkNotebook* book = GTK_NOTEBOOK(notebook->GetHandle());
  if (GtkWidget* child = gtk_notebook_get_nth_page(book, index))
    if (GtkWidget* label = gtk_notebook_get_tab_label(book, child))
      gtk_widget_set_tooltip_text(label, text.empty() ? nullptr : text.utf8_str().data());
#else
  _tab_tooltips[&page] = text;
  page.SetToolTip(text);
#endif
}

wxString MainFrame::page_tooltip(const wxWindow& page) const {
#ifdef KORVANEX_HAVE_GTK3
  int index = notebook ? notebook->FindPage(const_cast<wxWindow*>(&page)) : wxNOT_FOUND;
  if (index == wxNOT_FOUND) return {};
  GtkNotebook* book = GTK_NOTEBOOK(notebook->GetHandle());
  GtkWidget* child = gtk_notebook_get_nth_page(book, index);
  GtkWidget* label = child ? gtk_notebook_get_tab_label(book, child) : nullptr;
  if (!label) return {};
  gchar* text = gtk_widget_get_tooltip_text(label);
  wxString result = text ? wxString::FromUTF8(text) : wxString();
  g_free(text);
  return result;
#else
  auto it = _tab_tooltips.find(&page);
  return it == _tab_tooltips.end() ? wxString() : it->second;
#endif
}

}  // namespace korvanex
