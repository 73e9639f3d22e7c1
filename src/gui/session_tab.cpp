// SessionTab: connect worker, receive pump, key sending, geometry sync, panels, status line.
#include "gui/session_tab.h"
#include "text/strings.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/wupdlock.h>
#ifdef KORVANEX_HAVE_GTK3
#include <gtk/gtk.h>
#endif

#include "gui/i18n.h"
#include "gui/main_frame.h"
#include "gui/terminal_canvas.h"
#include "platform/trace.h"
#include "transport/text_codec.h"

namespace korvanex {
namespace {

constexpr std::size_t kMaxPendingKeys = 64;
// What one drain decodes, and what one pump turn feeds before it looks at the clock again. Both
// run whole even when the budget is spent, so they are what a turn can overrun it by: random
// bytes (a wrong baud rate, a binary printed) decode and feed several times slower than text,
// and at 64 KiB and 16384 characters a turn took 25-45 ms of a loaded machine's time instead of
// its 8 ms. At these sizes the overrun stays near a millisecond; the cost per call is noise.
constexpr int kDrainChunks = 16;
constexpr std::int64_t kDrainBytes = 16384;
constexpr std::size_t kFeedSlice = 4096;
// Pump budgets (kPumpBudget each) run in a row when the pump comes back for more output.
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

}  // namespace

SessionTab::SessionTab(wxWindow* parent, MainFrame* owner, const SessionConfig* cfg)
    : wxPanel(parent, wxID_ANY), frame(owner), config(cfg ? *cfg : SessionConfig{}) {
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
  status_info_panel =
      make_placeholder_pane(outer_splitter, T("The board's status will appear here: CPU cores, memory, file systems and the busiest processes."));
  status_info_panel->Hide();
  outer_splitter->Initialize(splitter);

  auto* status_line = new wxPanel(this, wxID_ANY);
  auto* line_sizer = new wxBoxSizer(wxHORIZONTAL);
  _status = T("Not connected");
  status_text = new wxStaticText(status_line, wxID_ANY, _status);
  line_sizer->Add(status_text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  status_line->SetSizer(line_sizer);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(outer_splitter, 1, wxEXPAND);
  sizer->Add(status_line, 0, wxEXPAND);
  SetSizer(sizer);

  term.set_reply_sink([this](std::string_view bytes) {
    // Answers to the host's queries go out like keys, but never wait for a connection.
    if (session) session->send(bytes);
  });

  Bind(wxEVT_TIMER, &SessionTab::_on_timer, this, timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_resize_timer, this, resize_timer.GetId());
  Bind(wxEVT_TIMER, &SessionTab::_on_layout_timer, this, _layout_timer.GetId());
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Output still waiting after a turn: a few budgets in a row keep a flood near the speed of
    // back-to-back pumps, and input and painting still get a turn every ~25 ms.
    for (int i = 0; i < kPumpsPerLoopTurn; ++i) {
      _pump();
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
  if (session) {
    session->set_data_callback({});
    session->close();
  }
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
  canvas->input_encoding = config.encoding.empty() ? "utf-8" : config.encoding;
}

bool SessionTab::is_connected() const { return session && session->is_alive(); }
bool SessionTab::supports_sftp() const { return kind_offers(kind()).side_panels; }
bool SessionTab::supports_status_panel() const { return kind_offers(kind()).side_panels; }
wxWindow* SessionTab::terminal_canvas() { return canvas; }

wxString SessionTab::_status_for(const char* moment) const {
  const bool serial = kind() == SessionKind::Serial, local = kind() == SessionKind::Local;
  std::string m = moment;
  if (m == "started")
    return serial ? T("Opening serial...") : local ? T("Starting local shell...") : T("Connecting...");
  if (m == "ok") return serial ? T("Serial opened") : local ? T("Local shell started") : T("Connected");
  return serial ? T("Serial closed") : local ? T("Local shell stopped") : T("Not connected");
}

void SessionTab::_refresh_frame() {
  if (frame) frame->refresh_toolbar_state();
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
  if (session || _connecting) {
    debug_print("Session connect skipped: already connected type=" + config.session_type +
                " target=" + config.host);
    return;
  }
  auto [cols, rows] = _calc_cols_rows();
  set_status(_status_for("started"));

  std::shared_ptr<SessionTransport> transport;
  try {
    transport = transport_factory()(*this, config, Cols{cols}, Rows{rows});
  } catch (const std::exception& e) {
    _on_connect_failed(e.what());
    return;
  }
  _connecting = true;
  _connect_transport = transport;
  _worker_started = false;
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
  if (_closed || !_connecting || _worker_started || !_connect_transport) {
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
  std::shared_ptr<SessionTransport> transport = _connect_transport;
  if (!transport || _worker_started) return;
  _worker_started = true;
  auto [cols, rows] = _calc_cols_rows();
  term.resize(cols, rows);
  canvas->notify_updated();
  // Not connected yet, so this only records the size the far end's terminal is made with.
  transport->resize_pty(Cols{cols}, Rows{rows});
  debug_print("Session connecting type=" + std::string(session_kind_name(kind())) + " target=" + config.host +
              " port=" + std::to_string(config.port) + " cols=" + std::to_string(cols) +
              " rows=" + std::to_string(rows));
  // The worker only runs the blocking connect and posts one completion. If the page closed
  // meanwhile, the completion closes the transport instead of handing it over.
  std::thread worker([transport, anchor = _anchor.ref()]() mutable {
    pthread_setname_np(pthread_self(), "ssh-connect");
    std::string error;
    bool ok = true;
    try {
      transport->connect();
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    } catch (...) {
      ok = false;
      error = "unknown error";
    }
    auto release = [transport] { transport->close(); };
    bool posted;
    if (ok)
      posted = anchor.post([transport](SessionTab& page) { page._on_connect_ok(transport); }, release);
    else
      posted = anchor.post([error](SessionTab& page) { page._on_connect_failed(error); }, release);
    if (!posted) transport->close();
  });
  worker.detach();
}

void SessionTab::_on_connect_ok(std::shared_ptr<SessionTransport> transport) {
  _connecting = false;
  _connect_transport.reset();
  if (_closed) {
    transport->close();
    return;
  }
  session = std::move(transport);
  for (const std::string& keys : _pending_keys) {
    try {
      session->send(keys);
    } catch (...) {
    }
  }
  _pending_keys.clear();
  if (kind() == SessionKind::Local) {
    std::string command = trim(config.startup_command);
    if (!command.empty()) {
      try {
        session->send(encode_text(from_utf8(command) + U"\r", config.encoding.empty() ? "utf-8" : config.encoding));
      } catch (...) {
      }
    }
  }
  debug_print("Session connected type=" + std::string(session_kind_name(kind())) + " target=" + config.host);
  set_status(_status_for("ok"));
  // A password (or key passphrase) the login asked for is the page's from now on (reconnect,
  // copy), and goes to the keyring when the user chose so.
  if (_asked_secret) {
    config.password = *_asked_secret;
    _asked_secret.reset();
    if (std::exchange(_remember_asked, false) && frame) frame->_remember_session_password(config);
  }

  _wake_pending->store(false);  // a flag left set by an earlier transport would mute this one
  std::weak_ptr<std::atomic<bool>> wake = _wake_pending;
  GuiRef<SessionTab> anchor = _anchor.ref();
  // Runs on the reader thread: post one wake-up at a time, the pump takes everything there is.
  session->set_data_callback([wake, anchor] {
    auto flag = wake.lock();
    if (!flag || flag->exchange(true)) return;
    anchor.post([](SessionTab& page) { page._on_data_ready(); });
  });
  timer.Start(33);
  _refresh_frame();
  canvas->SetFocus();
  // The canvas may have changed size while the connection was being made (a page added and
  // connected at once is laid out only afterwards): bring the far end to the size shown now.
  _request_sync_geometry();
}

void SessionTab::_on_connect_failed(const std::string& message) {
  _connecting = false;
  _connect_transport.reset();
  debug_print("Session connect failed type=" + config.session_type + " target=" + config.host +
              " error=" + message);
  set_status(T("Connect failed"));
  _refresh_frame();
  _asked_secret.reset();
  // A login the user chose not to give a password for needs no box to say it failed.
  if (std::exchange(_secret_declined, false)) return;
  message_box()(wxs(_explain_connect_failure(message)), connect_failed_caption(config), wxOK | wxICON_ERROR);
}

void SessionTab::disconnect() {
  if (!session) {
    debug_print("Session disconnect skipped: not connected type=" + config.session_type +
                " target=" + config.host);
    return;
  }
  debug_print("Session disconnecting type=" + config.session_type + " target=" + config.host);
  timer.Stop();
  resize_timer.Stop();
  std::shared_ptr<SessionTransport> old = std::move(session);
  session.reset();
  try {
    old->set_data_callback({});
    old->close();
  } catch (...) {
  }
  _pending_text.clear();
  _pending_keys.clear();
  set_status(_status_for("closed"));
}

void SessionTab::close_page() {
  _closed = true;
  disconnect();
  _anchor.detach();
  // An SSH connect may wait for a slow board for many seconds; its transport supports being
  // closed from here, which makes the worker give up at once. The other kinds open quickly and
  // are closed by the worker's completion instead.
  _layout_timer.Stop();
  if (_connect_transport && (kind() == SessionKind::Ssh || !_worker_started)) _connect_transport->close();
  _connect_transport.reset();
}

// ---------------------------------------------------------------------------------------------
// Receive pump

void SessionTab::_on_data_ready() { _pump(); }

bool SessionTab::_feed_pending(std::chrono::steady_clock::time_point deadline) {
  // Feeds the drained text in slices, looking at the clock between them.
  std::size_t at = 0;
  bool fed = false;
  while (at < _pending_text.size()) {
    std::size_t n = std::min(kFeedSlice, _pending_text.size() - at);
    term.feed(std::u32string_view(_pending_text).substr(at, n));
    at += n;
    fed = true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  _pending_text.erase(0, at);
  return fed;
}

void SessionTab::_pump() {
  if (!session || _timer_busy) return;
  _timer_busy = true;
  auto deadline = std::chrono::steady_clock::now() + kPumpBudget;
  bool fed = false;
  try {
    fed = _feed_pending(deadline);
    while (_pending_text.empty() && std::chrono::steady_clock::now() < deadline) {
      std::u32string text = session->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      _pending_text = std::move(text);
      fed = _feed_pending(deadline) || fed;
    }
  } catch (const std::exception& e) {
    debug_print(std::string("receive pump error: ") + e.what());
  }
  if (fed) {
    canvas->notify_updated();
    _apply_title_tooltip();
  }
  _timer_busy = false;
  // More waiting: come back after the event loop has handled input and painting. A timer, not a
  // posted call: wx runs calls posted while it is running posted calls in the same run, so a
  // pump that re-posted itself held the window for as long as a flood kept the queue filled.
  // While it comes back, the reader's wake-up flag stays set, so the reader posts nothing either:
  // a wake-up posted during a pump would run in the same run of posted calls too.
  if (!session) return;
  bool more = !_pending_text.empty() || session->has_pending();
  if (!more) {
    // Cleared before the last look, so that a chunk queued meanwhile is either seen here or posts
    // a wake-up of its own.
    _wake_pending->store(false);
    more = session->has_pending();
  }
  if (more && !_pump_timer.IsRunning()) _pump_timer.StartOnce(1);
}

void SessionTab::_apply_title_tooltip() {
  if (term.title_serial() == _title_serial) return;
  _title_serial = term.title_serial();
  if (!frame || !frame->notebook) return;
  int index = frame->notebook->FindPage(this);
  if (index == wxNOT_FOUND) return;
#ifdef KORVANEX_HAVE_GTK3
  // wxNotebook has no per-tab tooltip; on GTK the tab's label widget takes one directly.
  GtkNotebook* book = GTK_NOTEBOOK(frame->notebook->GetHandle());
  if (GtkWidget* child = gtk_notebook_get_nth_page(book, index))
    if (GtkWidget* label = gtk_notebook_get_tab_label(book, child))
      gtk_widget_set_tooltip_text(label, term.title().empty() ? nullptr : term.title().c_str());
#else
  // Elsewhere the status line carries it, so it never covers the terminal.
  status_text->SetToolTip(wxs(term.title()));
#endif
}

wxString SessionTab::tab_tooltip() const {
  if (!frame || !frame->notebook) return {};
  int index = frame->notebook->FindPage(const_cast<SessionTab*>(this));
  if (index == wxNOT_FOUND) return {};
#ifdef KORVANEX_HAVE_GTK3
  GtkNotebook* book = GTK_NOTEBOOK(frame->notebook->GetHandle());
  GtkWidget* child = gtk_notebook_get_nth_page(book, index);
  GtkWidget* label = child ? gtk_notebook_get_tab_label(book, child) : nullptr;
  if (!label) return {};
  gchar* text = gtk_widget_get_tooltip_text(label);
  wxString result = text ? wxString::FromUTF8(text) : wxString();
  g_free(text);
  return result;
#else
  return status_text->GetToolTipText();
#endif
}

void SessionTab::_on_timer(wxTimerEvent&) {
  if (!session || _timer_busy) return;
  if (!session->is_alive()) {
    _transport_died();
    return;
  }
  _pump();
}

void SessionTab::_transport_died() {
  _timer_busy = true;
  // Show what the far end said last (a shell's "logout", a board's last boot line) before the
  // page lets go of the transport.
  try {
    for (int i = 0; i < 64; ++i) {
      std::u32string text = session->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      _pending_text += text;
    }
    if (!_pending_text.empty()) {
      term.feed(_pending_text);
      canvas->notify_updated();
    }
  } catch (...) {
  }
  _pending_text.clear();
  disconnect();
  _refresh_frame();
  message_box()(session_ended_text(config), T("Disconnected"), wxOK | wxICON_INFORMATION);
  _timer_busy = false;
}

// ---------------------------------------------------------------------------------------------
// Keys and geometry

void SessionTab::_send_key(std::string_view data) {
  if (data.empty()) return;
  std::string bytes(data);
  if (kind() == SessionKind::Serial && (bytes == "\r" || bytes == "\n")) bytes = "\r\n";
  if (!session) {
    _pending_keys.push_back(std::move(bytes));
    while (_pending_keys.size() > kMaxPendingKeys) _pending_keys.pop_front();
    return;
  }
  try {
    session->send(bytes);
  } catch (const std::exception& e) {
    fprintf(stderr, "send failed: %s\n", e.what());
  }
}

void SessionTab::_on_size(wxSizeEvent& event) {
  event.Skip();
  _request_sync_geometry();
}

void SessionTab::_request_sync_geometry() {
  if (!session) return;
  resize_timer.Stop();
  resize_timer.StartOnce(120);
}

void SessionTab::_on_resize_timer(wxTimerEvent&) { _sync_geometry(); }

void SessionTab::_sync_geometry() {
  if (!session || _sync_busy) return;
  _sync_busy = true;
  try {
    auto [cols, rows] = _calc_cols_rows();
    if (cols != term.cols() || rows != term.rows()) {
      term.resize(cols, rows);
      session->resize_pty(Cols{cols}, Rows{rows});
      canvas->notify_updated();
    }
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
    outer_splitter->Unsplit(status_info_panel);
    status_info_panel->Hide();
    _status_visible = false;
  } else {
    status_info_panel->Show();
    int width = GetClientSize().x;
    if (outer_splitter->IsSplit()) outer_splitter->Unsplit();
    outer_splitter->SplitVertically(splitter, status_info_panel, std::max(240, width - 360));
    _status_visible = true;
  }
  Layout();
}

// ---------------------------------------------------------------------------------------------
// Seams

std::function<void(const wxString&, const wxString&, long)>& SessionTab::message_box() {
  static std::function<void(const wxString&, const wxString&, long)> box =
      [](const wxString& message, const wxString& caption, long style) {
        wxMessageBox(message, caption, style);
      };
  return box;
}

}  // namespace korvanex
