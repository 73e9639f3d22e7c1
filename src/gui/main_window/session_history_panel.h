// The history column on the left of the main window: four icon buttons (new session, firmware
// flash, status panel, device shortcuts), a heading, a title, a hint and the list of recent
// sessions. The panel keeps only a copy of what it was last shown; the history itself and every
// operation on it belong to the main window, to which the panel reports row numbers. Row i of the
// list always shows record i of the last set_history call.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "transport/session_config.h"

class wxImageList;
class wxMenu;

namespace korvanex {

class MainFrame;

class SessionHistoryPanel : public wxPanel {
 public:
  SessionHistoryPanel(wxWindow* parent, MainFrame* frame);

  void set_history(const std::vector<SessionConfig>& items);
  void set_shortcuts_enabled(bool enabled);
  bool shortcuts_enabled() const { return shortcuts_btn && shortcuts_btn->IsEnabled(); }

  // The text of a record's row and the key of its icon.
  std::string _history_label(const SessionConfig& config) const;
  static std::string _history_icon_key(const SessionConfig& config);
  void _sync_column_width();

  // The row menu: "Rename", "Edit And Connect", "Delete Record", "Clear Records".
  static wxMenu* _build_history_menu();
  // Opens the row menu for `row` as a right click on it does.
  void _open_menu_for_row(int row);

  MainFrame* frame;
  std::vector<SessionConfig> history_items;
  int _menu_index = wxNOT_FOUND;
  wxBitmapButton* new_session_btn = nullptr;
  wxBitmapButton* fwflash_btn = nullptr;
  wxBitmapButton* status_btn = nullptr;
  wxBitmapButton* shortcuts_btn = nullptr;
  wxListCtrl* history_list = nullptr;
  wxImageList* image_list = nullptr;
  std::map<std::string, int> icon_map;
  wxStaticText* history_empty = nullptr;

  // Shows a pop-up menu over the panel at the pointer; tests replace it to see the menu without
  // entering the toolkit's modal menu loop.
  std::function<void(wxMenu& menu)> popup_menu;

 private:
  wxBitmap _load_bitmap(const std::string& file_name, int size) const;
  wxBitmapButton* _make_button(const char* image_file, const char* tooltip, const wxArtID& fallback_art);
  void _on_item_activated(wxListEvent& event);
  void _on_item_right_click(wxListEvent& event);
  void _on_list_context_menu(wxContextMenuEvent& event);
  void _on_size(wxSizeEvent& event);
  void _show_menu();
};

}  // namespace korvanex
