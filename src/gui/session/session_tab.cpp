// SessionTab: layout, timers, canvas wiring, geometry, side panels, status words and boxes.
#include "gui/session/session_tab.h"
#include "gui/common/splitter_paint.h"
#include "text/strings.h"

#include <algorithm>
#include <utility>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/wupdlock.h>

#include "app/config_ini.h"
#include "app/session_log.h"
#include "transport/known_hosts.h"
#include "gui/common/i18n.h"
#include "gui/common/page_host.h"
#include "gui/common/reconnect_bar.h"
#include "gui/status/status_info_panel.h"
#include "remote/status_probe.h"
#include "gui/sftp/sftp_panel.h"
#include "gui/terminal/terminal_canvas.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// Pumps that run in a row at most when the pump comes back for more output (see the pump
// timer's handler).
constexpr int kPumpsPerLoopTurn = 3;

// An ADB shell is a local shell whose start-up command runs "adb shell" (see the ADB launch).
bool is_adb_shell(const SessionConfig& config) {
  std::string command = trim(config.startup_command);
  return session_kind(config) == SessionKind::Local && command.size() >= 9 &&
         command.compare(command.size() - 9, 9, "adb shell") == 0;
}

// The words of the two boxes a page shows, in its own kind's terms. The SSH texts are the
// program's long-standing ones and stay as they are.
wxString connect_failed_caption(const SessionConfig& config) {
  SessionKind kind = session_kind(config);
  if (kind == SessionKind::Serial) return T("Serial connect failed");
  if (kind != SessionKind::Local) return "SSH connect failed";
  return is_adb_shell(config) ? T("ADB shell failed to start") : T("Local shell failed to start");
}

wxString session_ended_text(const SessionConfig& config) {
  SessionKind kind = session_kind(config);
  if (kind == SessionKind::Serial) return T("Serial port closed.");
  if (kind != SessionKind::Local) return "SSH session closed.";
  return is_adb_shell(config) ? T("ADB shell ended.") : T("Local shell ended.");
}

// The status line's words for a state of the session, by kind.
wxString status_words(SessionStatus status, SessionKind kind) {
  const bool serial = kind == SessionKind::Serial, local = kind == SessionKind::Local;
  switch (status) {
    case SessionStatus::NotConnected:
      return T("Not connected");
    case SessionStatus::Connecting:
      return serial ? T("Opening serial...") : local ? T("Starting local shell...") : T("Connecting...");
    case SessionStatus::Connected:
      return serial ? T("Serial opened") : local ? T("Local shell started") : T("Connected");
    case SessionStatus::ConnectFailed:
      return T("Connect failed");
    case SessionStatus::Waiting:
      return serial ? T("Waiting for the port...") : T("Reconnecting...");
    case SessionStatus::Closed:
      break;
  }
  return serial ? T("Serial closed") : local ? T("Local shell stopped") : T("Not connected");
}

// Lines of scrollback for a new page: [terminal] scrollback of config.ini as it is now, so an
// edited file applies to the next page opened.
int scrollback_setting(const wxWindow* parent) {
  const PageHost* host = parent ? host_of(parent) : nullptr;
  if (!host) return kDefaultScrollbackLines;
  const std::optional<IniConfig> conf = IniConfig::load(host->data_dir() / "config.ini");
  return conf ? terminal_scrollback_lines(*conf) : kDefaultScrollbackLines;
}

}  // namespace

