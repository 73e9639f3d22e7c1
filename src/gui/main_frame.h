// MainFrame: the one top-level window. It owns the history column, the notebook of pages and the
// two small "SFTP"/"Status" buttons laid over the notebook's top right corner. The notebook always
// holds either the welcome page alone or one or more session pages, never both and never nothing;
// only _add_session and _remove_tab change the set of session pages.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/splitter.h>

#include "gui/session_page.h"
#include "transport/session_config.h"

class wxMenu;

namespace korvanex {

class MiniButton;
class SessionHistoryPanel;

// How the main window is set up; the program passes the real program directory, tests a temporary
// one and switch off what would touch the whole process (log redirection).
struct MainFrameOptions {
  std::filesystem::path program_dir;
  bool redirect_logs = true;
};

// Builds the page for a configuration; the notebook is the parent.
using PageFactory = std::function<wxWindow*(wxNotebook* parent, class MainFrame* frame,
                                            const SessionConfig& config)>;

class MainFrame : public wxFrame {
 public:
  explicit MainFrame(const MainFrameOptions& options);
  ~MainFrame() override;

  // Pages
  SessionPage* _active_tab() const;
  SessionPage* _tab_at(int index) const;
  int _welcome_tab_index() const;
  void _add_welcome_page(bool select = true);
  void _remove_welcome_page();
  static std::string _base_title_for_config(const SessionConfig& config);
  std::string _make_unique_title(const std::string& base) const;
  SessionPage* _add_session(const SessionConfig* config = nullptr, bool select = true);
  void _remove_tab(int index);
  static bool _tab_supports_manual_reconnect(const SessionPage* page);
  void refresh_toolbar_state();
  void _focus_active_terminal();

  // Menus and pop-ups
  void show_new_session_menu(wxWindow* anchor = nullptr);

  // ---- Session history (main_frame_history.cpp) ----
  std::vector<SessionConfig> _load_session_history();
  void _save_session_history();
  void _record_session_history(const SessionConfig& config);
  void open_history_session(int index);
  void _rename_history_session(int index);
  void _edit_history_session(int index);
  void _delete_history_session(int index);
  void _clear_history_sessions();
  void _refresh_welcome_history();

  // ---- New sessions and their dialogs (main_frame_sessions.cpp) ----
  void _open_new_ssh_dialog();
  void _open_new_sftp_dialog();
  void _open_new_status_dialog();
  void _open_new_serial_dialog();
  void _open_new_local_dialog();
  void _open_new_adb_shell();
  SessionConfig _default_config_for_kind(const std::string& kind) const;
  std::string _serial_display_for_history(const std::string& port_name, const std::string& fallback = "") const;
  // Shows the kind's dialog filled with `config`; true and the edited record on OK.
  bool _edit_session_config(SessionConfig& config);

  // ---- Menu-bar commands (main_frame_commands.cpp) ----
  void _on_fwflash_tool(wxCommandEvent& event);
  void _on_top_status_tool(wxCommandEvent& event);
  void languageTabFunc(const std::string& language);
  void _open_url(const std::string& url, const wxString& caption);
  void show_shortcuts_menu(wxWindow* anchor = nullptr);

  // Accessors for the pieces other windows and tests work with.
  wxNotebook* notebook = nullptr;
  SessionHistoryPanel* history_panel = nullptr;
  wxSplitterWindow* main_splitter = nullptr;
  wxPanel* session_area_panel = nullptr;
  wxPanel* session_actions_panel = nullptr;
  MiniButton* top_sftp_btn = nullptr;
  MiniButton* top_status_btn = nullptr;
  bool top_session_buttons_visible = false;
  int _menu_tab_index = -1;
  wxMenu* device_menu = nullptr;
  std::vector<SessionConfig> session_history;
  std::filesystem::path session_history_path;

  const std::filesystem::path& program_dir() const { return _program_dir; }
  void set_page_factory(PageFactory factory) { _page_factory = std::move(factory); }

  // The notebook context menu's commands on _menu_tab_index (public so tests can drive them
  // without a real pop-up).
  void _on_tab_connect(wxCommandEvent& event);
  void _on_tab_disconnect(wxCommandEvent& event);
  void _on_tab_copy(wxCommandEvent& event);
  void _on_tab_rename(wxCommandEvent& event);
  void _on_tab_close(wxCommandEvent& event);
  void _on_tab_close_others(wxCommandEvent& event);
  void _on_tab_close_all(wxCommandEvent& event);
  // Builds the notebook's context menu for the page at `index` (as a right click on its tab would).
  wxMenu* _build_tab_menu(int index);

  // Rename goes through a text-entry dialog; tests replace the question.
  std::function<bool(const wxString& current, wxString& answer)> ask_new_page_name;

 private:
  void _build_menu_bar();
  void _bind_menu_handlers();
  // Each command file binds its own handlers.
  void _bind_history_handlers();
  void _bind_session_handlers();
  void _bind_command_handlers();
  void _position_top_buttons();
  void _on_session_area_size(wxSizeEvent& event);
  void _on_page_changed(wxBookCtrlEvent& event);
  void _on_notebook_right_up(wxMouseEvent& event);
  void _on_close(wxCloseEvent& event);
  void _on_top_sftp(wxCommandEvent& event);
  void _on_top_status(wxCommandEvent& event);
  void _on_menu_open(wxMenuEvent& event);
  wxString _page_name(int index) const;

  std::filesystem::path _program_dir;
  PageFactory _page_factory;
  bool _closing = false;
};

}  // namespace korvanex
