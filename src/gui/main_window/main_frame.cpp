// MainFrame construction, page bookkeeping, the notebook context menu and close handling.
#include "gui/main_window/main_frame.h"
#include "gui/common/splitter_paint.h"
#include "gui/update/update_controller.h"
#include "text/strings.h"

#include <algorithm>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include "app/log_manager.h"
#include "app/version.h"
#include "gui/common/command_ids.h"
#include "gui/common/i18n.h"
#include "gui/main_window/page_factory.h"
#include "gui/main_window/session_history_panel.h"
#include "gui/session/session_tab.h"
#include "gui/common/standard_button.h"
#include "gui/main_window/welcome_tab.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

constexpr const char* kLabelPadding = "     ";

}  // namespace

MainFrame::MainFrame(const MainFrameOptions& options)
    : wxFrame(nullptr, wxID_ANY, wxs("Korvanex_V" + std::string(versionGlobal)), wxDefaultPosition,
              wxSize(1520, 820)),
      _program_dir(options.program_dir),
      _data_dir(options.data_dir.empty() ? options.program_dir : options.data_dir),
      _page_factory(default_page_factory()) {
  // No window of ours handles update-UI events; left at its default, wx sends one to every
  // window of the tree on each idle turn, which while output streams is a good part of the GUI
  // thread's time.
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  session_history_path = _data_dir / "session_history.json";
  session_history = _load_session_history();
  if (options.redirect_logs) {
    std::string error;
    _err_log = redirect_err(_data_dir, &error);
    if (!_err_log) fprintf(stderr, "cannot open the error log: %s\n", error.c_str());
    _std_log = redirect_std(_data_dir, &error);
    if (!_std_log) fprintf(stderr, "cannot open the output log: %s\n", error.c_str());
  }
  for (const std::string& line : options.first_trace_lines)
    if (!line.empty()) debug_print(line);
  std::filesystem::path ini = _data_dir / "config.ini";
  if (!std::filesystem::exists(ini)) {
    if (!initConfigFile(ini, conf, true)) fprintf(stderr, "cannot create %s\n", ini.string().c_str());
  }
  std::string ini_error;
  if (auto parsed = IniConfig::load(ini, &ini_error))
    conf = std::move(*parsed);
  else
    fprintf(stderr, "cannot read %s: %s\n", ini.string().c_str(), ini_error.c_str());

  auto* root = new wxPanel(this, wxID_ANY);
  main_splitter = new wxSplitterWindow(root, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_LIVE_UPDATE | wxSP_3D);
  main_splitter->SetMinimumPaneSize(60);
  paint_sash_only_when_exposed(main_splitter);
  history_panel = new SessionHistoryPanel(main_splitter, this);
  session_area_panel = new wxPanel(main_splitter, wxID_ANY);

  session_actions_panel = new wxPanel(session_area_panel, wxID_ANY);
  session_actions_panel->SetMinSize(wxSize(-1, 25));
  session_actions_panel->SetMaxSize(wxSize(-1, 25));
  notebook = new wxNotebook(session_area_panel, wxID_ANY);
  auto* area_sizer = new wxBoxSizer(wxVERTICAL);
  area_sizer->Add(session_actions_panel, 0, wxEXPAND);
  area_sizer->Add(notebook, 1, wxEXPAND);
  session_area_panel->SetSizer(area_sizer);

  // The two buttons sit outside the sizer, laid over the line between the strip and the tab row.
  top_sftp_btn = new MiniButton(session_area_panel, "SFTP", ID_TOP_SFTP_PANEL);
  top_status_btn = new MiniButton(session_area_panel, T("Status"), ID_TOP_STATUS_PANEL);
  top_sftp_btn->Hide();
  top_status_btn->Hide();
  top_sftp_btn->Bind(wxEVT_BUTTON, &MainFrame::_on_top_sftp, this);
  top_status_btn->Bind(wxEVT_BUTTON, &MainFrame::_on_top_status, this);

  session_area_panel->Bind(wxEVT_SIZE, &MainFrame::_on_session_area_size, this);
  notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::_on_page_changed, this);
  notebook->Bind(wxEVT_RIGHT_UP, &MainFrame::_on_notebook_right_up, this);
  Bind(wxEVT_CLOSE_WINDOW, &MainFrame::_on_close, this);

  _build_menu_bar();
  _bind_menu_handlers();
  wxString icon_path = wxString((_program_dir / "images" / "Korvanex.ico").string());
  if (wxFileExists(icon_path)) {
    wxIcon icon;
    wxLogNull quiet;
    if (icon.LoadFile(icon_path, wxBITMAP_TYPE_ANY) && icon.IsOk()) SetIcon(icon);
  }

  main_splitter->SplitVertically(history_panel, session_area_panel, 200);
  auto* root_sizer = new wxBoxSizer(wxVERTICAL);
  root_sizer->Add(main_splitter, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  root->SetSizer(root_sizer);

  _add_welcome_page(true);
  history_panel->set_history(session_history);
  refresh_toolbar_state();
  _restore_window_geometry();
#ifdef __WXGTK__
  // wxGTK normally holds the first Show() back until the window manager has reported the size of
  // its decorations, and to realize the window meanwhile gives it a 2x1 placeholder allocation;
  // GTK then lays the menu bar out in that one pixel of height (a Gtk-CRITICAL about negative
  // space at every start under a window manager). Shown at once, the window is laid out at its
  // real size; wx corrects for the decorations when their size arrives.
  m_deferShow = false;
#endif
  // The update checks start once the event loop runs, that is after the window is shown.
  CallAfter([this] { _start_update_checks(); });
}