SessionTab::SessionTab(wxWindow* parent, const SessionConfig* cfg)
    : wxPanel(parent, wxID_ANY),
      config(cfg ? *cfg : SessionConfig{}),
      term(120, 32, scrollback_setting(parent)),
      _session(
          term, config,
          [anchor = _anchor.ref()](std::function<void()> work, std::function<void()> orphan) {
            return anchor.post([work = std::move(work)](SessionTab&) { work(); }, std::move(orphan));
          },
          [this](const SessionConfig& c, Cols cols, Rows rows) { return make_program_transport(*this, c, cols, rows); }) {
  timer.SetOwner(this);
  resize_timer.SetOwner(this);
  _layout_timer.SetOwner(this);
  _pump_timer.SetOwner(this);

  outer_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxSP_LIVE_UPDATE | wxSP_3D);
  outer_splitter->SetMinimumPaneSize(180);
  splitter = new wxSplitterWindow(outer_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxSP_LIVE_UPDATE | wxSP_3D);
  splitter->SetMinimumPaneSize(120);
  paint_sash_only_when_exposed(outer_splitter);
  paint_sash_only_when_exposed(splitter);
  terminal_pane = new TerminalPane(splitter, &term);
  canvas = terminal_pane->canvas;
  canvas->on_key_bytes = [this](std::string_view bytes) { _send_key(bytes); };
  canvas->on_text = [this](std::u32string_view text, bool esc_prefix) {
    _note_key();
    _session.send_text(text, esc_prefix);
  };
  canvas->on_paste = [this](std::u32string_view text) {
    _note_key();
    _session.send_paste(text);
  };
  canvas->on_geometry_changed = [this] { _request_sync_geometry(); };
  splitter->Initialize(terminal_pane);

  // The file browser and the board-status panel live in the two splitters; until they are
  // built they are hidden placeholder panes that say what will be shown there.
  // The file browser opens its own SFTP connection to the page's host with the page's
  // configuration and questions (see gui/sftp/sftp_panel.h).
  sftp_panel = new SFTPPanel(
      splitter, *this,
      [this]() -> std::function<std::unique_ptr<SftpConnection>()> {
        if (!ssh()) return {};
        SshOptions options = ssh_options_for_page<SessionTab>(*this, _anchor.ref());
        return [cfg = config, options] { return SftpConnection::open(cfg, options); };
      },
      "SSH session is not connected.");
  sftp_panel->Hide();
  // The status panel runs its probe on the page's connection while it is shown.
  status_info_panel = new StatusInfoPanel(outer_splitter, *this, [this] { return ssh(); });
  status_info_panel->Hide();
  outer_splitter->Initialize(splitter);

  auto* status_line = new wxPanel(this, wxID_ANY);
  auto* line_sizer = new wxBoxSizer(wxHORIZONTAL);
  _status = status_words(SessionStatus::NotConnected, kind());
  status_text = new wxStaticText(status_line, wxID_ANY, _status);
  line_sizer->Add(status_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  status_line->SetSizer(line_sizer);

  // The bar of an SSH page that reconnects: what happened, when the next try starts, and the
  // two ways out of waiting.
  reconnect_bar = new ReconnectBar(this, [this] { reconnect_now(); }, [this] { stop_reconnecting(); });
  reconnect_text = reconnect_bar->text;
  reconnect_now_button = reconnect_bar->now_button;
  reconnect_stop_button = reconnect_bar->stop_button;

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(reconnect_bar, 0, wxEXPAND);
  sizer->Add(outer_splitter, 1, wxEXPAND);
  sizer->Add(status_line, 0, wxEXPAND);
  SetSizer(sizer);

  _session.events.status = [this](SessionStatus status) { _on_status(status); };
  _session.events.connected = [this] { _on_connected(); };
  _session.events.connect_failed = [this](const std::string& message, ConnectFailure failure) {
    _on_connect_failed(message, failure);
  };
  _session.events.output = [this] { _on_output(); };
  _session.events.pump_later = [this] {
    if (!_pump_timer.IsRunning()) _pump_timer.StartOnce(1);
  };
  _session.events.ended = [this] { _on_ended(); };
  _session.events.waiting = [this] { _on_waiting(); };
  _session.events.retry_in = [this](std::chrono::milliseconds pause) { _on_retry_in(pause); };
  _session.events.reattached = [this](const ReattachReport& report) { _on_reattached(report); };
  _session.events.gave_up = [this](const std::string& message, ConnectFailure failure) {
    _on_gave_up(message, failure);
  };
  _session.translate = [](const std::string& key) { return u8s(T(key)); };
  {
    // [ssh] reconnect = on/off in config.ini (on when absent).
    ReattachOptions options = _session.reattach_options();
    options.ssh = ssh_reconnect_enabled(parent);
    _session.set_reattach(options);
  }
  _id_connect = wxWindow::NewControlId();
  _id_disconnect = wxWindow::NewControlId();
  _id_log = wxWindow::NewControlId();
  _id_break = wxWindow::NewControlId();
  _id_times = wxWindow::NewControlId();
  // Serial pages keep each line's arrival time from the start, so that the timestamp column can
  // show the lines that came before it was turned on.
  if (kind() == SessionKind::Serial) _session.set_line_times(true);
  canvas->add_page_items = [this](wxMenu& menu) { _add_menu_items(menu); };
  canvas->on_page_item = [this](int id) { _on_menu_item(id); };

  Bind(wxEVT_TIMER, &SessionTab::_on_timer, this, timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_resize_timer, this, resize_timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_layout_timer, this, _layout_timer.GetId());
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Output still waiting after a turn. Pumps run in a row while the turn has used less than one
    // budget: text arriving in bursts makes short pumps, and running them back to back keeps a
    // flood near full speed (each return through the timer costs about a millisecond). A pump
    // that spent its whole budget (output that feeds slowly, such as random bytes) hands the loop
    // back at once, so input and painting get a turn after every budget; three budgets in a row
    // held the window for 25-35 ms of its own work.
    const auto turn_end = std::chrono::steady_clock::now() + TerminalSession::kPumpBudget;
    for (int i = 0; i < kPumpsPerLoopTurn; ++i) {
      _session.pump();
      if (!_pump_timer.IsRunning() || i + 1 == kPumpsPerLoopTurn || std::chrono::steady_clock::now() >= turn_end)
        break;
      _pump_timer.Stop();
    }
  }, _pump_timer.GetId());
  Bind(wxEVT_SIZE, &SessionTab::_on_size, this);
}

