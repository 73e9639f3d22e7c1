// SessionTab: layout, timers, canvas wiring, geometry, side panels, status words and boxes.
#include "gui/session_tab.h"
#include "text/strings.h"

#include <algorithm>
#include <utility>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/wupdlock.h>

#include "app/config_ini.h"
#include "gui/i18n.h"
#include "gui/page_host.h"
#include "gui/status/status_info_panel.h"
#include "gui/terminal_canvas.h"
#include "platform/trace.h"

namespace korvanex {
namespace {

// Pump budgets (TerminalSession::kPumpBudget each) run in a row when the pump comes back for
// more output.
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
    case SessionStatus::Closed:
      break;
  }
  return serial ? T("Serial closed") : local ? T("Local shell stopped") : T("Not connected");
}

// A side pane until its real panel is built: a short grey line in the middle saying what will
// be shown there, so that opening it does not look like a fault.
wxPanel* make_placeholder_pane(wxWindow* parent, const wxString& text) {
  auto* pane = new wxPanel(parent, wxID_ANY);
  auto* label = new wxStaticText(pane, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  label->SetForegroundColour(wxColour(120, 128, 140));
  label->Wrap(300);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddStretchSpacer(1);
  sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 12);
  sizer->AddStretchSpacer(1);
  pane->SetSizer(sizer);
  return pane;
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
  canvas = new TerminalCanvas(splitter, &term);
  canvas->input_encoding = config.encoding.empty() ? "utf-8" : config.encoding;
  canvas->on_key_bytes = [this](std::string_view bytes) { _send_key(bytes); };
  canvas->on_geometry_changed = [this] { _request_sync_geometry(); };
  splitter->Initialize(canvas);

  // The file browser and the board-status panel live in the two splitters; until they are
  // built they are hidden placeholder panes that say what will be shown there.
  sftp_panel = make_placeholder_pane(splitter, T("The board's files will be listed here for upload and download (SFTP)."));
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

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(outer_splitter, 1, wxEXPAND);
  sizer->Add(status_line, 0, wxEXPAND);
  SetSizer(sizer);

  _session.events.status = [this](SessionStatus status) { _on_status(status); };
  _session.events.connected = [this] { _on_connected(); };
  _session.events.connect_failed = [this](const std::string& message) { _on_connect_failed(message); };
  _session.events.output = [this] { _on_output(); };
  _session.events.pump_later = [this] {
    if (!_pump_timer.IsRunning()) _pump_timer.StartOnce(1);
  };
  _session.events.ended = [this] { _on_ended(); };

  Bind(wxEVT_TIMER, &SessionTab::_on_timer, this, timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_resize_timer, this, resize_timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_layout_timer, this, _layout_timer.GetId());
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Output still waiting after a turn: a few budgets in a row keep a flood near the speed of
    // back-to-back pumps, and input and painting still get a turn every ~25 ms.
    for (int i = 0; i < kPumpsPerLoopTurn; ++i) {
      _session.pump();
      if (!_pump_timer.IsRunning() || i + 1 == kPumpsPerLoopTurn) break;
      _pump_timer.Stop();
    }
  }, _pump_timer.GetId());
  Bind(wxEVT_SIZE, &SessionTab::_on_size, this);
}

SessionTab::~SessionTab() {
  _anchor.detach();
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
  canvas->input_encoding = config.encoding.empty() ? "utf-8" : config.encoding;
}

bool SessionTab::is_connected() const { return _session.is_connected(); }
bool SessionTab::supports_sftp() const { return kind_offers(kind()).side_panels; }
StatusInfoPanel* SessionTab::status_panel() const { return dynamic_cast<StatusInfoPanel*>(status_info_panel); }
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
  }
  set_status(status_words(status, kind()));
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
  canvas->SetFocus();
  // The canvas may have changed size while the connection was being made (a page added and
  // connected at once is laid out only afterwards): bring the far end to the size shown now.
  _request_sync_geometry();
}

void SessionTab::_on_connect_failed(const std::string& message) {
  _refresh_frame();
  _asked_secret.reset();
  // A login the user chose not to give a password for needs no box to say it failed.
  if (std::exchange(_secret_declined, false)) return;
  page_message_box(*this, wxs(_explain_connect_failure(message)), connect_failed_caption(config), wxOK | wxICON_ERROR);
}

void SessionTab::disconnect() { _session.disconnect(); }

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

void SessionTab::_send_key(std::string_view data) { _session.send_key(data); }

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
    splitter->SplitHorizontally(canvas, sftp_panel, std::max(180, GetClientSize().y - 260));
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
