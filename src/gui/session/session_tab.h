// SessionTab: the notebook page of one terminal session (SSH, serial, local shell, ADB shell).
//
// The page is the view of a TerminalSession (app/terminal_session.h), which owns the connection:
// the connect worker, the transport, the keys typed before connecting, the serial Enter rule, the
// local start-up command, the receive pump and the hang-up path. The page owns its copy of the
// configuration, the screen buffer, the canvas, the layout and the timers, shows the session's
// states in words and its failures in message boxes. Work from the session's threads reaches the
// page through its GuiAnchor, so a page closed in the meantime is never touched (a late
// transport is closed instead).
//
// Output path: the transport's reader wakes the session when its queue goes from empty to
// non-empty; the session drains and feeds within a small time budget per turn of the event loop
// and the page brings it back on the loop's next turn (a 1 ms one-shot timer) while data remains,
// so output flows at the speed of the link while keys and painting still get their turn. Nothing
// is dropped: the bounded queue holds the rest and slows the far end down. A 33 ms timer watches
// the transport's liveness (and drains as a safety net should a wake-up ever be missed).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/terminal_session.h"
#include "gui/common/gui_call.h"
#include "gui/common/page_host.h"
#include "gui/common/reconnect_bar.h"
#include "gui/session/session_page.h"
#include "remote/status_probe.h"
#include "terminal/terminal_buffer.h"
#include "transport/session_transport.h"
#include "transport/ssh_session.h"

namespace korvanex {

class TerminalCanvas;
class TerminalPane;
class StatusInfoPanel;
class SessionTab;
class SFTPPanel;

// The program's transport for a terminal page: the host's factory when a test set one, else the
// kind's own, with SSH logins asking their questions on the GUI thread.
std::shared_ptr<SessionTransport> make_program_transport(SessionTab& page, const SessionConfig& config, Cols cols,
                                                         Rows rows);

class SessionTab : public wxPanel, public SessionPage {
 public:
  explicit SessionTab(wxWindow* parent, const SessionConfig* config = nullptr);
  ~SessionTab() override;

  // Page contract.
  wxString get_display_name() const override;
  void set_display_name(const wxString& title) override;
  void set_status(const wxString& text);
  void apply_config(const SessionConfig& config);
  SessionConfig export_config() const override { return config; }
  bool is_connected() const override;
  bool supports_sftp() const override;
  bool supports_status_panel() const override;
  void connect() override;
  void disconnect() override;
  void close_page() override;
  bool is_terminal_page() const override { return true; }
  void toggle_sftp() override;
  void toggle_status_panel() override;
  wxWindow* terminal_canvas() override;

  // The canvas's size in cells, as the far end is told.
  std::pair<int, int> _calc_cols_rows() const;
  void _send_key(std::string_view data);
  // A key reached the page: a reconnect or reboot notice in the status line gives way.
  void _note_key();
  void _request_sync_geometry();
  void _sync_geometry();

  SessionKind kind() const;
  // The tooltip of the page's notebook tab: the title the host set (OSC 0/2).
  wxString tab_tooltip() const;
  bool connecting() const { return _session.connecting(); }
  // Waiting for a lost port or reconnecting to a board (Disconnect stops it).
  bool waiting() const { return _session.waiting(); }
  // Log to file (one file per connection under the data folder's logs/serial), with a stamp at
  // each line when `timestamps`. Shows a message box when the file cannot be made.
  void set_logging(bool on, bool timestamps = true);
  bool logging() const { return _session.logging(); }
  // Serial pages: the arrival time of each line in a column left of the text (the context
  // menu's "Show timestamps"). What the far end was told of the page's size does not change.
  void show_timestamps(bool on);
  bool timestamps_shown() const;
  // Serial: sends a break on the line (held by the port's reader; this returns at once).
  bool send_break() { return _session.send_break(); }
  // SSH while reconnecting: the bar's two buttons.
  void reconnect_now() { _session.retry_now(); }
  void stop_reconnecting();
  // The bar shown above the terminal while an SSH page reconnects (and its parts).
  ReconnectBar* reconnect_bar = nullptr;
  wxStaticText* reconnect_text = nullptr;
  wxButton* reconnect_now_button = nullptr;
  wxButton* reconnect_stop_button = nullptr;
  const wxString& status_line() const { return _status; }
  std::size_t pending_key_count() const { return _session.pending_key_count(); }
  // The session behind the page, and its connected SSH transport (null unless connected over SSH)
  // for the file browser, the status panel and device actions.
  TerminalSession& terminal_session() { return _session; }
  std::shared_ptr<SSHSession> ssh() const { return _session.ssh(); }
  // The board-status panel in the right pane (shown by toggle_status_panel).
  StatusInfoPanel* status_panel() const;
  // One board-status probe on the page's connection (blocks for the probe: a worker's call; the
  // panel itself keeps a long-lived probe). Throws without a connected SSH transport.
  RemoteStatus fetch_remote_status();
  // The file browser in the bottom pane (shown by toggle_sftp).
  SFTPPanel* sftp() const;