SessionTab::~SessionTab() {
  _anchor.detach();
  for (int id : {_id_connect, _id_disconnect, _id_log, _id_break}) wxWindow::UnreserveControlId(id);
  timer.Stop();
  resize_timer.Stop();
  _layout_timer.Stop();
  _pump_timer.Stop();
  // The session closes its transport when it goes, after the anchor has been detached.
  _session.events = {};
}

// ---------------------------------------------------------------------------------------------
// Page contract

SessionKind SessionTab::kind() const { return session_kind(config); }

wxString SessionTab::get_display_name() const {
  std::string name = trim(config.title);
  if (name.empty()) name = trim(config.host);
  if (name.empty()) name = "Session";
  return wxs(name);
}

void SessionTab::set_display_name(const wxString& title) {
  std::string name = trim(u8s(title));
  if (name.empty()) name = config.host;
  if (name.empty()) name = "Session";
  config.title = name;
}

void SessionTab::set_status(const wxString& text) {
  _status = text;
  status_text->SetLabel(text);
  Layout();
}

void SessionTab::apply_config(const SessionConfig& cfg) {
  config = cfg;
  _session.set_config(config);
}

bool SessionTab::is_connected() const { return _session.is_connected(); }
SFTPPanel* SessionTab::sftp() const { return dynamic_cast<SFTPPanel*>(sftp_panel); }
bool SessionTab::supports_sftp() const { return kind_offers(kind()).side_panels; }
StatusInfoPanel* SessionTab::status_panel() const { return dynamic_cast<StatusInfoPanel*>(status_info_panel); }
RemoteStatus SessionTab::fetch_remote_status() {
  std::shared_ptr<SSHSession> s = ssh();
  if (!s || kind() != SessionKind::Ssh) throw std::runtime_error("Status panel is only available for connected SSH sessions.");
  return korvanex::fetch_remote_status(*s);
}
bool SessionTab::supports_status_panel() const { return kind_offers(kind()).side_panels; }
wxWindow* SessionTab::terminal_canvas() { return canvas; }

