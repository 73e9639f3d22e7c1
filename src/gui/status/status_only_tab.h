// StatusOnlyTab: the notebook page of kind "STATUS", an SSH connection without a terminal whose
// whole body is the status panel (the panel's close button hidden), with a status line below.
//
// Connect runs the transport's blocking connect() on a worker ("status-connect") and posts the
// result through the page's anchor, so a page closed meanwhile closes the late transport
// instead. The page counts as connected while the transport's shell channel is open, which a
// 1 s liveness timer checks; a dead transport disconnects the page quietly ("Disconnected").
// The panel shows the first record right after the connection stands (it starts its probe at
// once) and refreshes by itself; the page never waits for the board.
//
// Following the board: when the liveness check finds a connection that stood dead (link lost,
// board rebooted, server killed), the page reconnects by the program's SSH rules
// (app/ssh_reconnect.h) with the reconnect bar above the panel, as the SFTP-only page does (see
// gui/sftp/sftp_only_tab.h): the panel stops and empties meanwhile, and back, it starts its
// refresh again and the status line says how the board came back. With [ssh] reconnect = off, a
// first connect, a disconnect or a closed page, nothing is followed.
//
// Texts ("Not connected", "Connecting status session...", "Connected", "Connect failed",
// "Disconnected", "Status connect failed") go through the catalog; trace lines are English.
#pragma once

#include <chrono>
#include <memory>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/ssh_reconnect.h"
#include "gui/common/gui_call.h"
#include "gui/session/session_page.h"
#include "remote/status_probe.h"
#include "transport/session_config.h"

namespace korvanex {

class SSHSession;
class StatusInfoPanel;
class ReconnectBar;

class StatusOnlyTab : public wxPanel, public SessionPage {
 public:
  explicit StatusOnlyTab(wxWindow* parent, const SessionConfig* config = nullptr);
  ~StatusOnlyTab() override;

  // Page contract.
  wxString get_display_name() const override;
  void set_display_name(const wxString& name) override;
  SessionConfig export_config() const override { return config; }
  void apply_config(const SessionConfig& c) { config = c; }
  bool is_connected() const override;
  bool supports_sftp() const override { return false; }
  bool supports_status_panel() const override { return true; }
  void connect() override;
  void disconnect() override;
  void close_page() override;
  void toggle_status_panel() override {}

  // One probe on the page's connection, for callers that want a record now (blocks for the
  // probe: a worker's call). Throws "Status session is not connected." without a transport.
  RemoteStatus fetch_remote_status();

  void set_status(const wxString& text);
  const wxString& status_line() const { return _status; }
  bool connecting() const { return _connecting; }
  // Reconnecting after the connection was lost (Disconnect or the bar's Stop ends it).
  bool waiting() const { return _retries != nullptr; }
  // The bar's two buttons.
  void reconnect_now();
  void stop_reconnecting();
  std::shared_ptr<SSHSession> ssh() const { return session; }

  SessionConfig config;
  std::shared_ptr<SSHSession> session;
  wxTimer timer;
  StatusInfoPanel* status_info_panel = nullptr;
  wxStaticText* status_text = nullptr;
  ReconnectBar* reconnect_bar = nullptr;

 private:
  void _on_connect_ok(std::shared_ptr<SSHSession> s, const std::string& boot_id);
  void _on_connect_failed(const std::string& message);
  void _on_timer(wxTimerEvent& event);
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
  GuiAnchor<StatusOnlyTab> _anchor{this};
};

}  // namespace korvanex
