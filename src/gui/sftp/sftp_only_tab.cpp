// See sftp_only_tab.h.
#include "gui/sftp/sftp_only_tab.h"

#include <pthread.h>

#include <thread>
#include <wx/sizer.h>

#include "gui/common/board_follow.h"
#include "gui/common/i18n.h"
#include "gui/common/page_host.h"
#include "gui/common/reconnect_bar.h"
#include "gui/sftp/sftp_panel.h"
#include "platform/trace.h"
#include "text/strings.h"

namespace korvanex {

SFTPOnlyTab::SFTPOnlyTab(wxWindow* parent, const SessionConfig* cfg) : wxPanel(parent, wxID_ANY) {
  if (cfg) {
    config = *cfg;
  } else {
    config.session_type = "SFTP";
  }
  timer.SetOwner(this);
  // The opener works in two steps. The outer lambda looks at the page and returns an empty
  // function while there is no session. Otherwise the function it returns carries its own copies
  // of config and options, so later edits to the page's config do not reach it, and it opens an
  // SftpConnection separate from the page's session.
  sftp_panel = new SFTPPanel(
      this, *this,
      [this]() -> std::function<std::unique_ptr<SftpConnection>()> {
        if (!session) return {};
        SshOptions options = ssh_options_for_page<SFTPOnlyTab>(*this, _anchor.ref());
        return [cfg = config, options] { return SftpConnection::open(cfg, options); };
      },
      "SFTP session is not connected.");
  sftp_panel->hide_close_button();

  auto* line = new wxPanel(this, wxID_ANY);
  auto* line_sizer = new wxBoxSizer(wxHORIZONTAL);
  _status = "Not connected";
  status_text = new wxStaticText(line, wxID_ANY, _status);
  line_sizer->Add(status_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  line->SetSizer(line_sizer);

  reconnect_bar = new ReconnectBar(this, [this] { reconnect_now(); }, [this] { stop_reconnecting(); });

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(reconnect_bar, 0, wxEXPAND);
  sizer->Add(sftp_panel, 1, wxEXPAND);
  sizer->Add(line, 0, wxEXPAND);
  SetSizer(sizer);
  Bind(wxEVT_TIMER, &SFTPOnlyTab::_on_timer, this, timer.GetId());
}

SFTPOnlyTab::~SFTPOnlyTab() {
  // Detached first, so work still queued by the connect worker or the retries no longer reaches a
  // page that is being taken apart.
  _anchor.detach();
  _retries.reset();
  timer.Stop();
  if (session) session->close();
}

// A title of blanks counts as none: title "  " with host "board" shows "board", and with both
// blank the name is "SFTP".
wxString SFTPOnlyTab::get_display_name() const {
  std::string name = trim(config.title);
  if (name.empty()) name = trim(config.host);
  return wxs(name.empty() ? "SFTP" : name);
}

void SFTPOnlyTab::set_display_name(const wxString& title) {
  std::string name = trim(u8s(title));
  config.title = name.empty() ? config.host : name;
}

void SFTPOnlyTab::_set_status(const wxString& text) {
  _status = text;
  status_text->SetLabel(text);
  Layout();
}

void SFTPOnlyTab::_refresh_frame() {
  if (PageHost* host = host_of(this)) host->page_state_changed();
}

// Throws instead of returning null, also while the page reconnects, since session is empty then.
std::shared_ptr<SftpClient> SFTPOnlyTab::get_sftp() {
  if (!session) throw std::runtime_error("SFTP session is not connected.");
  return session->open_sftp();
}

void SFTPOnlyTab::connect() {
  if (session) {
    debug_print("SFTP tab connect skipped: already connected host=" + config.host);
    return;
  }
  // A second connect while the worker runs would start a second connection: one at a time.
  // While the page reconnects, the retries are its connect.
  if (_connecting || _closed || _retries) return;
  debug_print("SFTP tab connecting host=" + config.host + " port=" + std::to_string(config.port) +
              " user=" + config.username);
  _set_status("Connecting SFTP...");
  // Set before the worker starts and cleared by both _on_connect_ok() and _on_connect_failed(), so
  // the guard above holds for the whole attempt.
  _connecting = true;
  auto s = std::make_shared<SSHSession>(config, Cols{80}, Rows{24},
                                        ssh_options_for_page<SFTPOnlyTab>(*this, _anchor.ref()));
  auto anchor = _anchor.ref();
  // The detached thread can outlive the page, so it holds only the shared session and an anchor
  // reference, never the page pointer.
  std::thread([s, anchor] {
    pthread_setname_np(pthread_self(), "sftp-connect");
    try {
      s->connect();
      // The boot id tells a reconnect after a reboot from one after a dropped link.
      const std::string boot_id = read_boot_id_over_ssh(*s);
      // The second callable is for a page that has gone: it closes the new session, which would
      // otherwise have no owner to do so.
      anchor.post([s, boot_id](SFTPOnlyTab& page) { page._on_connect_ok(s, boot_id); }, [s] { s->close(); });
    } catch (const std::exception& e) {
      // Copied because the exception ends with this handler, before the posted work may run.
      std::string message = e.what();
      anchor.post([message](SFTPOnlyTab& page) { page._on_connect_failed(message); });
    }
  }).detach();
}

void SFTPOnlyTab::_on_connect_ok(std::shared_ptr<SSHSession> s, const std::string& boot_id) {
  _connecting = false;
  // close_page() leaves the anchor attached, so a connect that finishes late can still arrive
  // here; its session is closed, not adopted.
  if (_closed) {
    s->close();
    return;
  }
  session = std::move(s);
  _boot_id = boot_id;
  debug_print("SFTP tab connected host=" + config.host);
  _set_status("Connected");
  sftp_panel->refresh();
  timer.Start(1000);
  _refresh_frame();
}

void SFTPOnlyTab::_on_connect_failed(const std::string& message) {
  _connecting = false;
  debug_print("SFTP tab connect failed host=" + config.host + " error=" + message);
  _set_status("Connect failed");
  _refresh_frame();
  if (!_closed) page_message_box(*this, wxs(message), "SFTP connect failed", wxOK | wxICON_ERROR);
}

// Runs once a second while connected. A dead session either starts the retries or, when the shell
// ended by itself, the page is closed or reconnecting is off, goes through the ordinary
// disconnect().
void SFTPOnlyTab::_on_timer(wxTimerEvent&) {
  if (!session) return;
  if (!session->is_alive()) {
    // A lost link is followed; a shell that ended by itself (it said so) is not.
    if (!_closed && !session->end_reason().shell_ended() && ssh_reconnect_enabled(this)) {
      _lose_connection();
      return;
    }
    disconnect();
    _refresh_frame();
  }
}

// ---------------------------------------------------------------------------------------------
// Following the board

void SFTPOnlyTab::_lose_connection() {
  debug_print("SFTP tab connection lost host=" + config.host + "; reconnecting");
  timer.Stop();
  std::shared_ptr<SSHSession> old = std::move(session);
  session.reset();
  try {
    old->close();
  } catch (...) {
  }
  _lost_at = std::chrono::steady_clock::now();
  sftp_panel->page_disconnected();
  _set_status(T("Reconnecting..."));
  reconnect_bar->show_bar(true);
  _retries = start_board_retries(
      *this, _anchor.ref(), *reconnect_bar,
      [this](std::shared_ptr<SessionTransport> t, const std::string& boot_id) { _on_back(std::move(t), boot_id); },
      [this](const std::string& message, ConnectFailure failure) { _on_gave_up(message, failure); });
  _refresh_frame();
}

void SFTPOnlyTab::_on_back(std::shared_ptr<SessionTransport> transport, const std::string& boot_id) {
  _retries.reset();
  auto s = std::dynamic_pointer_cast<SSHSession>(transport);
  if (_closed || !s) {
    transport->close();
    return;
  }
  const SshReturn back = board_came_back(_boot_id, boot_id, _lost_at);
  session = std::move(s);
  debug_print("SFTP tab reconnected host=" + config.host + " down_ms=" + std::to_string(back.down.count()));
  reconnect_bar->show_bar(false);
  _set_status(wxs(back.words));
  sftp_panel->refresh();  // the folders the panel kept, listed again
  timer.Start(1000);
  _refresh_frame();
}

void SFTPOnlyTab::_on_gave_up(const std::string& message, ConnectFailure failure) {
  _retries.reset();
  reconnect_bar->show_bar(false);
  debug_print("SFTP tab gave up reconnecting host=" + config.host + " error=" + message);
  _set_status("Disconnected");
  sftp_panel->refresh();
  _refresh_frame();
  const std::string text = board_gave_up_text(message, failure);
  if (!_closed) page_message_box(*this, wxs(text), "SFTP connect failed", wxOK | wxICON_ERROR);
}

void SFTPOnlyTab::reconnect_now() {
  if (_retries) _retries->retry_now();
}

void SFTPOnlyTab::stop_reconnecting() {
  disconnect();
}

void SFTPOnlyTab::disconnect() {
  // Retries and session are never held together: _lose_connection() empties session before making
  // the retries. So there is nothing to close here, and the panel was already told of the loss.
  if (_retries) {
    debug_print("SFTP tab reconnect stopped host=" + config.host);
    _retries.reset();
    reconnect_bar->show_bar(false);
    _set_status("Disconnected");
    sftp_panel->refresh();
    _refresh_frame();
    return;
  }
  if (!session) {
    debug_print("SFTP tab disconnect skipped: not connected host=" + config.host);
    return;
  }
  debug_print("SFTP tab disconnecting host=" + config.host);
  timer.Stop();
  // A failing close() must not stop the page from reaching its disconnected state below.
  try {
    session->close();
  } catch (...) {
  }
  session.reset();
  _set_status("Disconnected");
  sftp_panel->page_disconnected();
  sftp_panel->refresh();
  _refresh_frame();
}

void SFTPOnlyTab::close_page() {
  // Set first, so late results are closed and message boxes held back. With the retries gone,
  // disconnect() then closes a live session or finds nothing to do.
  _closed = true;
  _retries.reset();
  reconnect_bar->show_bar(false);
  disconnect();
}

}  // namespace korvanex
