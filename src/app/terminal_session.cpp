// TerminalSession: see terminal_session.h.
//
// The pump does not loop until the queue is empty: a flood would hold the GUI thread for as long
// as it lasts. It feeds for kPumpBudget and asks the page for another turn (events.pump_later),
// which the page schedules behind input and painting. While it comes back, the reader's wake-up
// flag stays set, so the reader posts nothing either: a wake-up posted during a pump would run in
// the same run of posted calls and hold the window just the same.
#include "app/terminal_session.h"

#include <algorithm>
#include <cstdio>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/trace.h"
#include "text/strings.h"
#include "transport/local_shell_session.h"
#include "transport/serial_session.h"
#include "transport/ssh_session.h"
#include "transport/text_codec.h"

namespace korvanex {
namespace {

// What one drain decodes, and what one pump turn feeds before it looks at the clock again. Both
// run whole even when the budget is spent, so they are what a turn can overrun it by: random
// bytes (a wrong baud rate, a binary printed) decode and feed several times slower than text,
// and at 64 KiB and 16384 characters a turn took 25-45 ms of a loaded machine's time instead of
// its 8 ms. At these sizes the overrun stays near a millisecond; the cost per call is noise.
constexpr int kDrainChunks = 16;
constexpr std::int64_t kDrainBytes = 16384;
constexpr std::size_t kFeedSlice = 4096;
// How many drains the hang-up path takes to show the far end's last output.
constexpr int kFinalDrains = 64;

template <class F>
void notify(const F& callback) {
  if (callback) callback();
}

}  // namespace

std::shared_ptr<SessionTransport> make_transport_for_kind(const SessionConfig& config, Cols cols, Rows rows,
                                                          const std::function<SshOptions()>& ssh_options) {
  std::string encoding = config.encoding.empty() ? "utf-8" : config.encoding;
  switch (session_kind(config)) {
    case SessionKind::Serial:
      return std::make_shared<SerialSession>(config.host, config.port, encoding);
    case SessionKind::Local:
      return std::make_shared<LocalShellSession>(config.host, encoding, cols, rows);
    case SessionKind::Ssh: {
      SessionConfig cfg = config;
      cfg.encoding = encoding;
      return std::make_shared<SSHSession>(cfg, cols, rows, ssh_options());
    }
    case SessionKind::Sftp:
    case SessionKind::Status:
    case SessionKind::Unknown:
      break;
  }
  throw std::runtime_error("A " + config.session_type + " session has no terminal.");
}

TerminalSession::TerminalSession(TerminalBuffer& buffer, const SessionConfig& config, GuiPoster poster,
                                 SessionTransportFactory factory)
    : buffer_(buffer), poster_(std::move(poster)), factory_(std::move(factory)), config_(config) {
  buffer_.set_reply_sink([this](std::string_view bytes) {
    // Answers to the host's queries go out like keys, but never wait for a connection.
    if (transport_) transport_->send(bytes);
  });
}

TerminalSession::~TerminalSession() {
  buffer_.set_reply_sink({});
  if (transport_) {
    transport_->set_data_callback({});
    transport_->close();
  }
}

std::shared_ptr<SSHSession> TerminalSession::ssh() const {
  return kind() == SessionKind::Ssh ? std::dynamic_pointer_cast<SSHSession>(transport_) : nullptr;
}

void TerminalSession::set_status(SessionStatus status) {
  status_ = status;
  if (events.status) events.status(status);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

bool TerminalSession::begin_connect(const SessionConfig& config, Cols cols, Rows rows) {
  if (transport_ || connecting_) {
    debug_print("Session connect skipped: already connected type=" + config.session_type +
                " target=" + config.host);
    return false;
  }
  config_ = config;
  set_status(SessionStatus::Connecting);
  std::shared_ptr<SessionTransport> transport;
  try {
    transport = factory_(config_, cols, rows);
  } catch (const std::exception& e) {
    on_connect_failed(e.what());
    return false;
  }
  connecting_ = true;
  connect_transport_ = std::move(transport);
  worker_started_ = false;
  return true;
}

void TerminalSession::start_connect(Cols cols, Rows rows) {
  std::shared_ptr<SessionTransport> transport = connect_transport_;
  if (closed_ || !transport || worker_started_) return;
  worker_started_ = true;
  buffer_.resize(cols.value, rows.value);
  // Not connected yet, so this only records the size the far end's terminal is made with.
  transport->resize_pty(cols, rows);
  debug_print("Session connecting type=" + std::string(session_kind_name(kind())) + " target=" + config_.host +
              " port=" + std::to_string(config_.port) + " cols=" + std::to_string(cols.value) +
              " rows=" + std::to_string(rows.value));
  // The worker only runs the blocking connect and posts one completion. If the page closed
  // meanwhile, the completion closes the transport instead of handing it over.
  std::thread worker([this, transport, post = poster_]() mutable {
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
    // `this` is only touched by the posted work, which runs while the session's owner lives.
    bool posted;
    if (ok)
      posted = post([this, transport] { on_connect_ok(transport); }, release);
    else
      posted = post([this, error] { on_connect_failed(error); }, release);
    if (!posted) transport->close();
  });
  worker.detach();
}

void TerminalSession::on_connect_ok(std::shared_ptr<SessionTransport> transport) {
  connecting_ = false;
  connect_transport_.reset();
  if (closed_) {
    transport->close();
    return;
  }
  transport_ = std::move(transport);
  for (const std::string& keys : pending_keys_) {
    try {
      transport_->send(keys);
    } catch (...) {
    }
  }
  pending_keys_.clear();
  if (kind() == SessionKind::Local) {
    std::string command = trim(config_.startup_command);
    if (!command.empty()) {
      try {
        transport_->send(encode_text(from_utf8(command) + U"\r",
                                     config_.encoding.empty() ? "utf-8" : config_.encoding));
      } catch (...) {
      }
    }
  }
  debug_print("Session connected type=" + std::string(session_kind_name(kind())) + " target=" + config_.host);
  set_status(SessionStatus::Connected);

  wake_pending_->store(false);  // a flag left set by an earlier transport would mute this one
  std::weak_ptr<std::atomic<bool>> wake = wake_pending_;
  // Runs on the reader thread: post one wake-up at a time, the pump takes everything there is.
  transport_->set_data_callback([wake, post = poster_, this] {
    auto flag = wake.lock();
    if (!flag || flag->exchange(true)) return;
    post([this] { on_data_ready(); }, {});
  });
  notify(events.connected);
}

void TerminalSession::on_connect_failed(const std::string& message) {
  connecting_ = false;
  connect_transport_.reset();
  debug_print("Session connect failed type=" + config_.session_type + " target=" + config_.host +
              " error=" + message);
  set_status(SessionStatus::ConnectFailed);
  if (events.connect_failed) events.connect_failed(message);
}

bool TerminalSession::disconnect() {
  if (!transport_) {
    debug_print("Session disconnect skipped: not connected type=" + config_.session_type +
                " target=" + config_.host);
    return false;
  }
  debug_print("Session disconnecting type=" + config_.session_type + " target=" + config_.host);
  std::shared_ptr<SessionTransport> old = std::move(transport_);
  transport_.reset();
  try {
    old->set_data_callback({});
    old->close();
  } catch (...) {
  }
  pending_text_.clear();
  pending_keys_.clear();
  set_status(SessionStatus::Closed);
  return true;
}

void TerminalSession::close() {
  closed_ = true;
  disconnect();
  // An SSH connect may wait for a slow board for many seconds; its transport supports being
  // closed from here, which makes the worker give up at once. The other kinds open quickly and
  // are closed by the worker's completion instead.
  if (connect_transport_ && (kind() == SessionKind::Ssh || !worker_started_)) connect_transport_->close();
  connect_transport_.reset();
}

// ---------------------------------------------------------------------------------------------
// Receive pump

bool TerminalSession::feed_pending(std::chrono::steady_clock::time_point deadline) {
  // Feeds the drained text in slices, looking at the clock between them.
  std::size_t at = 0;
  bool fed = false;
  while (at < pending_text_.size()) {
    std::size_t n = std::min(kFeedSlice, pending_text_.size() - at);
    buffer_.feed(std::u32string_view(pending_text_).substr(at, n));
    at += n;
    fed = true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  pending_text_.erase(0, at);
  return fed;
}

void TerminalSession::pump() {
  if (!transport_ || pump_busy_) return;
  pump_busy_ = true;
  auto deadline = std::chrono::steady_clock::now() + kPumpBudget;
  bool fed = false;
  try {
    fed = feed_pending(deadline);
    while (pending_text_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::u32string text = transport_->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      pending_text_ = std::move(text);
      fed = feed_pending(deadline) || fed;
    }
  } catch (const std::exception& e) {
    debug_print(std::string("receive pump error: ") + e.what());
  }
  if (fed) notify(events.output);
  pump_busy_ = false;
  if (!transport_) return;
  bool more = !pending_text_.empty() || transport_->has_pending();
  if (!more) {
    // Cleared before the last look, so that a chunk queued meanwhile is either seen here or posts
    // a wake-up of its own.
    wake_pending_->store(false);
    more = transport_->has_pending();
  }
  if (more) notify(events.pump_later);
}

void TerminalSession::tick() {
  if (!transport_ || pump_busy_) return;
  if (!transport_->is_alive()) {
    hang_up();
    return;
  }
  pump();
}

void TerminalSession::hang_up() {
  pump_busy_ = true;
  // Show what the far end said last (a shell's "logout", a board's last boot line) before the
  // session lets go of the transport.
  try {
    for (int i = 0; i < kFinalDrains; ++i) {
      std::u32string text = transport_->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      pending_text_ += text;
    }
    if (!pending_text_.empty()) {
      buffer_.feed(pending_text_);
      notify(events.output);
    }
  } catch (...) {
  }
  pending_text_.clear();
  disconnect();
  notify(events.ended);
  pump_busy_ = false;
}

// ---------------------------------------------------------------------------------------------
// Keys and geometry

void TerminalSession::send_key(std::string_view data) {
  if (data.empty()) return;
  std::string bytes(data);
  if (kind() == SessionKind::Serial && (bytes == "\r" || bytes == "\n")) bytes = "\r\n";
  if (!transport_) {
    pending_keys_.push_back(std::move(bytes));
    while (pending_keys_.size() > kMaxPendingKeys) pending_keys_.pop_front();
    return;
  }
  try {
    transport_->send(bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "send failed: %s\n", e.what());
  }
}

bool TerminalSession::resize(Cols cols, Rows rows) {
  if (!transport_) return false;
  if (cols.value == buffer_.cols() && rows.value == buffer_.rows()) return false;
  buffer_.resize(cols.value, rows.value);
  transport_->resize_pty(cols, rows);
  return true;
}

}  // namespace korvanex
