// Layout, row texts and pointer handling of the history column.
//
// One right click must open one menu. A right click on a row arrives twice on some toolkits: as
// the list's item right click and, when that is passed on, as a context-menu request (GTK sends
// both from the same button press, Windows sends the request a moment later). The item right
// click opens the menu; a context-menu request with a pointer position over a row is that same
// click and is dropped, so only the keyboard's menu key and clicks beside the rows use the
// request, and they act on the selected row.
#include "gui/main_window/session_history_panel.h"
#include "text/strings.h"

#include <algorithm>
#include <memory>
#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "gui/common/command_ids.h"
#include "gui/common/i18n.h"
#include "gui/common/image_loader.h"
#include "gui/main_window/main_frame.h"

namespace korvanex {
namespace {

constexpr int kButtonImage = 30;
constexpr int kButtonSize = 36;
constexpr int kListImage = 16;
constexpr int kMinColumnWidth = 120;

// Icon keys of the list and the files they show, in the order they enter the image list.
const std::pair<const char*, const char*> kListIcons[] = {
    {"SSH", "SSH0.ico"},      {"SFTP", "SFTP0.ico"}, {"SERIAL", "Serial0.ico"},
    {"LOCAL", "Local0.ico"},  {"ADB", "adb0.ico"},   {"STATUS", "status0.ico"},
};

}  // namespace

SessionHistoryPanel::SessionHistoryPanel(wxWindow* parent, MainFrame* owner)
    : wxPanel(parent, wxID_ANY), frame(owner) {
  SetBackgroundColour(wxColour(255, 255, 255));
  SetMinSize(wxSize(60, -1));

  new_session_btn = _make_button("session.ico", "新建会话", wxART_NEW);
  fwflash_btn = _make_button("FWFlash.ico", "固件烧录", wxART_NORMAL_FILE);
  status_btn = _make_button("status.ico", "状态面板", wxART_NORMAL_FILE);
  shortcuts_btn = _make_button("Shortcuts0.ico", "快捷指令", wxART_NORMAL_FILE);
  shortcuts_btn->Enable(false);

  new_session_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (frame) frame->show_new_session_menu(new_session_btn);
  });
  fwflash_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    if (frame) frame->_on_fwflash_tool(event);
  });
  status_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    if (frame) frame->_on_top_status_tool(event);
  });
  shortcuts_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (frame) frame->show_shortcuts_menu(shortcuts_btn);
  });

  auto* heading = new wxStaticText(this, wxID_ANY, T("Recent"));
  wxFont heading_font = heading->GetFont();
  heading_font.SetWeight(wxFONTWEIGHT_BOLD);
  heading->SetFont(heading_font);
  heading->SetForegroundColour(wxColour(52, 120, 246));

  auto* title = new wxStaticText(this, wxID_ANY, T("近期会话"));
  wxFont title_font = title->GetFont();
  title_font.SetWeight(wxFONTWEIGHT_BOLD);
  title_font.SetPointSize(title_font.GetPointSize() + 3);
  title->SetFont(title_font);
  title->SetForegroundColour(wxColour(32, 41, 56));

  auto* hint = new wxStaticText(this, wxID_ANY, T("双击打开"));
  hint->SetForegroundColour(wxColour(98, 108, 125));

  history_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER);
  history_list->InsertColumn(0, "Session");
  image_list = new wxImageList(kListImage, kListImage, true);
  for (const auto& [key, file] : kListIcons) {
    wxBitmap bitmap = _load_bitmap(file, kListImage);
    if (!bitmap.IsOk()) continue;
    int index = image_list->Add(bitmap);
    if (index >= 0) icon_map[key] = index;
  }
  history_list->AssignImageList(image_list, wxIMAGE_LIST_SMALL);

  history_empty = new wxStaticText(this, wxID_ANY, T("No session history yet."));
  history_empty->SetForegroundColour(wxColour(120, 128, 140));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new_session_btn, 0);
  buttons->AddSpacer(4);
  buttons->Add(fwflash_btn, 0);
  buttons->AddSpacer(4);
  buttons->Add(status_btn, 0);
  buttons->AddSpacer(4);
  buttons->Add(shortcuts_btn, 0);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(12);
  column->Add(buttons, 0, wxLEFT | wxRIGHT, 20);
  column->AddSpacer(16);
  column->Add(heading, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
  column->AddSpacer(10);
  column->Add(title, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
  column->AddSpacer(8);
  column->Add(hint, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
  column->Add(history_list, 1, wxEXPAND | wxALL, 20);
  column->Add(history_empty, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);
  SetSizer(column);

  history_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &SessionHistoryPanel::_on_item_activated, this);
  history_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &SessionHistoryPanel::_on_item_right_click, this);
  history_list->Bind(wxEVT_CONTEXT_MENU, &SessionHistoryPanel::_on_list_context_menu, this);
  Bind(wxEVT_SIZE, &SessionHistoryPanel::_on_size, this);

  history_list->Hide();
  history_empty->Show();
}

wxBitmap SessionHistoryPanel::_load_bitmap(const std::string& file_name, int size) const {
  std::filesystem::path dir = frame ? frame->program_dir() : std::filesystem::path();
  return load_program_bitmap(dir, file_name, wxSize(size, size));
}