MainFrame::~MainFrame() = default;

// ---------------------------------------------------------------------------------------------
// Pages

SessionPage* MainFrame::_tab_at(int index) const {
  if (index < 0 || index >= static_cast<int>(notebook->GetPageCount())) return nullptr;
  return dynamic_cast<SessionPage*>(notebook->GetPage(static_cast<size_t>(index)));
}

SessionPage* MainFrame::_active_tab() const { return _tab_at(notebook->GetSelection()); }

int MainFrame::_welcome_tab_index() const {
  for (size_t i = 0; i < notebook->GetPageCount(); ++i)
    if (dynamic_cast<WelcomeTab*>(notebook->GetPage(i))) return static_cast<int>(i);
  return wxNOT_FOUND;
}

void MainFrame::_add_welcome_page(bool select) {
  if (_welcome_tab_index() != wxNOT_FOUND) return;
  notebook->AddPage(new WelcomeTab(notebook, this), T("Welcome"), select);
}

void MainFrame::_remove_welcome_page() {
  int index = _welcome_tab_index();
  if (index == wxNOT_FOUND) return;
  // A session is often opened from inside one of the start page's own handlers (a card, the
  // menu of its "open" button); destroying the page there would pull the window out from under
  // the event being handled. The page leaves the notebook now and is destroyed once the events
  // have returned (or with the frame, which drops the pending call).
  wxWindow* page = notebook->GetPage(static_cast<size_t>(index));
  notebook->RemovePage(static_cast<size_t>(index));
  page->Hide();
  CallAfter([page] { page->Destroy(); });
}

std::string MainFrame::_base_title_for_config(const SessionConfig& config) {
  std::string_view name = session_kind_name(session_kind(config));
  if (name.empty()) return "Session";
  return trim("[" + std::string(name) + "] " + config.host);
}

wxString MainFrame::_page_name(int index) const {
  if (SessionPage* page = _tab_at(index)) return page->get_display_name();
  return notebook->GetPageText(static_cast<size_t>(index));
}

