// TerminalSession: see terminal_session.h.
//
// The pump does not loop until the queue is empty: a flood would hold the GUI thread for as long
// as it lasts. It feeds for kPumpBudget and asks the page for another turn (events.pump_later),
// which the page schedules behind input and painting. While it comes back, the reader's wake-up
// flag stays set, so the reader posts nothing either: a wake-up posted during a pump would run in
// the same run of posted calls and hold the window just the same.
#include "app/terminal_session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/session_log.h"
#include "app/ssh_reconnect.h"
#include "platform/trace.h"
#include "terminal/key_encoder.h"
#include "text/strings.h"
#include "transport/local_shell_session.h"
#include "transport/serial_session.h"
#include "transport/serial_wait.h"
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

std::string clock_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

// "3.1 s" under a minute, "2 min 5 s" above.
std::string duration_text(std::chrono::milliseconds d) {
  const long long ms = std::max<long long>(0, d.count());
  char text[32];
  if (ms < 60000)
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  else
    std::snprintf(text, sizeof text, "%lld min %lld s", ms / 60000, (ms / 1000) % 60);
  return text;
}

// Replaces the first "%s" of `format` by each of `args` in turn.
std::string fill(std::string format, std::initializer_list<std::string> args) {
  std::size_t at = 0;
  for (const std::string& arg : args) {
    at = format.find("%s", at);
    if (at == std::string::npos) break;
    format.replace(at, 2, arg);
    at += arg.size();
  }
  return format;
}

std::string end_reason_name(const TransportEnd& end) {
  switch (end.kind) {
    case TransportEnd::Kind::shell_exited: return "exited status=" + std::to_string(end.exit_status);
    case TransportEnd::Kind::shell_killed: return "killed signal=" + end.signal;
    case TransportEnd::Kind::closed_by_server: return "closed-by-server";
    case TransportEnd::Kind::link_lost: return "link-lost";
    case TransportEnd::Kind::closed_here: return "closed-here";
    case TransportEnd::Kind::unknown: break;
  }
  return "unknown";
}

}  // namespace

// The waiter thread's shared state: the session's side sets `stop` (and wakes the port watch);
// `now` asks an SSH wait to skip its pause.
struct TerminalSession::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  bool now = false;
  std::unique_ptr<SerialPortWaiter> port;

  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
  void request_stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    cv.notify_all();
    if (port) port->wake();
  }
  // Sleeps `pause` or until stopped or asked to go now. True when it should go on.
  bool pause_for(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, pause, [&] { return stop || now; });
    now = false;
    return !stop;
  }
};