wxBitmapButton* SessionHistoryPanel::_make_button(const char* image_file, const char* tooltip,
                                                  const wxArtID& fallback_art) {
  wxBitmap bitmap = _load_bitmap(image_file, kButtonImage);
  if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(fallback_art, wxART_BUTTON, wxSize(kButtonImage, kButtonImage));
  if (!bitmap.IsOk()) {
    // Without images and without a desktop theme the button still needs something to show.
    wxImage blank(kButtonImage, kButtonImage);
    blank.InitAlpha();
    std::fill_n(blank.GetAlpha(), kButtonImage * kButtonImage, 0);
    bitmap = wxBitmap(blank);
  }
  auto* button = new wxBitmapButton(this, wxID_ANY, bitmap, wxDefaultPosition,
                                    wxSize(kButtonSize, kButtonSize), wxBORDER_NONE);
  button->SetCanFocus(false);
  button->SetToolTip(T(tooltip));
  button->SetBackgroundColour(GetBackgroundColour());
  button->SetCursor(wxCursor(wxCURSOR_HAND));
  button->SetMinSize(wxSize(kButtonSize, kButtonSize));
  button->SetSize(wxSize(kButtonSize, kButtonSize));
  return button;
}

// ---------------------------------------------------------------------------------------------
// Rows

std::string SessionHistoryPanel::_history_label(const SessionConfig& config) const {
  std::string title = trim(config.title);
  if (title.empty()) title = MainFrame::_base_title_for_config(config);
  if (session_kind(config) != SessionKind::Serial) return title;
  std::string display = frame ? frame->_serial_display_for_history(config.host, title)
                              : (title.empty() ? config.host : title);
  const std::string prefix = "[" + std::string(session_kind_name(SessionKind::Serial)) + "]";
  if (display.rfind(prefix, 0) == 0) return display;
  return prefix + display;
}

std::string SessionHistoryPanel::_history_icon_key(const SessionConfig& config) {
  std::string kind = upper(config.session_type);
  if (session_kind(config) == SessionKind::Local) {
    bool adb_command = lower(config.startup_command).find("adb.exe shell") != std::string::npos;
    bool adb_title = lower(trim(config.title)).rfind("adb", 0) == 0;
    if (adb_command || adb_title) return "ADB";
  }
  return kind;
}

void SessionHistoryPanel::set_history(const std::vector<SessionConfig>& items) {
  history_items = items;
  history_list->DeleteAllItems();
  for (size_t i = 0; i < history_items.size(); ++i) {
    const SessionConfig& config = history_items[i];
    auto icon = icon_map.find(_history_icon_key(config));
    int image = icon == icon_map.end() ? -1 : icon->second;
    long row = history_list->InsertItem(static_cast<long>(i), wxs(_history_label(config)), image);
    history_list->SetItemData(row, static_cast<long>(i));
  }
  bool any = !history_items.empty();
  history_list->Show(any);
  history_empty->Show(!any);
  Layout();
  _sync_column_width();
}

void SessionHistoryPanel::_sync_column_width() {
  if (!history_list || history_list->GetColumnCount() < 1) return;
  int width = std::max(kMinColumnWidth, history_list->GetClientSize().x - 4);
  if (history_list->GetColumnWidth(0) != width) history_list->SetColumnWidth(0, width);
}

void SessionHistoryPanel::_on_size(wxSizeEvent& event) {
  event.Skip();
  // The list gets its new size from the layout; the column follows it.
  Layout();
  _sync_column_width();
}

void SessionHistoryPanel::set_shortcuts_enabled(bool enabled) {
  if (!shortcuts_btn) return;
  shortcuts_btn->Enable(enabled);
  wxBitmap bitmap = _load_bitmap(enabled ? "Shortcuts.ico" : "Shortcuts0.ico", kButtonImage);
  if (bitmap.IsOk()) shortcuts_btn->SetBitmapLabel(bitmap);
}

// ---------------------------------------------------------------------------------------------
// Opening a row and the row menu

void SessionHistoryPanel::_on_item_activated(wxListEvent&) {
  long row = history_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row == -1 || !frame) return;
  // Opening may rebuild this list and ask questions in dialogs; let the list finish its own
  // handling of the click first.
  CallAfter([this, row] { frame->open_history_session(static_cast<int>(row)); });
}

void SessionHistoryPanel::_on_item_right_click(wxListEvent& event) {
  if (event.GetIndex() < 0) return;
  _open_menu_for_row(static_cast<int>(event.GetIndex()));
}

void SessionHistoryPanel::_on_list_context_menu(wxContextMenuEvent& event) {
  wxPoint screen = event.GetPosition();
  if (screen != wxDefaultPosition) {
    int flags = 0;
    long hit = history_list->HitTest(history_list->ScreenToClient(screen), flags);
    if (hit != wxNOT_FOUND && (flags & wxLIST_HITTEST_ONITEM)) return;
  }
  long row = history_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row == -1) return;
  _open_menu_for_row(static_cast<int>(row));
}

void SessionHistoryPanel::_open_menu_for_row(int row) {
  _menu_index = row;
  _show_menu();
}

wxMenu* SessionHistoryPanel::_build_history_menu() {
  auto* menu = new wxMenu;
  menu->Append(ID_HISTORY_RENAME, T("Rename"));
  menu->Append(ID_HISTORY_EDIT_RECONNECT, T("Edit And Connect"));
  menu->AppendSeparator();
  menu->Append(ID_HISTORY_DELETE, T("Delete Record"));
  menu->Append(ID_HISTORY_CLEAR, T("Clear Records"));
  return menu;
}

void SessionHistoryPanel::_show_menu() {
  if (_menu_index == wxNOT_FOUND || _menu_index >= history_list->GetItemCount()) return;
  history_list->SetItemState(_menu_index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  // The chosen item's command goes from this panel up to the main window, which binds the ids.
  std::unique_ptr<wxMenu> menu(_build_history_menu());
  if (popup_menu) {
    popup_menu(*menu);
  } else {
    PopupMenu(menu.get());
  }
}

}  // namespace korvanex