std::string MainFrame::_make_unique_title(const std::string& base) const {
  std::vector<std::string> used;
  for (size_t i = 0; i < notebook->GetPageCount(); ++i) used.push_back(u8s(_page_name(static_cast<int>(i))));
  auto taken = [&](const std::string& name) { return std::find(used.begin(), used.end(), name) != used.end(); };
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + "(" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

SessionPage* MainFrame::_add_session(const SessionConfig* config, bool select) {
  _remove_welcome_page();
  SessionConfig cfg = config ? *config : SessionConfig{};
  if (cfg.title.empty()) cfg.title = _make_unique_title(_base_title_for_config(cfg));
  wxWindow* window = _page_factory(notebook, this, cfg);
  auto* page = dynamic_cast<SessionPage*>(window);
  notebook->AddPage(window, page->get_display_name() + kLabelPadding, select);
  _add_tab_close_button(window);
  return page;
}

void MainFrame::_remove_tab(int index) {
  SessionPage* page = _tab_at(index);
  if (!page) return;
  page->close_page();
  notebook->DeletePage(static_cast<size_t>(index));
  if (notebook->GetPageCount() == 0) _add_welcome_page(true);
  refresh_toolbar_state();
}

bool MainFrame::_tab_supports_manual_reconnect(const SessionPage* page) {
  if (!page) return false;
  try {
    return kind_offers(session_kind(page->export_config())).manual_reconnect;
  } catch (...) {
    return false;
  }
}

void MainFrame::refresh_toolbar_state() {
  SessionPage* page = _active_tab();
  bool shortcuts = device_shortcuts_offered(page);
  bool ssh_terminal = page && page->is_terminal_page() && kind_offers(session_kind(page->export_config())).side_panels;
  if (history_panel) history_panel->set_shortcuts_enabled(shortcuts);
  _update_serial_commands();
  if (!top_sftp_btn || !top_status_btn) return;
  top_sftp_btn->Show(ssh_terminal);
  top_status_btn->Show(ssh_terminal);
  top_sftp_btn->Enable(ssh_terminal && page->supports_sftp());
  top_status_btn->Enable(ssh_terminal && page->supports_status_panel());
  top_session_buttons_visible = ssh_terminal;
  _position_top_buttons();
  session_area_panel->Refresh(false);
}

void MainFrame::_position_top_buttons() {
  if (!top_sftp_btn || !top_status_btn) return;
  wxSize sftp = top_sftp_btn->GetBestSize();
  wxSize status = top_status_btn->GetBestSize();
  const int gap = 6, right_margin = 14;
  int h = std::max(sftp.y, status.y);
  int top = std::max(0, session_actions_panel->GetSize().y - h / 2);
  if (wxWindow* current = notebook->GetCurrentPage()) {
    int content_top = notebook->GetPosition().y + current->GetPosition().y;
    top = std::min(top, std::max(0, content_top - h));
  }
  int left = std::max(0, session_area_panel->GetClientSize().x - (sftp.x + gap + status.x) - right_margin);
  top_sftp_btn->SetSize(left, top, sftp.x, sftp.y);
  top_status_btn->SetSize(left + sftp.x + gap, top, status.x, status.y);
  notebook->Lower();
  top_sftp_btn->Raise();
  top_status_btn->Raise();
  // The notebook repaints after this handler; raise once more when it has.
  CallAfter([this] {
    if (top_sftp_btn) top_sftp_btn->Raise();
    if (top_status_btn) top_status_btn->Raise();
  });
}

void MainFrame::_focus_active_terminal() {
  SessionPage* page = _active_tab();
  if (!page || !page->terminal_canvas()) return;
  for (int i = 0; i < 2; ++i) {
    CallAfter([this] {
      if (SessionPage* p = _active_tab())
        if (wxWindow* canvas = p->terminal_canvas()) canvas->SetFocus();
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Events

void MainFrame::_on_session_area_size(wxSizeEvent& event) {
  event.Skip();
  CallAfter([this] { _position_top_buttons(); });
}

void MainFrame::_on_page_changed(wxBookCtrlEvent& event) {
  event.Skip();
  if (_closing) return;
  refresh_toolbar_state();
  _focus_active_terminal();
}

void MainFrame::_on_top_sftp(wxCommandEvent&) {
  if (SessionPage* page = _active_tab()) page->toggle_sftp();
}

void MainFrame::_on_top_status(wxCommandEvent&) {
  if (SessionPage* page = _active_tab()) page->toggle_status_panel();
}

wxMenu* MainFrame::_build_tab_menu(int index) {
  SessionPage* page = _tab_at(index);
  bool reconnect = _tab_supports_manual_reconnect(page);
  bool connected = page && page->is_connected();
  // A page waiting for its port or reconnecting to its board is stopped with Disconnect.
  auto* terminal = dynamic_cast<SessionTab*>(page);
  if (terminal && terminal->waiting()) connected = true;
  auto* menu = new wxMenu;
  menu->Append(ID_TAB_CONNECT, T("连接"))->Enable(reconnect && !connected);
  menu->Append(ID_TAB_DISCONNECT, T("断开连接"))->Enable(reconnect && connected);
  menu->AppendSeparator();
  menu->Append(ID_TAB_COPY, T("复制页面"));
  menu->Append(ID_TAB_RENAME, T("重命名页面"));
  menu->AppendSeparator();
  menu->Append(ID_TAB_CLOSE, T("关闭页面"));
  menu->Append(ID_TAB_CLOSE_OTHERS, T("关闭其他页面"));
  menu->Append(ID_TAB_CLOSE_ALL, T("关闭所有页面"));
  return menu;
}

void MainFrame::_on_notebook_right_up(wxMouseEvent& event) {
  long flags = 0;
  int index = notebook->HitTest(event.GetPosition(), &flags);
  if (index == wxNOT_FOUND || !_tab_at(index)) return;
  _menu_tab_index = index;
  notebook->SetSelection(static_cast<size_t>(index));
  refresh_toolbar_state();
  std::unique_ptr<wxMenu> menu(_build_tab_menu(index));
  notebook->PopupMenu(menu.get(), event.GetPosition());
}

void MainFrame::_on_tab_connect(wxCommandEvent&) {
  SessionPage* page = _tab_at(_menu_tab_index);
  if (page && _tab_supports_manual_reconnect(page) && !page->is_connected()) page->connect();
  refresh_toolbar_state();
}

void MainFrame::_on_tab_disconnect(wxCommandEvent&) {
  SessionPage* page = _tab_at(_menu_tab_index);
  auto* terminal = dynamic_cast<SessionTab*>(page);
  if (page && _tab_supports_manual_reconnect(page) && (page->is_connected() || (terminal && terminal->waiting())))
    page->disconnect();
  refresh_toolbar_state();
}

void MainFrame::_on_tab_copy(wxCommandEvent&) {
  SessionPage* page = _tab_at(_menu_tab_index);
  if (!page) return;
  SessionConfig config = page->export_config();
  config.title = _make_unique_title(_base_title_for_config(config));
  SessionPage* copy = _add_session(&config, true);
  refresh_toolbar_state();
  copy->connect();
  refresh_toolbar_state();
}

void MainFrame::_on_tab_rename(wxCommandEvent&) {
  SessionPage* page = _tab_at(_menu_tab_index);
  if (!page) return;
  wxString answer;
  bool ok;
  if (ask_new_page_name) {
    ok = ask_new_page_name(page->get_display_name(), answer);
  } else {
    wxTextEntryDialog dialog(this, T("Rename this session page"), T("Rename Page"), page->get_display_name());
    ok = dialog.ShowModal() == wxID_OK;
    answer = dialog.GetValue();
  }
  if (!ok) return;
  page->set_display_name(answer);
  notebook->SetPageText(static_cast<size_t>(_menu_tab_index), page->get_display_name());
}

void MainFrame::_on_tab_close(wxCommandEvent&) { _remove_tab(_menu_tab_index); }

void MainFrame::_on_tab_close_others(wxCommandEvent&) {
  if (!_tab_at(_menu_tab_index)) return;
  std::vector<int> others;
  for (int i = 0; i < static_cast<int>(notebook->GetPageCount()); ++i)
    if (i != _menu_tab_index) others.push_back(i);
  if (!_confirm_closing(others, T("关闭其他页面"))) return;
  for (int i = static_cast<int>(notebook->GetPageCount()) - 1; i >= 0; --i)
    if (i != _menu_tab_index) _remove_tab(i);
  if (notebook->GetPageCount() > 0) notebook->SetSelection(0);
  refresh_toolbar_state();
}

void MainFrame::_on_tab_close_all(wxCommandEvent&) {
  std::vector<int> all;
  for (int i = 0; i < static_cast<int>(notebook->GetPageCount()); ++i) all.push_back(i);
  if (!_confirm_closing(all, T("关闭所有页面"))) return;
  for (int i = static_cast<int>(notebook->GetPageCount()) - 1; i >= 0; --i) _remove_tab(i);
  refresh_toolbar_state();
}

void MainFrame::_on_close(wxCloseEvent& event) {
  if (_closing) return;
  std::vector<int> all;
  for (int i = 0; i < static_cast<int>(notebook->GetPageCount()); ++i) all.push_back(i);
  if (event.CanVeto() && !_confirm_closing(all, T("Quit Korvanex"))) {
    event.Veto();
    return;
  }
  _closing = true;
  // Open update questions are answered for the user and the update threads end before the pages go.
  if (updater) updater->shutdown();
  _save_window_geometry();
  for (size_t i = 0; i < notebook->GetPageCount(); ++i)
    if (SessionPage* page = _tab_at(static_cast<int>(i))) page->close_page();
  Destroy();
  debug_print("kill timer");
}

// ---------------------------------------------------------------------------------------------
// Menu bar

void MainFrame::_build_menu_bar() {
  auto* bar = new wxMenuBar;

  auto* file = new wxMenu;
  auto* new_session = new wxMenu;
  new_session->Append(ID_NEW_SSH, "SSH");
  new_session->Append(ID_NEW_SFTP, "SFTP");
  new_session->Append(ID_NEW_SERIAL, "Serial");
  new_session->Append(ID_NEW_LOCAL, "Local");
  new_session->Append(ID_NEW_ADB, "ADB");
  file->AppendSubMenu(new_session, T("新建会话"));
  file->AppendSeparator();
  file->Append(ID_MENU_FILE_EXIT, T("退出"));
  bar->Append(file, T("文件"));

  auto* view = new wxMenu;
  auto* language = new wxMenu;
  language->AppendRadioItem(ID_MENU_LANG_ZH_CN, T("简体中文 (zh_CN)"));
  language->AppendRadioItem(ID_MENU_LANG_EN, "English (en)");
  view->AppendSubMenu(language, T("语言"));
  view->AppendSeparator();
  view->Append(ID_MENU_VIEW_LOGS, T("日志"));
  view->AppendSeparator();
  view->Append(ID_TOP_STATUS, T("状态面板"));
  bar->Append(view, T("查看"));

  auto* firmware = new wxMenu;
  firmware->Append(ID_FWFLASH, T("固件烧录"));
  firmware->AppendSeparator();
  bar->Append(firmware, T("固件"));

  device_menu = new wxMenu;
  device_menu->Append(ID_SHORTCUTS_REBOOT, T("设备重启"));
  device_menu->Append(ID_SHORTCUTS_POWEROFF, T("设备关机"));
  device_menu->AppendSeparator();
  device_menu->Append(ID_SHORTCUTS_AUTOSTART, T("创建开机自启动服务"));
  device_menu->Append(ID_SHORTCUTS_REMOVE_AUTOSTART, T("移除开机自启动服务"));
  device_menu->AppendSeparator();
  // The terminal lets these three keys through to the menu (terminal_canvas.cpp) instead of
  // sending their control bytes.
  device_menu->Append(ID_DEVICE_CONNECT, T("Connect") + "\tCtrl+Shift+O");
  device_menu->Append(ID_DEVICE_DISCONNECT, T("Disconnect") + "\tCtrl+Shift+D");
  device_menu->Append(ID_DEVICE_SEND_BREAK, T("Send Break") + "\tCtrl+Shift+B");
  bar->Append(device_menu, T("设备"));

  auto* tutorials = new wxMenu;
  tutorials->Append(ID_MENU_TUTORIAL_DOWNLOAD, T("下载中心"));
  tutorials->Append(ID_MENU_TUTORIAL_DOCS, T("文档中心"));
  tutorials->Append(ID_MENU_TUTORIAL_GITHUB, "github");
  tutorials->Append(ID_MENU_TUTORIAL_FORUM, T("论坛"));
  tutorials->Append(ID_MENU_TUTORIAL_ACCESSORIES, T("配件"));
  bar->Append(tutorials, T("教程"));

  auto* help = new wxMenu;
  help->Append(ID_MENU_CHECK_VERSION, T("检查更新"));
  help->AppendSeparator();
  help->Append(ID_MENU_CHANGELOG, T("版本信息"));
  help->AppendSeparator();
  help->Append(ID_MENU_ZENDRITH, T("关于 Zendrith"));
  help->Append(ID_MENU_LUNABROOK, T("关于 Lunabrook"));
  help->AppendSeparator();
  help->Append(ID_MENU_VERSION, T("版本"));
  bar->Append(help, T("帮助"));

  SetMenuBar(bar);
}

void MainFrame::_bind_menu_handlers() {
  Bind(wxEVT_MENU, &MainFrame::_on_tab_connect, this, ID_TAB_CONNECT);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_disconnect, this, ID_TAB_DISCONNECT);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_copy, this, ID_TAB_COPY);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_rename, this, ID_TAB_RENAME);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_close, this, ID_TAB_CLOSE);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_close_others, this, ID_TAB_CLOSE_OTHERS);
  Bind(wxEVT_MENU, &MainFrame::_on_tab_close_all, this, ID_TAB_CLOSE_ALL);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ID_MENU_FILE_EXIT);
  Bind(wxEVT_MENU_OPEN, &MainFrame::_on_menu_open, this);
  Bind(wxEVT_MENU, &MainFrame::_on_device_serial_command, this, ID_DEVICE_CONNECT, ID_DEVICE_SEND_BREAK);
  _bind_history_handlers();
  _bind_session_handlers();
  _bind_command_handlers();
  _bind_tab_handlers();
}