void SessionTab::_refresh_frame() {
  if (PageHost* host = host_of(this)) host->page_state_changed();
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

std::pair<int, int> SessionTab::_calc_cols_rows() const {
  wxSize client = canvas->GetClientSize();
  int cw = std::max(1, canvas->_cell_w), ch = std::max(1, canvas->_cell_h);
  int cols = std::max(20, client.x / cw);
  int usable = std::max(0, client.y - static_cast<int>(canvas->bottom_pad_px));
  int rows = std::max(5, usable / ch);
  return {cols, rows};
}

void SessionTab::connect() {
  auto [cols, rows] = _calc_cols_rows();
  if (!_session.begin_connect(config, Cols{cols}, Rows{rows})) return;
  // A page connected as soon as it is added has not been laid out yet: its canvas is a few
  // cells large until the toolkit sizes it. The far end is told the size when its terminal is
  // made, and a login banner printed at the wrong width stays wrapped at that width, so the
  // worker waits until the canvas has had the same real size for one tick (or 1 s at most).
  if (_laid_out()) {
    _start_connect_worker();
    return;
  }
  _layout_wait_since = std::chrono::steady_clock::now();
  _layout_seen = wxSize();
  _layout_timer.Start(kLayoutPollMs);
}

bool SessionTab::_laid_out() const {
  wxSize client = canvas->GetClientSize();
  return IsShownOnScreen() && client.x >= 10 * std::max(1, canvas->_cell_w) &&
         client.y >= 2 * std::max(1, canvas->_cell_h);
}

void SessionTab::_on_layout_timer(wxTimerEvent&) {
  if (_closed || !_session.waiting_to_start()) {
    _layout_timer.Stop();
    return;
  }
  wxSize now = canvas->GetClientSize();
  bool steady = _laid_out() && now == _layout_seen;
  _layout_seen = now;
  if (steady || std::chrono::steady_clock::now() - _layout_wait_since >= kLayoutWaitLimit) {
    _layout_timer.Stop();
    _start_connect_worker();
  }
}

void SessionTab::_start_connect_worker() {
  if (!_session.waiting_to_start()) return;
  auto [cols, rows] = _calc_cols_rows();
  _session.start_connect(Cols{cols}, Rows{rows});
  canvas->notify_updated();
}

void SessionTab::_on_status(SessionStatus status) {
  if (status == SessionStatus::Closed) {
    timer.Stop();
    resize_timer.Stop();
    _show_reconnect_bar(false);
    if (auto* panel = sftp()) panel->page_disconnected();
  }
  _status_until_key = false;
  if (status == SessionStatus::Waiting && kind() == SessionKind::Serial)
    set_status(wxString::Format(T("Waiting for %s..."), wxs(_session.waiting_for())));
  else
    set_status(status_words(status, kind()));
}

// ---------------------------------------------------------------------------------------------
// Following the board through resets and reboots

void SessionTab::_on_waiting() {
  _refresh_frame();
  if (kind() == SessionKind::Ssh) {
    if (auto* panel = sftp()) panel->page_disconnected();
    if (auto* panel = status_panel()) panel->stop_auto_refresh();
    _show_reconnect_bar(true);
  }
}

void SessionTab::_on_retry_in(std::chrono::milliseconds pause) { reconnect_bar->retry_in(pause); }

void SessionTab::_show_reconnect_bar(bool show) { reconnect_bar->show_bar(show); }

void SessionTab::stop_reconnecting() {
  _session.disconnect();
  _refresh_frame();
}

void SessionTab::_on_reattached(const ReattachReport& report) {
  _show_reconnect_bar(false);
  // The marker's words, without its dashes, stay in the status line until the next key.
  const std::string words = marker_words(report.marker_line);
  set_status(wxs(words));
  _status_until_key = true;
  _refresh_frame();
  if (kind() == SessionKind::Ssh) {
    if (auto* panel = sftp(); panel && splitter->IsSplit()) panel->refresh();
    if (auto* panel = status_panel(); panel && _status_visible) panel->start_auto_refresh();
  }
  // The new shell starts at the size the page had; bring it to the size shown now.
  _request_sync_geometry();
}

bool SessionTab::_offer_to_forget_host_key(const std::string& message, ConnectFailure failure) {
  PageHost* host = host_of(this);
  if (kind() != SessionKind::Ssh || failure != ConnectFailure::host_key_changed || !host) return false;
  const std::filesystem::path file = host->data_dir() / "known_hosts";
  const std::string lines = known_hosts_lines_naming(file, config.host, config.port);
  if (lines.empty()) return false;
  // The new key as the transport saw it ("It is now TYPE SHA256:..."), the old from the file.
  std::string now;
  if (auto at = message.find("It is now "); at != std::string::npos) {
    now = message.substr(at + 10);
    now = now.substr(0, now.find(". "));
  }
  const std::string old = known_hosts_fingerprints_naming(file, config.host, config.port);
  wxString text = T("The board's host key changed. If this board was re-flashed or its SSH keys were regenerated, "
                    "this is expected; otherwise someone may be intercepting the connection.");
  text += "\n\n" + T("Old key:") + "\n" + wxs(old) + "\n\n" + T("New key:") + "\n" + wxs(now);
  wxMessageDialog offer(this, text, T("Host key changed"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  offer.SetYesNoLabels(T("Forget the old key and connect"), T("Cancel"));
  if (host->show_dialog(offer) != wxID_YES) return true;
  wxMessageDialog confirm(this,
                          wxString::Format(T("Remove the old key of %s from %s (line %s)?"),
                                           wxs(known_hosts_host_field(config.host, config.port)), wxs(file.string()),
                                           wxs(lines)),
                          T("Host key changed"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  confirm.SetYesNoLabels(T("Forget the old key and connect"), T("Cancel"));
  if (host->show_dialog(confirm) != wxID_YES) return true;
  std::string removed, error;
  if (!known_hosts_forget(file, config.host, config.port, &removed, &error)) {
    page_message_box(*this, wxs(error), T("Host key changed"), wxOK | wxICON_ERROR);
    return true;
  }
  debug_print("Host key forgotten host=" + config.host + " port=" + std::to_string(config.port) + " lines=" + removed);
  connect();  // the new key is put to the user as for a first contact
  return true;
}

void SessionTab::_on_gave_up(const std::string& message, ConnectFailure failure) {
  _show_reconnect_bar(false);
  _refresh_frame();
  if (_offer_to_forget_host_key(message, failure)) return;
  std::string text = _explain_connect_failure(message, failure);
  if (!is_refusal(failure)) text = u8s(T("The board did not come back within ten minutes.")) + "\n\n" + text;
  page_message_box(*this, wxs(text), connect_failed_caption(config), wxOK | wxICON_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Log to file and the terminal's context menu

void SessionTab::set_logging(bool on, bool timestamps) {
  PageHost* host = host_of(this);
  const std::string error = _session.set_logging(on, timestamps, host ? host->data_dir() : std::filesystem::path("."));
  if (!error.empty()) page_message_box(*this, wxs(error), T("Log to file"), wxOK | wxICON_ERROR);
}

void SessionTab::_add_menu_items(wxMenu& menu) {
  menu.AppendSeparator();
  menu.Append(_id_connect, T("Connect"))->Enable(!_session.has_transport() && !_session.waiting() && !_session.connecting());
  menu.Append(_id_disconnect, T("Disconnect"))->Enable(_session.has_transport() || _session.waiting());
  if (kind() == SessionKind::Serial) {
    menu.Append(_id_break, T("Send Break"))->Enable(_session.is_connected());
    menu.AppendCheckItem(_id_log, T("Log to file"))->Check(_session.logging());
    menu.AppendCheckItem(_id_times, T("Show timestamps"))->Check(timestamps_shown());
  }
}

void SessionTab::_on_menu_item(int id) {
  if (id == _id_connect) {
    connect();
  } else if (id == _id_disconnect) {
    disconnect();
    _refresh_frame();
  } else if (id == _id_break) {
    (void)send_break();
  } else if (id == _id_log) {
    set_logging(!logging());
  } else if (id == _id_times) {
    show_timestamps(!timestamps_shown());
  }
}

bool SessionTab::timestamps_shown() const { return canvas->gutter_shown(); }

void SessionTab::show_timestamps(bool on) {
  if (!on || !_session.line_times()) {
    canvas->set_gutter({});
    return;
  }
  canvas->set_gutter([this](long long line) -> std::optional<std::string> {
    if (auto when = _session.line_time(line)) return clock_time_text(*when);
    return std::nullopt;
  });
}

void SessionTab::_on_connected() {
  // A password (or key passphrase) the login asked for is the page's from now on (reconnect,
  // copy), and goes to the keyring when the user chose so.
  if (_asked_secret) {
    config.password = *_asked_secret;
    _asked_secret.reset();
    if (std::exchange(_remember_asked, false))
      if (PageHost* host = host_of(this)) host->remember_session_password(config);
  }
  timer.Start(33);
  _refresh_frame();
  if (auto* panel = sftp(); panel && splitter->IsSplit()) panel->refresh();
  canvas->SetFocus();
  // The canvas may have changed size while the connection was being made (a page added and
  // connected at once is laid out only afterwards): bring the far end to the size shown now.
  _request_sync_geometry();
}

void SessionTab::_on_connect_failed(const std::string& message, ConnectFailure failure) {
  _refresh_frame();
  _asked_secret.reset();
  // A login the user chose not to give a password for needs no box to say it failed.
  if (std::exchange(_secret_declined, false)) return;
  if (_offer_to_forget_host_key(message, failure)) return;
  page_message_box(*this, wxs(_explain_connect_failure(message, failure)), connect_failed_caption(config), wxOK | wxICON_ERROR);
}

void SessionTab::disconnect() {
  _session.disconnect();
  _show_reconnect_bar(false);
}

void SessionTab::close_page() {
  _closed = true;
  _layout_timer.Stop();
  _session.close();
  _anchor.detach();
}

// ---------------------------------------------------------------------------------------------
// Output and the end of the session

void SessionTab::_on_output() {
  canvas->notify_updated();
  _apply_title_tooltip();
}

void SessionTab::_apply_title_tooltip() {
  if (term.title_serial() == _title_serial) return;
  _title_serial = term.title_serial();
  if (PageHost* host = host_of(this)) host->set_page_tooltip(*this, wxs(term.title()));
}

wxString SessionTab::tab_tooltip() const {
  PageHost* host = host_of(this);
  return host ? host->page_tooltip(*this) : wxString();
}

void SessionTab::_on_timer(wxTimerEvent&) { _session.tick(); }

void SessionTab::_on_ended() {
  _refresh_frame();
  page_message_box(*this, session_ended_text(config), T("Disconnected"), wxOK | wxICON_INFORMATION);
}

// ---------------------------------------------------------------------------------------------
// Keys and geometry

void SessionTab::_note_key() {
  if (_status_until_key) {
    _status_until_key = false;
    set_status(status_words(_session.status(), kind()));
  }
}

void SessionTab::_send_key(std::string_view data) {
  _note_key();
  _session.send_key(data);
}

void SessionTab::_on_size(wxSizeEvent& event) {
  event.Skip();
  _request_sync_geometry();
}

void SessionTab::_request_sync_geometry() {
  if (!_session.has_transport()) return;
  resize_timer.Stop();
  resize_timer.StartOnce(120);
}

void SessionTab::_on_resize_timer(wxTimerEvent&) { _sync_geometry(); }

void SessionTab::_sync_geometry() {
  if (!_session.has_transport() || _sync_busy) return;
  _sync_busy = true;
  try {
    auto [cols, rows] = _calc_cols_rows();
    if (_session.resize(Cols{cols}, Rows{rows})) canvas->notify_updated();
  } catch (...) {
  }
  _sync_busy = false;
}

// ---------------------------------------------------------------------------------------------
// Side panels

void SessionTab::toggle_sftp() {
  if (!kind_offers(kind()).side_panels) return;
  bool visible = splitter->IsSplit();
  debug_print("Toggle SFTP panel host=" + config.host + " visible=" + (visible ? "True" : "False"));
  if (visible) {
    splitter->Unsplit(sftp_panel);
  } else {
    sftp_panel->Show();
    splitter->SplitHorizontally(terminal_pane, sftp_panel, std::max(180, GetClientSize().y - 260));
    if (auto* panel = sftp()) panel->refresh();
  }
  Layout();
}

void SessionTab::toggle_status_panel() {
  if (!kind_offers(kind()).side_panels) return;
  debug_print("Toggle status panel host=" + config.host + " visible=" + (_status_visible ? "True" : "False"));
  wxWindowUpdateLocker freeze(this);
  if (_status_visible) {
    if (auto* panel = status_panel()) panel->stop_auto_refresh();
    outer_splitter->Unsplit(status_info_panel);
    status_info_panel->Hide();
    _status_visible = false;
  } else {
    status_info_panel->Show();
    if (auto* panel = status_panel()) panel->start_auto_refresh();
    int width = GetClientSize().x;
    if (outer_splitter->IsSplit()) outer_splitter->Unsplit();
    outer_splitter->SplitVertically(splitter, status_info_panel, std::max(240, width - 360));
    _status_visible = true;
  }
  Layout();
}

}  // namespace korvanex
