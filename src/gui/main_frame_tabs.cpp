// MainFrame's tab handling that any terminal user expects: switching pages from the keyboard
// (Ctrl+PgUp / Ctrl+PgDn, Ctrl+Tab / Ctrl+Shift+Tab), closing a page with a middle click on its tab
// or with the close button on the tab, and asking before live sessions are closed together (the
// window, "Close Other Pages", "Close All Pages").
//
// A page is never closed from inside the handler of its own tab's click: the close is posted and
// runs once the event has returned, since closing destroys the widgets the event is still using.
// Closing a single page does not ask; closing several at once asks when any of them is connected.
#include <wx/notebook.h>
#include <wx/weakref.h>

#ifdef KORVANEX_HAVE_GTK3
#include <gtk/gtk.h>
#endif

#include "gui/i18n.h"
#include "gui/main_frame.h"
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

#ifdef KORVANEX_HAVE_GTK3
void on_tab_close_clicked(GtkButton*, gpointer data) {
  auto* page = static_cast<wxWindow*>(data);
  if (auto* frame = dynamic_cast<MainFrame*>(wxGetTopLevelParent(page))) frame->_close_page_later(page);
}
#endif

}  // namespace

void MainFrame::_bind_tab_handlers() {
  Bind(wxEVT_CHAR_HOOK, &MainFrame::_on_char_hook, this);
  notebook->Bind(wxEVT_MIDDLE_UP, &MainFrame::_on_notebook_middle_up, this);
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
#ifdef KORVANEX_HAVE_GTK3
  int index = notebook->FindPage(page);
  if (index == wxNOT_FOUND) return;
  // wxNotebook has no close buttons; on GTK its tab label is a box holding the label, which
  // takes a flat button at its end.
  GtkNotebook* book = GTK_NOTEBOOK(notebook->GetHandle());
  GtkWidget* child = gtk_notebook_get_nth_page(book, index);
  GtkWidget* label = child ? gtk_notebook_get_tab_label(book, child) : nullptr;
  if (!label || !GTK_IS_BOX(label)) return;
  GtkWidget* button = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "window-close-symbolic")
                          ? gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU)
                          : gtk_button_new_with_label("\u00d7");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_tooltip_text(button, u8s(T("Close this page")).c_str());
  g_signal_connect(button, "clicked", G_CALLBACK(on_tab_close_clicked), page);
  gtk_box_pack_end(GTK_BOX(label), button, FALSE, FALSE, 0);
  gtk_widget_show(button);
#else
  (void)page;
#endif
}

bool MainFrame::_tab_close_button_shown(int index) const {
#ifdef KORVANEX_HAVE_GTK3
  GtkNotebook* book = GTK_NOTEBOOK(notebook->GetHandle());
  GtkWidget* child = gtk_notebook_get_nth_page(book, index);
  GtkWidget* label = child ? gtk_notebook_get_tab_label(book, child) : nullptr;
  if (!label || !GTK_IS_CONTAINER(label)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(label));
  bool found = false;
  for (GList* l = children; l; l = l->next) found = found || GTK_IS_BUTTON(l->data);
  g_list_free(children);
  return found;
#else
  (void)index;
  return false;
#endif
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

}  // namespace korvanex