void MainFrame::_on_menu_open(wxMenuEvent& event) {
  event.Skip();
  if (event.GetMenu() != device_menu) return;
  bool enabled = device_shortcuts_offered(_active_tab());
  device_menu->Enable(ID_SHORTCUTS_REBOOT, enabled);
  device_menu->Enable(ID_SHORTCUTS_POWEROFF, enabled);
  device_menu->Enable(ID_SHORTCUTS_AUTOSTART, enabled);
  device_menu->Enable(ID_SHORTCUTS_REMOVE_AUTOSTART, enabled);
  _update_serial_commands();
}

MainFrame::SerialCommands MainFrame::_serial_commands() {
  auto* page = dynamic_cast<SessionTab*>(_active_tab());
  if (!page || page->kind() != SessionKind::Serial) return {};
  const bool connected = page->is_connected();
  const bool waiting = page->waiting();
  return {.connect = waiting || (!connected && !page->connecting()),
          .disconnect = connected || waiting,
          .send_break = connected};
}

// The menu's items carry the shortcuts, and a disabled item takes no key: kept in step with the
// active page whenever its state changes, not only when the menu opens.
void MainFrame::_update_serial_commands() {
  if (!device_menu) return;
  const SerialCommands offered = _serial_commands();
  device_menu->Enable(ID_DEVICE_CONNECT, offered.connect);
  device_menu->Enable(ID_DEVICE_DISCONNECT, offered.disconnect);
  device_menu->Enable(ID_DEVICE_SEND_BREAK, offered.send_break);
}

