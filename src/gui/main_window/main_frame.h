// MainFrame: the one top-level window. It owns the history column, the notebook of pages and the
// two small "SFTP"/"Status" buttons laid over the notebook's top right corner. The notebook always
// holds either the welcome page alone or one or more session pages, never both and never nothing;
// only _add_session and _remove_tab change the set of session pages.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/splitter.h>

#include "app/config_ini.h"
#include "app/session_history.h"
#include "gui/common/page_host.h"
#include "gui/session/session_page.h"
#include "transport/serial_ports.h"
#include "transport/session_config.h"

class wxDialog;
class wxMenu;

namespace korvanex {

class MiniButton;
struct AdbCheckResult;
struct DeviceJob;
class SessionHistoryPanel;
class UpdateController;

// How the main window is set up; the program passes the real program directory, tests a temporary
// one and switch off what would touch the whole process (log redirection).
struct MainFrameOptions {
  std::filesystem::path program_dir;
  // Settings, history, logs and known_hosts; the program directory unless it is read-only.
  std::filesystem::path data_dir;
  bool redirect_logs = true;
  // Written first once the logs are in place (where the files go, how the language was chosen).
  std::vector<std::string> first_trace_lines;
};

// Builds the page for a configuration; the notebook is the parent.
using PageFactory = std::function<wxWindow*(wxNotebook* parent, class MainFrame* frame,
                                            const SessionConfig& config)>;

class MainFrame : public wxFrame, public PageHost {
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
  // Keeps a password the user typed when a connect asked for it (the password dialog's
  // "remember" choice) with the session's history entry; says why when the keyring cannot.
  void _remember_session_password(const SessionConfig& config);
  // Whether the keyring can take passwords now; false and why when it cannot.
  bool _can_remember_passwords(std::string* why = nullptr);
  void _refresh_welcome_history();
  // The history service behind `session_history` (which mirrors its entries after every change).
  std::unique_ptr<SessionHistory> history_store;
  // The credential store the history uses; null means the system's (set it, then reload, in tests).
  std::shared_ptr<CredentialStore> credential_store;
  // Rename asks for the entry's new title through a text-entry dialog; tests replace the question.
  std::function<bool(const wxString& current, wxString& answer)> ask_history_name;

  // ---- New sessions and their dialogs (main_frame_sessions.cpp) ----
  void _open_new_ssh_dialog();
  void _open_new_sftp_dialog();
  void _open_new_status_dialog();
  void _open_new_serial_dialog();
  void _open_new_local_dialog();
  void _open_new_adb_shell();
  SessionConfig _default_config_for_kind(SessionKind kind) const;
  std::string _serial_display_for_history(const std::string& port_name, const std::string& fallback = "") const;
  // Shows the kind's dialog filled with `config`; true and the edited record on OK.
  bool _edit_session_config(SessionConfig& config);
  // The system's serial ports in display form, newest numbers first.
  std::vector<std::string> _serial_port_names() const;
  // Shows a dialog modally and answers its end code. Tests replace it to fill in and confirm
  // dialogs without a modal loop; empty means ShowModal().
  std::function<int(wxDialog& dialog)> run_dialog;
  // Shows a message box (wx style flags; parent may be null) and answers its end code. Tests
  // replace it to record the messages; empty means a wxMessageDialog.
  std::function<int(const wxString& message, const wxString& caption, long style, wxWindow* parent)> show_message;
  // The serial ports of the system; tests give a fixed list. Empty means list_serial_ports().
  std::function<std::vector<SerialPortInfo>()> enumerate_serial_ports;
  // How long the ADB device check may run before it is stopped and reported as timed out.
  std::chrono::milliseconds adb_check_timeout{10000};
  // True from the start of an ADB device check until its result has been handled.
  bool adb_check_running() const { return _adb_check_running; }
  int _show_dialog(wxDialog& dialog);
  int _message_box(const wxString& message, const wxString& caption, long style, wxWindow* parent);
  // The ADB device check's result, back on the GUI thread (see main_frame_sessions.cpp).
  void _on_adb_check_done(const AdbCheckResult& result);
  bool _adb_check_running = false;

  // ---- Menu-bar commands (main_frame_commands.cpp) ----
  void _on_fwflash_tool(wxCommandEvent& event);
  void _on_top_status_tool(wxCommandEvent& event);
  void languageTabFunc(const std::string& language);
  void _open_url(const std::string& url, const wxString& caption);
  // Opens the program's documents folder; a missing folder or a failed start is reported in a
  // message box over `parent`. True when the file manager was started.
  bool _open_docs_folder(wxWindow* parent);
  void show_shortcuts_menu(wxWindow* anchor = nullptr);
  // The https address of a web-link command for the run's language, and its failure caption.
  std::string _web_link_url(int command_id, wxString* caption = nullptr) const;