  SessionConfig config;
  // Made with the scrollback that config.ini asks for when the page is made.
  TerminalBuffer term;
  wxSplitterWindow* outer_splitter = nullptr;
  wxSplitterWindow* splitter = nullptr;
  TerminalPane* terminal_pane = nullptr;  // the canvas and its scroll bar
  TerminalCanvas* canvas = nullptr;
  wxPanel* sftp_panel = nullptr;
  wxPanel* status_info_panel = nullptr;
  wxStaticText* status_text = nullptr;
  wxTimer timer;
  wxTimer resize_timer;

  // Answers a login's question for a secret (GUI thread): asks the user and keeps the answer
  // until the connect completes, when it becomes the page's password (and is remembered, if the
  // user chose so) or, on failure, is dropped.
  std::optional<std::string> _answer_secret_question(const SecretQuestion& question);

  GuiRef<SessionTab> anchor_ref() const { return _anchor.ref(); }
  // The connect-failed text, with the known_hosts lines of an old key when the key changed.
  std::string _explain_connect_failure(const std::string& message, ConnectFailure failure) const;

 private:
  void _on_connected();
  void _on_connect_failed(const std::string& message, ConnectFailure failure);
  void _on_status(SessionStatus status);
  void _on_output();
  void _on_ended();
  void _on_waiting();
  void _on_retry_in(std::chrono::milliseconds pause);
  void _on_reattached(const ReattachReport& report);
  void _on_gave_up(const std::string& message, ConnectFailure failure);
  // A changed host key: explains it with both fingerprints and offers, after a confirmation that
  // names the known_hosts lines, to forget the old key and connect. False when not that case.
  bool _offer_to_forget_host_key(const std::string& message, ConnectFailure failure);
  void _show_reconnect_bar(bool show);
  void _add_menu_items(wxMenu& menu);
  void _on_menu_item(int id);
  void _on_timer(wxTimerEvent& event);
  void _on_resize_timer(wxTimerEvent& event);
  void _on_layout_timer(wxTimerEvent& event);
  bool _laid_out() const;
  void _start_connect_worker();
  void _on_size(wxSizeEvent& event);
  void _refresh_frame();
  void _apply_title_tooltip();

  GuiAnchor<SessionTab> _anchor{this};
  // Declared after the anchor: its work is posted through it.
  TerminalSession _session;
  bool _sync_busy = false;
  bool _status_visible = false;
  // The secret typed for the connect in progress, and what the user chose for it.
  std::optional<std::string> _asked_secret;
  bool _remember_asked = false;
  bool _secret_declined = false;
  // Waiting for the first real layout before the connect worker starts (see connect()).
  static constexpr int kLayoutPollMs = 15;
  static constexpr std::chrono::seconds kLayoutWaitLimit{1};
  wxTimer _layout_timer;
  std::chrono::steady_clock::time_point _layout_wait_since;
  wxSize _layout_seen;
  wxTimer _pump_timer;  // brings the pump back, one turn of the event loop later, while data remains
  bool _closed = false;
  // An event's words kept in the status line until the next key ("Board rebooted; back at ...").
  bool _status_until_key = false;
  int _id_connect = 0, _id_disconnect = 0, _id_log = 0, _id_break = 0, _id_times = 0;
  std::uint64_t _title_serial = 0;
  wxString _status;
};

}  // namespace korvanex