void MainFrame::_on_device_serial_command(wxCommandEvent& event) {
  // A shortcut may arrive after the page changed since the items were last updated.
  const SerialCommands offered = _serial_commands();
  auto* page = dynamic_cast<SessionTab*>(_active_tab());
  if (!page) return;
  switch (event.GetId()) {
    case ID_DEVICE_CONNECT:
      if (!offered.connect) break;
      // A page waiting for its port looks for it at once; a disconnected one opens it again.
      if (page->waiting())
        page->reconnect_now();
      else
        page->connect();
      break;
    case ID_DEVICE_DISCONNECT:
      if (offered.disconnect) page->disconnect();
      break;
    case ID_DEVICE_SEND_BREAK:
      if (offered.send_break) (void)page->send_break();
      break;
    default: break;
  }
  refresh_toolbar_state();
}

void MainFrame::show_new_session_menu(wxWindow* anchor) {
  wxMenu menu;
  menu.Append(ID_NEW_SSH, "SSH");
  menu.Append(ID_NEW_SFTP, "SFTP");
  // The status-only page has no card on the start page; it is offered here, beside the other
  // page that holds an SSH connection without a terminal (the same command as View's).
  menu.Append(ID_TOP_STATUS, T("Status"));
  menu.Append(ID_NEW_SERIAL, "Serial");
  menu.Append(ID_NEW_LOCAL, "Local");
  menu.Append(ID_NEW_ADB, "ADB");
  // The chosen command runs after the pop-up (and the handler of the button that opened it) has
  // returned: it replaces the start page, which may be where the button lives.
  wxWindow* host = anchor ? anchor : this;
  int id = host->GetPopupMenuSelectionFromUser(menu, 0, anchor ? anchor->GetSize().y : 0);
  if (id == wxID_NONE) return;
  CallAfter([this, id] {
    wxCommandEvent command(wxEVT_MENU, id);
    command.SetEventObject(this);
    ProcessWindowEvent(command);
  });
}

}  // namespace korvanex