std::shared_ptr<SessionTransport> make_transport_for_kind(const SessionConfig& config, Cols cols, Rows rows,
                                                          const std::function<SshOptions()>& ssh_options) {
  std::string encoding = config.encoding.empty() ? "utf-8" : config.encoding;
  switch (session_kind(config)) {
    case SessionKind::Serial:
      return std::make_shared<SerialSession>(config.host, serial_line_settings(config), encoding);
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
    : buffer_(buffer), poster_(std::move(poster)), factory_(std::move(factory)), config_(config),
      boot_id_reader_(read_boot_id_over_ssh) {
  translate = [](const std::string& key) { return key; };
  buffer_.set_reply_sink([this](std::string_view bytes) {
    // Answers to the host's queries go out like keys, but never wait for a connection.
    if (transport_) transport_->send(bytes);
  });
}

TerminalSession::~TerminalSession() {
  stop_waiter();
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
    on_connect_failed(e.what(), ConnectFailure::other);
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
  std::thread worker([this, transport, post = poster_, read_boot_id = boot_id_reader_]() mutable {
    pthread_setname_np(pthread_self(), "ssh-connect");
    std::string error, boot_id;
    ConnectFailure failure = ConnectFailure::other;
    bool ok = true;
    try {
      transport->connect();
      if (read_boot_id) boot_id = read_boot_id(*transport);
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
      failure = connect_failure_of(e);
    } catch (...) {
      ok = false;
      error = "unknown error";
    }
    auto release = [transport] { transport->close(); };
    // `this` is only touched by the posted work, which runs while the session's owner lives.
    bool posted;
    if (ok)
      posted = post([this, transport, boot_id] { on_connect_ok(transport, boot_id); }, release);
    else
      posted = post([this, error, failure] { on_connect_failed(error, failure); }, release);
    if (!posted) transport->close();
  });
  worker.detach();
}

void TerminalSession::adopt(std::shared_ptr<SessionTransport> transport) {
  transport_ = std::move(transport);
  last_end_ = {};
  if (auto* serial = dynamic_cast<SerialSession*>(transport_.get())) {
    current_port_ = serial->port_name;
    // The adapter is remembered as it was at the first open that knew it, so a wait finds it
    // again under a new name.
    if (!serial->identity().empty()) port_identity_ = serial->identity();
  }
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
  wake_pending_->store(false);  // a flag left set by an earlier transport would mute this one
  std::weak_ptr<std::atomic<bool>> wake = wake_pending_;
  // Runs on the reader thread: post one wake-up at a time, the pump takes everything there is.
  transport_->set_data_callback([wake, post = poster_, this] {
    auto flag = wake.lock();
    if (!flag || flag->exchange(true)) return;
    post([this] { on_data_ready(); }, {});
  });
  if (log_on_) open_log();
}

void TerminalSession::on_connect_ok(std::shared_ptr<SessionTransport> transport, std::string boot_id) {
  connecting_ = false;
  connect_transport_.reset();
  if (closed_) {
    transport->close();
    return;
  }
  current_port_.clear();
  port_identity_ = {};
  boot_id_ = std::move(boot_id);
  adopt(std::move(transport));
  debug_print("Session connected type=" + std::string(session_kind_name(kind())) + " target=" + config_.host);
  set_status(SessionStatus::Connected);
  notify(events.connected);
  pump();  // what arrived before the wake-up callback was in place
}

void TerminalSession::on_connect_failed(const std::string& message, ConnectFailure failure) {
  connecting_ = false;
  connect_transport_.reset();
  debug_print("Session connect failed type=" + config_.session_type + " target=" + config_.host +
              " error=" + message);
  set_status(SessionStatus::ConnectFailed);
  if (events.connect_failed) events.connect_failed(message, failure);
}

bool TerminalSession::disconnect() {
  if (waiting()) {
    debug_print("Session wait stopped type=" + config_.session_type + " target=" + config_.host);
    stop_waiter();
    pending_keys_.clear();
    if (log_) log_.reset();
    set_status(SessionStatus::Closed);
    return true;
  }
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
  log_.reset();
  set_status(SessionStatus::Closed);
  return true;
}

void TerminalSession::close() {
  closed_ = true;
  disconnect();
  stop_waiter();
  // An SSH connect may wait for a slow board for many seconds; its transport supports being
  // closed from here, which makes the worker give up at once. The other kinds open quickly and
  // are closed by the worker's completion instead.
  if (connect_transport_ && (kind() == SessionKind::Ssh || !worker_started_)) connect_transport_->close();
  connect_transport_.reset();
}

// ---------------------------------------------------------------------------------------------
// Line arrival times

void TerminalSession::set_line_times(bool on, WallClock clock) {
  times_on_ = on;
  clock_ = clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); });
  times_.clear();
  at_line_start_ = buffer_.cx() == 0;
}

std::optional<std::chrono::system_clock::time_point> TerminalSession::line_time(long long line) const {
  if (line < 0) return std::nullopt;
  const auto key = static_cast<std::uint64_t>(line);
  auto it = std::lower_bound(times_.begin(), times_.end(), key,
                             [](const auto& entry, std::uint64_t k) { return entry.first < k; });
  if (it == times_.end() || it->first != key) return std::nullopt;
  return it->second;
}

void TerminalSession::stamp_line(std::chrono::system_clock::time_point when) {
  const std::uint64_t line = buffer_.scrolled_lines() + static_cast<std::uint64_t>(buffer_.cy());
  if (times_.empty() || times_.back().first < line) {
    times_.emplace_back(line, when);
  } else {
    // The host moved the cursor back up (a cleared screen written again): the line starts anew.
    auto it = std::lower_bound(times_.begin(), times_.end(), line,
                               [](const auto& entry, std::uint64_t k) { return entry.first < k; });
    if (it != times_.end() && it->first == line)
      it->second = when;
    else
      times_.emplace(it, line, when);
  }
  // Nothing older than the scrollback's oldest line, and never more entries than lines.
  const auto held = static_cast<std::uint64_t>(buffer_.scrollback_size());
  const std::uint64_t oldest = buffer_.scrolled_lines() > held ? buffer_.scrolled_lines() - held : 0;
  while (!times_.empty() && times_.front().first < oldest) times_.pop_front();
  const auto limit = static_cast<std::size_t>(std::max(1, buffer_.max_scrollback() + buffer_.rows()));
  while (times_.size() > limit) times_.pop_front();
}