  // ---- Device shortcuts and the autostart service (device/main_frame_device.cpp) ----
  void _on_shortcuts_reboot(wxCommandEvent& event);
  void _on_shortcuts_poweroff(wxCommandEvent& event);
  void _on_shortcuts_autostart(wxCommandEvent& event);
  void _on_shortcuts_remove_autostart(wxCommandEvent& event);
  // Types a shortcut's command into the active SSH or serial page.
  void _send_shortcuts_command(const std::string& command);
  void _create_autostart_service();
  void _remove_autostart_service();
  void _bind_device_handlers();
  // The install, start or removal running on its worker (one at a time), or null.
  std::shared_ptr<DeviceJob> device_job;
  // Where the workers of device jobs post their progress and results.
  GuiAnchor<MainFrame> device_anchor{this};

  // ---- Online update (update/main_frame_update.cpp) ----
  // Starts the periodic update and known-issue checks once the window runs.
  void _start_update_checks();
  // Help ▸ Check for Updates: one manual check.
  void _check_for_updates();
  // The window's online update; null until _start_update_checks. Tests may set it up earlier.
  std::unique_ptr<UpdateController> updater;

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

  // What the pages ask of their window (page_host.h).
  const std::filesystem::path& program_dir() const override { return _program_dir; }
  const std::filesystem::path& data_dir() const override { return _data_dir; }
  void page_state_changed() override { refresh_toolbar_state(); }
  void set_page_tooltip(wxWindow& page, const wxString& text) override;
  wxString page_tooltip(const wxWindow& page) const override;
  int show_dialog(wxDialog& dialog) override { return _show_dialog(dialog); }
  bool can_remember_passwords(std::string* why_not) override { return _can_remember_passwords(why_not); }
  void remember_session_password(const SessionConfig& config) override { _remember_session_password(config); }
  // The seams of this window's pages (tests set them per window).
  PageHooks& page_hooks() override { return _page_hooks; }
  // config.ini as read at start-up; the language switch rewrites the file from it.
  IniConfig conf;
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

  // ---- Tabs (main_frame_tabs.cpp) ----
  // Closes `page` once the current event has returned (a tab's own click must not destroy it).
  void _close_page_later(wxWindow* page);
  // Puts a close button on the page's tab.
  void _add_tab_close_button(wxWindow* page);
  // The session tab whose close button is at `point` (notebook client coordinates), or wxNOT_FOUND.
  int _tab_close_button_at(const wxPoint& point) const;
  // Asks before closing the pages at `indices` together when any of them is connected; true
  // when they may close.
  bool _confirm_closing(const std::vector<int>& indices, const wxString& caption);

 private:
  void _build_menu_bar();
  void _bind_menu_handlers();
  // Each command file binds its own handlers.
  void _bind_history_handlers();
  void _bind_session_handlers();
  void _bind_command_handlers();
  void _bind_tab_handlers();
  void _on_char_hook(wxKeyEvent& event);
  void _on_notebook_middle_up(wxMouseEvent& event);
  void _on_notebook_left_down(wxMouseEvent& event);
  void _on_notebook_left_up(wxMouseEvent& event);
  void _position_top_buttons();
  void _on_session_area_size(wxSizeEvent& event);
  void _on_page_changed(wxBookCtrlEvent& event);
  void _on_notebook_right_up(wxMouseEvent& event);
  void _on_close(wxCloseEvent& event);
  // ---- Window geometry (main_frame_geometry.cpp) ----
  // Gives the window the size and place it had when it was last closed (config.ini [window]),
  // fitted onto the screens there are now; maximized on the first start or when nothing usable
  // is stored. Starts following the window's un-maximized size and place.
  void _restore_window_geometry();
  void _on_geometry_event(wxEvent& event);
  // Stores the window's un-maximized size and place and whether it is maximized in config.ini.
  void _save_window_geometry();
  void _on_top_sftp(wxCommandEvent& event);
  void _on_top_status(wxCommandEvent& event);
  void _on_menu_open(wxMenuEvent& event);
  // The Device menu's Connect, Disconnect and Send Break: which apply to the active page (only a
  // serial page has them), enabling them, and running one.
  struct SerialCommands {
    bool connect = false;
    bool disconnect = false;
    bool send_break = false;
  };
  SerialCommands _serial_commands();
  void _update_serial_commands();
  void _on_device_serial_command(wxCommandEvent& event);
  wxString _page_name(int index) const;

  std::filesystem::path _program_dir;
  std::filesystem::path _data_dir;
  std::unique_ptr<class LogWriter> _err_log, _std_log;
  PageFactory _page_factory;
  PageHooks _page_hooks;
  // Tab tooltips where the toolkit offers no per-tab tooltip.
  std::map<const wxWindow*, wxString> _tab_tooltips;
  bool _closing = false;
  // The window's size and place when last seen neither maximized nor iconized.
  wxRect _normal_rect;
  // The tab whose close button the left button went down on.
  int _close_button_pressed = wxNOT_FOUND;
};

}  // namespace korvanex
