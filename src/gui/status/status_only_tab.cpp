// See status_only_tab.h.
#include "gui/status/status_only_tab.h"

#include <pthread.h>

#include <thread>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "gui/common/board_follow.h"
#include "gui/common/i18n.h"
#include "gui/common/page_host.h"
#include "gui/common/reconnect_bar.h"
#include "gui/status/status_info_panel.h"
#include "platform/trace.h"
#include "text/strings.h"
#include "transport/ssh_session.h"

namespace korvanex {

StatusOnlyTab::StatusOnlyTab(wxWindow* parent, const SessionConfig* cfg)
    : wxPanel(parent, wxID_ANY), timer(this) {
  if (cfg) {
    config = *cfg;
  } else {
    config.session_type = "STATUS";
  }
  status_info_panel = new StatusInfoPanel(this, *this, [this] { return session; });
  status_info_panel->close_btn->Hide();

  auto* status_line = new wxPanel(this, wxID_ANY);
  auto* line_sizer = new wxBoxSizer(wxHORIZONTAL);
  _status = T("Not connected");
  status_text = new wxStaticText(status_line, wxID_ANY, _status);
  line_sizer->Add(status_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  status_line->SetSizer(line_sizer);

  reconnect_bar = new ReconnectBar(this, [this] { reconnect_now(); }, [this] { stop_reconnecting(); });

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(reconnect_bar, 0, wxEXPAND);
  sizer->Add(status_info_panel, 1, wxEXPAND);
  sizer->Add(status_line, 0, wxEXPAND);
  SetSizer(sizer);
  Bind(wxEVT_TIMER, &StatusOnlyTab::_on_timer, this, timer.GetId());
}

StatusOnlyTab::~StatusOnlyTab() { close_page(); }

wxString StatusOnlyTab::get_display_name() const {
  std::string name = trim(config.title);
  if (name.empty()) name = trim(config.host);
  if (name.empty()) name = "Status";
  return wxs(name);
}

void StatusOnlyTab::set_display_name(const wxString& title) {
  std::string name = trim(u8s(title));
  if (name.empty()) name = config.host;
  config.title = name;
}

bool StatusOnlyTab::is_connected() const { return session && session->is_alive(); }

void StatusOnlyTab::set_status(const wxString& text) {
  _status = text;
  status_text->SetLabel(text);
}

void StatusOnlyTab::_refresh_frame() {
  if (PageHost* host = host_of(this)) host->page_state_changed();
}

void StatusOnlyTab::connect() {
  if (session) {
    debug_print("Status tab connect skipped: already connected host=" + config.host);
    return;
  }
  // A second connect while the first is still under way would race it for the page. While the
  // page reconnects, the retries are its connect.
  if (_connecting || _closed || _retries) return;
  debug_print("Status tab connecting host=" + config.host + " port=" + std::to_string(config.port) +
              " user=" + config.username);
  set_status(T("Connecting status session..."));
  _connecting = true;
  auto transport = std::make_shared<SSHSession>(config, Cols{80}, Rows{24},
                                                ssh_options_for_page<StatusOnlyTab>(*this, _anchor.ref()));
  GuiRef<StatusOnlyTab> ref = _anchor.ref();
  std::thread([transport, ref] {
    pthread_setname_np(pthread_self(), "status-connect");
    try {
      transport->connect();
      // The boot id tells a reconnect after a reboot from one after a dropped link.
      const std::string boot_id = read_boot_id_over_ssh(*transport);
      ref.post([transport, boot_id](StatusOnlyTab& page) { page._on_connect_ok(transport, boot_id); },
               [transport] { transport->close(); });  // the page closed meanwhile
    } catch (const std::exception& e) {
      std::string message = e.what();
      ref.post([message](StatusOnlyTab& page) { page._on_connect_failed(message); });
    }
  }).detach();
}

void StatusOnlyTab::_on_connect_ok(std::shared_ptr<SSHSession> s, const std::string& boot_id) {
  _connecting = false;
  session = std::move(s);
  _boot_id = boot_id;
  debug_print("Status tab connected host=" + config.host);
  set_status(T("Connected"));
  status_info_panel->start_auto_refresh();
  timer.Start(1000);
  _refresh_frame();
}

void StatusOnlyTab::_on_connect_failed(const std::string& message) {
  _connecting = false;
  debug_print("Status tab connect failed host=" + config.host + " error=" + message);
  set_status(T("Connect failed"));
  _refresh_frame();
  page_message_box(*this, wxs(message), T("Status connect failed"), wxOK | wxICON_ERROR);
}

void StatusOnlyTab::_on_timer(wxTimerEvent&) {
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

void StatusOnlyTab::_lose_connection() {
  debug_print("Status tab connection lost host=" + config.host + "; reconnecting");
  timer.Stop();
  status_info_panel->stop_auto_refresh();
  std::shared_ptr<SSHSession> old = std::move(session);
  session.reset();
  try {
    old->close();
  } catch (...) {
  }
  status_info_panel->clear();
  _lost_at = std::chrono::steady_clock::now();
  set_status(T("Reconnecting..."));
  reconnect_bar->show_bar(true);
  _retries = start_board_retries(
      *this, _anchor.ref(), *reconnect_bar,
      [this](std::shared_ptr<SessionTransport> t, const std::string& boot_id) { _on_back(std::move(t), boot_id); },
      [this](const std::string& message, ConnectFailure failure) { _on_gave_up(message, failure); });
  _refresh_frame();
}

void StatusOnlyTab::_on_back(std::shared_ptr<SessionTransport> transport, const std::string& boot_id) {
  _retries.reset();
  auto s = std::dynamic_pointer_cast<SSHSession>(transport);
  if (_closed || !s) {
    transport->close();
    return;
  }
  const SshReturn back = board_came_back(_boot_id, boot_id, _lost_at);
  session = std::move(s);
  debug_print("Status tab reconnected host=" + config.host + " down_ms=" + std::to_string(back.down.count()));
  reconnect_bar->show_bar(false);
  set_status(wxs(back.words));
  status_info_panel->start_auto_refresh();
  timer.Start(1000);
  _refresh_frame();
}

void StatusOnlyTab::_on_gave_up(const std::string& message, ConnectFailure failure) {
  _retries.reset();
  reconnect_bar->show_bar(false);
  debug_print("Status tab gave up reconnecting host=" + config.host + " error=" + message);
  set_status(T("Disconnected"));
  _refresh_frame();
  const std::string text = board_gave_up_text(message, failure);
  if (!_closed) page_message_box(*this, wxs(text), T("Status connect failed"), wxOK | wxICON_ERROR);
}

void StatusOnlyTab::reconnect_now() {
  if (_retries) _retries->retry_now();
}

void StatusOnlyTab::stop_reconnecting() { disconnect(); }

void StatusOnlyTab::disconnect() {
  if (_retries) {
    debug_print("Status tab reconnect stopped host=" + config.host);
    _retries.reset();
    reconnect_bar->show_bar(false);
    set_status(T("Disconnected"));
    _refresh_frame();
    return;
  }
  if (!session) {
    debug_print("Status tab disconnect skipped: not connected host=" + config.host);
    return;
  }
  debug_print("Status tab disconnecting host=" + config.host);
  timer.Stop();
  status_info_panel->stop_auto_refresh();
  std::shared_ptr<SSHSession> s = std::move(session);
  session.reset();
  try {
    s->close();
  } catch (...) {
  }
  status_info_panel->clear();
  set_status(T("Disconnected"));
  _refresh_frame();
}

void StatusOnlyTab::close_page() {
  if (_closed) return;
  _retries.reset();
  if (session) disconnect();
  _closed = true;
  _anchor.detach();
  timer.Stop();
}

RemoteStatus StatusOnlyTab::fetch_remote_status() {
  std::shared_ptr<SSHSession> s = session;
  if (!s) throw std::runtime_error("Status session is not connected.");
  return korvanex::fetch_remote_status(*s);
}

}  // namespace korvanex