void TerminalSession::feed_buffer(std::u32string_view text) {
  if (!times_on_) {
    buffer_.feed(text);
    return;
  }
  // One clock reading per piece: its characters arrived together. Pieces end after each line
  // feed, so a line's time is taken with the cursor on it.
  const auto now = clock_();
  while (!text.empty()) {
    const std::size_t lf = text.find(U'\n');
    const std::size_t n = lf == std::u32string_view::npos ? text.size() : lf + 1;
    const std::u32string_view piece = text.substr(0, n);
    if (at_line_start_ && piece.find_first_not_of(U"\r\n") != std::u32string_view::npos) {
      if (!buffer_.is_alternate()) stamp_line(now);
      at_line_start_ = false;
    }
    buffer_.feed(piece);
    if (lf != std::u32string_view::npos) at_line_start_ = true;
    text.remove_prefix(n);
  }
}

// ---------------------------------------------------------------------------------------------
// Receive pump

bool TerminalSession::feed_pending(std::chrono::steady_clock::time_point deadline) {
  // Feeds the drained text in slices, looking at the clock between them.
  std::size_t at = 0;
  bool fed = false;
  while (at < pending_text_.size()) {
    std::size_t n = std::min(kFeedSlice, pending_text_.size() - at);
    feed_buffer(std::u32string_view(pending_text_).substr(at, n));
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
  turn_asked_ = false;
  auto deadline = std::chrono::steady_clock::now() + kPumpBudget;
  bool fed = false;
  try {
    fed = feed_pending(deadline);
    while (pending_text_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::u32string text = transport_->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      if (log_) log_->write(text);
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
  if (more) {
    if (events.pump_later) {
      turn_asked_ = true;
      turn_asked_at_ = std::chrono::steady_clock::now();
    }
    notify(events.pump_later);
  }
}

void TerminalSession::tick() {
  if (!transport_ || pump_busy_) return;
  if (!transport_->is_alive()) {
    last_end_ = transport_->end_reason();
    debug_print("Session ended type=" + config_.session_type + " target=" + config_.host +
                " reason=" + end_reason_name(last_end_));
    // A shell its user ended (exit, logout) is not followed: the page ends as it always did.
    if (follows_far_end() && !last_end_.shell_ended())
      lose_connection();
    else
      hang_up();
    return;
  }
  // The turn the page has coming runs the pump: running it here as well would put two whole
  // turns back to back in one pass of the event loop (the page's timers fire together), 20 ms
  // of a flood without input or painting. A turn asked for long ago was lost: take it here.
  if (turn_asked_ && std::chrono::steady_clock::now() - turn_asked_at_ < kLostTurn) return;
  pump();
}

void TerminalSession::drain_last_output() {
  // Show what the far end said last (a shell's "logout", a board's last boot line) before the
  // session lets go of the transport.
  try {
    for (int i = 0; i < kFinalDrains; ++i) {
      std::u32string text = transport_->drain_text(kDrainChunks, kDrainBytes);
      if (text.empty()) break;
      pending_text_ += text;
    }
    if (!pending_text_.empty()) {
      if (log_) log_->write(pending_text_);
      feed_buffer(pending_text_);
      notify(events.output);
    }
  } catch (...) {
  }
  pending_text_.clear();
}

void TerminalSession::hang_up() {
  pump_busy_ = true;
  drain_last_output();
  disconnect();
  notify(events.ended);
  pump_busy_ = false;
}

// ---------------------------------------------------------------------------------------------
// Following the far end through resets and reboots

bool TerminalSession::follows_far_end() const {
  if (closed_) return false;
  switch (kind()) {
    case SessionKind::Serial: return reattach_.serial;
    case SessionKind::Ssh: return reattach_.ssh;
    default: return false;
  }
}

void TerminalSession::write_marker(const std::string& text) {
  // On a line of its own, dim, with the host's colours and modes left as they were after it.
  std::u32string marker = buffer_.cx() > 0 ? U"\r\n" : U"";
  marker += U"\x1b[0;2m" + from_utf8(text) + U"\x1b[0m\r\n";
  feed_buffer(marker);
  if (log_) log_->note(from_utf8(text));
  notify(events.output);
}

void TerminalSession::lose_connection() {
  pump_busy_ = true;
  drain_last_output();
  lost_at_ = std::chrono::system_clock::now();
  lost_steady_ = std::chrono::steady_clock::now();
  const bool serial = kind() == SessionKind::Serial;
  waiting_for_ = serial ? (current_port_.empty() ? config_.host : current_port_) : config_.host;
  debug_print(std::string(serial ? "Serial port lost" : "SSH connection lost") + " type=" + config_.session_type +
              " target=" + waiting_for_ + "; waiting for it to come back");
  write_marker(fill(translate(serial ? "— port lost %s —" : "— connection lost %s —"), {clock_text(lost_at_)}));
  std::shared_ptr<SessionTransport> old = std::move(transport_);
  transport_.reset();
  try {
    old->set_data_callback({});
    old->close();
  } catch (...) {
  }
  log_.reset();
  pending_text_.clear();
  pump_busy_ = false;
  start_waiter();
  set_status(SessionStatus::Waiting);
  notify(events.waiting);
}

void TerminalSession::stop_waiter() {
  ssh_retries_.reset();
  if (!waiter_) return;
  waiter_->request_stop();
  waiter_.reset();
}

void TerminalSession::retry_now() {
  if (ssh_retries_) ssh_retries_->retry_now();
  if (!waiter_) return;
  {
    std::lock_guard lock(waiter_->mutex);
    waiter_->now = true;
  }
  waiter_->cv.notify_all();
  if (waiter_->port) waiter_->port->wake();
}

bool TerminalSession::send_break() {
  auto serial = std::dynamic_pointer_cast<SerialSession>(transport_);
  return serial && serial->send_break();
}

void TerminalSession::start_waiter() {
  if (kind() != SessionKind::Serial) {
    start_ssh_retries();
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->port = std::make_unique<SerialPortWaiter>(waiting_for_, port_identity_, reattach_.sysfs);
  waiter_ = waiter;

  // Asks the GUI thread for the transport of one attempt (the page's factory runs there) and
  // waits for it. Null when the session stopped waiting or closed; null with `error` set when the
  // factory refused.
  auto make = [this, waiter, post = poster_](const std::string& where, std::string& error) {
    return make_transport_on_gui_thread(
        post,
        [this, waiter, where]() -> std::shared_ptr<SessionTransport> {
          if (waiter_ != waiter || closed_) return nullptr;
          SessionConfig cfg = config_;
          cfg.host = where;
          return factory_(cfg, Cols{buffer_.cols()}, Rows{buffer_.rows()});
        },
        [waiter] { return waiter->stopped(); }, error);
  };
  auto hand_over = [this, waiter, post = poster_](std::shared_ptr<SessionTransport> transport, std::string where) {
    auto release = [transport] { transport->close(); };
    if (!post([this, waiter, transport, where] { on_reattached(waiter, transport, where); }, release))
      transport->close();
  };

  const ReattachOptions options = reattach_;
  std::thread([waiter, make, hand_over, options] {
    pthread_setname_np(pthread_self(), "reattach");
    std::string last_error;
    while (!waiter->stopped()) {
      const std::string where = waiter->port->locate();
      if (where.empty()) {
        (void)waiter->port->wait(options.serial_poll);
        continue;
      }
      std::string error;
      std::shared_ptr<SessionTransport> transport = make(where, error);
      if (!transport) {
        if (waiter->stopped() || error.empty()) return;
        (void)waiter->port->wait(options.serial_poll);
        continue;
      }
      try {
        transport->connect();  // the reader reads from here on: nothing the board prints is lost
        hand_over(transport, where);
        return;
      } catch (const std::exception& e) {
        transport->close();
        if (e.what() != last_error) debug_print(std::string("Reattach: ") + e.what() + "; trying again");
        last_error = e.what();
      }
      (void)waiter->port->wait(options.serial_retry);
    }
  }).detach();
}

// SSH: the program's retry schedule (app/ssh_reconnect.h) with the page's factory and boot ids.
void TerminalSession::start_ssh_retries() {
  SshRetrySchedule schedule;
  schedule.delays = reattach_.ssh_delays;
  schedule.give_up = reattach_.ssh_give_up;
  SshRetries::Events retry_events;
  retry_events.retry_in = [this](std::chrono::milliseconds pause) {
    if (events.retry_in) events.retry_in(pause);
  };
  retry_events.back = [this](std::shared_ptr<SessionTransport> transport, const std::string& boot_id) {
    on_ssh_back(std::move(transport), boot_id);
  };
  retry_events.gave_up = [this](const std::string& message, ConnectFailure failure) { on_gave_up(message, failure); };
  ssh_retries_ = std::make_unique<SshRetries>(
      poster_, std::move(schedule),
      [this] {
        if (closed_) return std::shared_ptr<SessionTransport>();
        return factory_(config_, Cols{buffer_.cols()}, Rows{buffer_.rows()});
      },
      boot_id_reader_, std::move(retry_events), config_.host);
}

void TerminalSession::on_reattached(const std::shared_ptr<Waiter>& waiter, std::shared_ptr<SessionTransport> transport,
                                    std::string where) {
  if (waiter_ != waiter || closed_) {
    transport->close();
    return;
  }
  waiter_.reset();
  ReattachReport report;
  report.kind = ReattachReport::Kind::port_back;
  report.back_at = std::chrono::system_clock::now();
  report.down = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost_steady_);
  const std::string at = clock_text(report.back_at);
  report.marker_line = where == waiting_for_
                           ? fill(translate("— port back %s (%s) —"), {at, duration_text(report.down)})
                           : fill(translate("— port back %s as %s (%s) —"), {at, where, duration_text(report.down)});
  come_back(std::move(transport), std::move(where), report);
}

void TerminalSession::on_ssh_back(std::shared_ptr<SessionTransport> transport, const std::string& boot_id) {
  ssh_retries_.reset();
  if (closed_) {
    transport->close();
    return;
  }
  ReattachReport report;
  report.back_at = std::chrono::system_clock::now();
  report.down = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost_steady_);
  const SshReturn back = describe_ssh_return(boot_id_, boot_id, report.back_at, report.down, translate);
  report.kind = back.rebooted ? ReattachReport::Kind::rebooted : ReattachReport::Kind::link_back;
  report.marker_line = back.marker;
  if (!boot_id.empty()) boot_id_ = boot_id;
  come_back(std::move(transport), config_.host, report);
}

void TerminalSession::come_back(std::shared_ptr<SessionTransport> transport, std::string where, ReattachReport report) {
  report.lost_at = lost_at_;
  report.where = std::move(where);
  debug_print("Session back type=" + config_.session_type + " target=" + report.where + " down_ms=" +
              std::to_string(report.down.count()));
  adopt(std::move(transport));  // a new log file for the new connection first, so the marker opens it
  write_marker(report.marker_line);
  set_status(SessionStatus::Connected);
  if (events.reattached) events.reattached(report);
  pump();
}

void TerminalSession::on_gave_up(const std::string& message, ConnectFailure failure) {
  ssh_retries_.reset();
  if (closed_) return;
  pending_keys_.clear();
  debug_print("Session gave up waiting type=" + config_.session_type + " target=" + config_.host + " error=" + message);
  set_status(SessionStatus::Closed);
  if (events.gave_up) events.gave_up(message, failure);
}

// ---------------------------------------------------------------------------------------------
// Log to file

std::string TerminalSession::set_logging(bool on, bool timestamps, const std::filesystem::path& data_dir) {
  log_on_ = on;
  log_timestamps_ = timestamps;
  log_dir_ = data_dir;
  if (!on) {
    log_.reset();
    return {};
  }
  if (transport_ && !log_) {
    open_log();
    if (!log_) {
      log_on_ = false;
      return log_error_;
    }
  }
  return {};
}

std::filesystem::path TerminalSession::log_file() const { return log_ ? log_->path() : std::filesystem::path(); }

void TerminalSession::open_log() {
  log_.reset();
  log_error_.clear();
  const std::string port = current_port_.empty() ? config_.host : current_port_;
  try {
    log_ = std::make_unique<SessionLog>(SessionLog::file_for(log_dir_, port, std::chrono::system_clock::now()),
                                        log_timestamps_);
  } catch (const std::exception& e) {
    log_error_ = e.what();
    debug_print(std::string("Session log not started: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// Keys and geometry

void TerminalSession::send_key(std::string_view data) {
  if (data.empty()) return;
  std::string bytes(data);
  if (kind() == SessionKind::Serial && (bytes == "\r" || bytes == "\n")) {
    // CR LF by default; U-Boot reads the LF of CR LF as a second, empty command line and repeats
    // the last command, so a page can send CR (or LF) alone.
    bytes = config_.serial_enter == "cr" ? "\r" : config_.serial_enter == "lf" ? "\n" : "\r\n";
  }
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

namespace {
std::string encode_for_page(std::u32string_view text, const std::string& encoding) {
  try {
    return encode_text(text, encoding.empty() ? "utf-8" : encoding);
  } catch (const std::exception&) {
    return encode_text(text, "utf-8");
  }
}
}  // namespace

void TerminalSession::send_text(std::u32string_view text, bool esc_prefix) {
  if (text.empty()) return;
  send_key((esc_prefix ? "\x1b" : "") + encode_for_page(text, config_.encoding));
}

void TerminalSession::send_paste(std::u32string_view text) {
  if (text.empty()) return;
  send_key(frame_paste(encode_for_page(text, config_.encoding), buffer_.modes().bracketed_paste));
}

bool TerminalSession::resize(Cols cols, Rows rows) {
  if (!transport_) return false;
  if (cols.value == buffer_.cols() && rows.value == buffer_.rows()) return false;
  buffer_.resize(cols.value, rows.value);
  transport_->resize_pty(cols, rows);
  return true;
}

}  // namespace korvanex
