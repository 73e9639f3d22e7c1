// SFTPOnlyTab: the page of kind "SFTP". Its body is the SFTP browser (without its close button)
// and a status line; it holds an SSH connection without a terminal, whose unread shell tells
// whether the connection lives (checked every 1000 ms while connected).
//
// Connect runs the transport's connect() on a worker "sftp-connect" and comes back through the
// page's GuiAnchor (a page closed meanwhile closes the late transport instead). The browser
// opens its own SFTP connection to the same host with the page's configuration and questions
// (gui/sftp/sftp_panel.h); the page's connection has stored the host key by then, so nothing is
// asked twice. Texts of the status line, captions and trace lines are the page's own, shown as
// they stand.
//
// Following the board: when the liveness check finds a connection that stood dead (link lost,
// board rebooted, server killed), the page does not end but reconnects by the program's SSH rules
// (app/ssh_reconnect.h), with the reconnect bar above the browser: the same back-off, a stop at a
// refused or changed host key or a refused login, and [Stop]. The first connect is never retried,
// a page the user disconnected or closed is not followed, and with [ssh] reconnect = off the page
// ends as it always did ("Disconnected"). Back, the browser lists its folders again (they are
// kept across the reconnect) and the status line says how the board came back until the next
// connect or disconnect.
#pragma once

#include <chrono>
#include <memory>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/ssh_reconnect.h"
#include "gui/common/gui_call.h"
#include "gui/session/session_page.h"
#include "transport/ssh_session.h"

namespace korvanex {

class SFTPPanel;
class ReconnectBar;

class SFTPOnlyTab : public wxPanel, public SessionPage {
 public:
  // A default record of kind "SFTP" when none is given.
  explicit SFTPOnlyTab(wxWindow* parent, const SessionConfig* config = nullptr);
  ~SFTPOnlyTab() override;

  wxString get_display_name() const override;
  void set_display_name(const wxString& name) override;
  SessionConfig export_config() const override { return config; }
  void apply_config(const SessionConfig& c) { config = c; }
  bool is_connected() const override { return session != nullptr && !_connecting; }
  bool supports_sftp() const override { return true; }
  bool supports_status_panel() const override { return false; }
  void connect() override;
  void disconnect() override;
  void close_page() override;
  // The panel's close button is hidden; nothing to toggle.
  void toggle_sftp() override {}
  // The transport's SFTP client; throws "SFTP session is not connected." without a transport.
  std::shared_ptr<SftpClient> get_sftp();

  const wxString& status_line() const { return _status; }
  // Reconnecting after the connection was lost (Disconnect or the bar's Stop ends it).
  bool waiting() const { return _retries != nullptr; }
  // The bar's two buttons.
  void reconnect_now();
  void stop_reconnecting();

  SessionConfig config;
  std::shared_ptr<SSHSession> session;
  wxTimer timer;
  SFTPPanel* sftp_panel = nullptr;
  wxStaticText* status_text = nullptr;
  ReconnectBar* reconnect_bar = nullptr;

  void _on_connect_ok(std::shared_ptr<SSHSession> s, const std::string& boot_id = {});
  void _on_connect_failed(const std::string& message);

 private:
  void _set_status(const wxString& text);
  void _on_timer(wxTimerEvent&);
  void _refresh_frame();
  void _lose_connection();
  void _on_back(std::shared_ptr<SessionTransport> transport, const std::string& boot_id);
  void _on_gave_up(const std::string& message, ConnectFailure failure);

  bool _connecting = false;
  std::unique_ptr<SshRetries> _retries;  // while reconnecting
  std::string _boot_id;                  // of the board at the last connect ("" unknown)
  std::chrono::steady_clock::time_point _lost_at;
  bool _closed = false;
  wxString _status;
  GuiAnchor<SFTPOnlyTab> _anchor{this};
};

}  // namespace korvanex
