// TerminalSession: one terminal page's connection, without the window. It owns the connect
// worker and its completion, the transport once connected, the keys typed before the connection
// was made, the serial Enter rule, the local shell's start-up command, the receive pump that
// feeds the page's TerminalBuffer, and the hang-up path. The page (gui/session/session_tab.h) keeps the
// layout, the timers, the canvas and the message boxes, and turns the states reported here into
// words.
//
// Threads: every call and every event belongs to the GUI thread. Two threads of others reach in,
// only through the poster the session was handed: the connect worker ("ssh-connect") posts its
// one completion, and the transport's reader posts a wake-up when its queue goes from empty to
// non-empty (at most one is outstanding: the pump takes everything there is). The poster runs
// `work` on the GUI thread while the owner of the session is alive and `orphan` once it is gone;
// it returns false when nothing can be posted any more (the program is ending). The page builds
// it on its GuiAnchor, which it detaches before the session is destroyed.
//
// A connection attempt moves one way: NotConnected -> Connecting -> Connected or ConnectFailed;
// Connected -> Closed on disconnect() or when the far end hangs up. A new attempt starts again
// from Connecting, with a new transport from the factory. A second connect while one is in
// progress or connected is refused.
//
// Following the far end: when a connected serial port goes away (board reset, adapter pulled
// out) or an SSH connection dies, the session does not hang up but goes Connected -> Waiting: it
// writes a dim marker line into the buffer ("— port lost 12:03:11 —"), keeps the scrollback,
// and a waiter thread ("reattach") watches for the port to be back (the same path, or the same
// USB adapter under a new name) or retries the SSH login with back-off. Each new transport
// comes from the factory on the GUI thread and is connected on the waiter; when one stands, the
// session goes Waiting -> Connected with a second marker ("— port back 12:03:14 (3.1 s) —"),
// sends the keys typed meanwhile and reports it. disconnect() while waiting stops the waiter
// (Waiting -> Closed). An SSH page gives up (Waiting -> Closed, events.gave_up) after the retry
// period, and at once on a refusal that retrying cannot mend (a connect that failed with
// a refusal kind of ConnectFailure: a host key not accepted or changed, a login refused). The first connect of a page is never
// retried. A shell that ended by itself (the user typed `exit`: the transport reports
// shell_exited) is not followed either: the session hangs up as it does without following.
//
// Typical use by a page:
//
//   TerminalSession session(term, config, poster, factory);
//   session.events.status = [&](SessionStatus s) { show(words_for(s, kind)); };
//   if (session.begin_connect(config, cols, rows) && laid_out) session.start_connect(cols, rows);
//   ... later, when the layout has settled: session.start_connect(cols, rows);
//   session.send_key(bytes);                      // typed keys, before or after the connection
//   session.tick();                               // every 33 ms: liveness and a missed wake-up
//   session.pump();                               // when events.pump_later asked for another turn
//   session.close();                              // the page closes; then the page detaches
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "app/session_kind.h"
#include "app/ssh_reconnect.h"
#include "terminal/terminal_buffer.h"
#include "transport/serial_ports.h"
#include "transport/session_config.h"
#include "transport/session_transport.h"

namespace korvanex {

class SSHSession;
class SessionLog;
struct SshOptions;

// What the page's status line says, as a state; the page picks the words by kind.
enum class SessionStatus {
  NotConnected,   // never connected
  Connecting,     // a connect attempt is in progress
  Connected,      // the transport is connected
  ConnectFailed,  // the last attempt failed
  Closed,         // a connected transport was disconnected or hung up
  Waiting,        // the far end went away; waiting for it to come back
};

// How a session follows its far end once a connection stood (see the top of the file).
struct ReattachOptions {
  bool serial = true;  // serial pages wait for their port
  bool ssh = true;     // SSH pages reconnect (config.ini [ssh] reconnect)
  // Pauses before the SSH retries and how long they go on (app/ssh_reconnect.h).
  std::vector<std::chrono::milliseconds> ssh_delays = SshRetrySchedule{}.delays;
  std::chrono::milliseconds ssh_give_up = SshRetrySchedule{}.give_up;
  // A serial wait wakes on new device nodes at once; this slow poll covers what inotify misses.
  std::chrono::milliseconds serial_poll = std::chrono::seconds(1);
  // A port that is there but would not open yet (udev still setting its permissions, a flasher
  // still holding it) is tried again after this pause.
  std::chrono::milliseconds serial_retry = std::chrono::milliseconds(100);
  SerialSysfs sysfs;  // where USB adapters are looked up (tests fake it)
};

// What came back after a wait, for the page's status line and tab.
struct ReattachReport {
  enum class Kind {
    port_back,  // serial: the port opened again
    link_back,  // SSH: the same boot of the board (or its boot id is unknown)
    rebooted,   // SSH: a new boot id
  };
  Kind kind = Kind::port_back;
  std::chrono::system_clock::time_point lost_at, back_at;
  std::chrono::milliseconds down{0};
  std::string where;        // serial: the path opened (a re-numbered adapter's new name)
  std::string marker_line;  // the marker written into the buffer
};


// Makes the (unconnected) transport of a connect attempt; throws a readable error when the
// session cannot have one.
using SessionTransportFactory =
    std::function<std::shared_ptr<SessionTransport>(const SessionConfig& config, Cols, Rows)>;

// The program's transport for a terminal session of `config`'s kind: a serial port, a local shell
// (also the ADB shell) or SSH with the options `ssh_options` makes (asked only for SSH). Throws a
// readable error for a kind that has no terminal.
[[nodiscard]] std::shared_ptr<SessionTransport> make_transport_for_kind(
    const SessionConfig& config, Cols cols, Rows rows, const std::function<SshOptions()>& ssh_options);

class TerminalSession {
 public:
  // Longest time one pump turn spends feeding the buffer before yielding to the event loop.
  static constexpr std::chrono::milliseconds kPumpBudget{8};
  // A turn asked of the page that has not come after this long is taken by the tick instead.
  static constexpr std::chrono::milliseconds kLostTurn{100};
  // Keys typed before the connection exists are kept up to this many; the oldest go first.
  static constexpr std::size_t kMaxPendingKeys = 64;

  // What the page hears from the session, all on the GUI thread. Unset members are skipped.
  struct Events {
    std::function<void(SessionStatus)> status;
    // The attempt succeeded; the transport is in place and its output is being pumped.
    std::function<void()> connected;
    // The attempt failed with this readable message and kind (the factory refusing the kind is
    // ConnectFailure::other).
    std::function<void(const std::string& message, ConnectFailure failure)> connect_failed;
    // Output was fed into the buffer: the page repaints (and looks at the host's title).
    std::function<void()> output;
    // Output is still waiting after a pump turn: call pump() again after the event loop has had
    // a turn (input and painting first).
    std::function<void()> pump_later;
    // The far end hung up; its last output is in the buffer and the session is Closed.
    std::function<void()> ended;
    // The far end went away and the session waits for it (status Waiting already reported).
    std::function<void()> waiting;
    // SSH while waiting: the next attempt starts in this long (0: one starts now).
    std::function<void(std::chrono::milliseconds)> retry_in;
    // A wait ended with the connection back; the marker line is in the buffer.
    std::function<void(const ReattachReport&)> reattached;
    // SSH: the wait ended without a connection, with the last attempt's readable message and
    // kind; the session is Closed. A refusal kind (is_refusal: host key, login) stopped it at
    // once; ConnectFailure::other means the retry period ran out.
    std::function<void(const std::string& message, ConnectFailure failure)> gave_up;
  };

  // `buffer` outlives the session; its replies to the host's queries go out through the transport.
  TerminalSession(TerminalBuffer& buffer, const SessionConfig& config, GuiPoster poster,
                  SessionTransportFactory factory);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  Events events;

  // The page's configuration changed; the next key and the next attempt follow it.
  void set_config(const SessionConfig& config) { config_ = config; }
  void set_reattach(ReattachOptions options) { reattach_ = std::move(options); }
  [[nodiscard]] const ReattachOptions& reattach_options() const { return reattach_; }
  // Reads the board's boot id after each SSH connect (the program's default runs one command).
  void set_boot_id_reader(BootIdReader reader) { boot_id_reader_ = std::move(reader); }
  // Words of the marker lines, looked up in the program's catalog (the key itself by default).
  std::function<std::string(const std::string& key)> translate;

  // Log to file: while on, each connection writes what it receives to a new file under
  // `data_dir`/logs/serial (see app/session_log.h), stamped at each line when `timestamps`.
  // Turning it on while connected starts a file at once. Returns the readable error when the
  // file cannot be made (logging is then off), else "".
  std::string set_logging(bool on, bool timestamps, const std::filesystem::path& data_dir);
  [[nodiscard]] bool logging() const { return log_on_; }
  // The file of the current connection, or empty.
  [[nodiscard]] std::filesystem::path log_file() const;

  // Arrival times of lines (serial pages, for the timestamp column): while on, each line of the
  // main screen remembers the local time its first character arrived, as the log stamps it (a
  // line begins after a line feed; a bare carriage return stays on the line). Times are kept by
  // absolute line number, buffer.scrolled_lines() + screen row, outside the buffer's cells, for
  // at most the scrollback's and the screen's lines; a line that leaves the scrollback loses
  // its time. Off (the default) costs nothing; turning it off forgets every time.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  void set_line_times(bool on, WallClock clock = {});
  [[nodiscard]] bool line_times() const { return times_on_; }
  // When absolute line `line` began to arrive, if it is known.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> line_time(long long line) const;
  [[nodiscard]] std::size_t line_times_kept() const { return times_.size(); }

  // Starts an attempt for `config`: status Connecting and a transport from the factory, not yet
  // connecting. False when refused (already connected or connecting) or when the factory threw
  // (then ConnectFailed has been reported).
  bool begin_connect(const SessionConfig& config, Cols cols, Rows rows);
  // Starts the connect worker of the attempt begun, once: the buffer and the far end's terminal
  // are made `cols` x `rows`. Does nothing without an attempt waiting to start.
  void start_connect(Cols cols, Rows rows);
  // True between begin_connect() and start_connect() of a live attempt.
  [[nodiscard]] bool waiting_to_start() const { return connecting_ && !worker_started_ && connect_transport_; }

  // Lets go of a connected transport (status Closed) and forgets pending keys and undelivered
  // output; while waiting, stops the wait (status Closed, the keys typed meanwhile dropped).
  // False, changing nothing, when there is neither.
  bool disconnect();
  // SSH while waiting: start the next attempt now instead of after the pause.
  void retry_now();
  // Serial: asks the port's reader for a break and returns at once. False without a connected
  // serial port, or while a break is still under way.
  bool send_break();
  // The page is closing: disconnects, and aborts an attempt in progress where its transport
  // supports that; a late completion closes its transport instead of handing it over.
  void close();

  // A typed key or paste. Serial Enter (a lone CR or LF) goes out as CR LF; before the
  // connection exists the bytes wait (the last kMaxPendingKeys sends) and go first once it does.
  void send_key(std::string_view data);
  // Typed text (an ESC before it for Alt) in the page's encoding; a character it lacks becomes
  // "?", and an encoding the codec does not know falls back to UTF-8. Then as send_key.
  void send_text(std::u32string_view text, bool esc_prefix = false);
  // Pasted text the same way, framed for bracketed paste when the program asked for it (and
  // with its ESCs taken out, so a paste cannot end the frame early).
  void send_paste(std::u32string_view text);
  // The canvas's size changed: the buffer and the far end follow. True when anything changed.
  bool resize(Cols cols, Rows rows);

  // Drains and feeds within kPumpBudget; asks for another turn while output remains.
  void pump();
  // The page's liveness tick: a transport that ended takes the hang-up path, else pump(), unless
  // the page has a turn of the pump coming already (asked for less than kLostTurn ago).
  void tick();

  [[nodiscard]] bool is_connected() const { return transport_ && transport_->is_alive(); }
  [[nodiscard]] bool has_transport() const { return transport_ != nullptr; }
  [[nodiscard]] bool connecting() const { return connecting_; }
  [[nodiscard]] bool waiting() const { return waiter_ != nullptr || ssh_retries_ != nullptr; }
  // What the session waits for: the port's path, or the SSH host.
  [[nodiscard]] const std::string& waiting_for() const { return waiting_for_; }
  // The boot id read at the last SSH connect ("" when unknown).
  [[nodiscard]] const std::string& boot_id() const { return boot_id_; }
  [[nodiscard]] SessionStatus status() const { return status_; }
  // Why the last connection ended (its transport's word; unknown while it stands or for one the
  // user disconnected).
  [[nodiscard]] const TransportEnd& last_end() const { return last_end_; }
  [[nodiscard]] std::size_t pending_key_count() const { return pending_keys_.size(); }
  [[nodiscard]] SessionKind kind() const { return session_kind(config_); }
  // The connected transport, or null.
  [[nodiscard]] std::shared_ptr<SessionTransport> transport() const { return transport_; }
  // The connected SSH transport (for the file browser, the status panel and device actions), or
  // null when the session is not a connected SSH one.
  [[nodiscard]] std::shared_ptr<SSHSession> ssh() const;

 private:
  struct Waiter;

  void on_connect_ok(std::shared_ptr<SessionTransport> transport, std::string boot_id);
  void on_connect_failed(const std::string& message, ConnectFailure failure);
  void adopt(std::shared_ptr<SessionTransport> transport);
  void on_data_ready() { pump(); }
  // Every piece of text goes into the buffer here, so that line times follow it.
  void feed_buffer(std::u32string_view text);
  void stamp_line(std::chrono::system_clock::time_point when);
  bool feed_pending(std::chrono::steady_clock::time_point deadline);
  void drain_last_output();
  void hang_up();
  bool follows_far_end() const;
  void lose_connection();
  void start_waiter();
  void stop_waiter();
  void start_ssh_retries();
  void on_reattached(const std::shared_ptr<Waiter>& waiter, std::shared_ptr<SessionTransport> transport,
                     std::string where);
  void on_ssh_back(std::shared_ptr<SessionTransport> transport, const std::string& boot_id);
  void come_back(std::shared_ptr<SessionTransport> transport, std::string where, ReattachReport report);
  void on_gave_up(const std::string& message, ConnectFailure failure);
  void write_marker(const std::string& text);
  void open_log();
  void set_status(SessionStatus status);

  TerminalBuffer& buffer_;
  GuiPoster poster_;
  SessionTransportFactory factory_;
  // The page's configuration as of the last set_config() or attempt (kind, encoding, start-up command).
  SessionConfig config_;
  std::shared_ptr<SessionTransport> transport_;
  // The transport of an attempt in progress (held by its worker too), so that close() can abort it.
  std::shared_ptr<SessionTransport> connect_transport_;
  std::deque<std::string> pending_keys_;
  std::u32string pending_text_;
  SessionStatus status_ = SessionStatus::NotConnected;
  bool connecting_ = false;
  bool worker_started_ = false;
  bool closed_ = false;
  bool pump_busy_ = false;
  // A turn asked of the page (events.pump_later) and not run yet, and when it was asked.
  bool turn_asked_ = false;
  std::chrono::steady_clock::time_point turn_asked_at_{};
  // Set by the reader's wake-up, cleared when the pump finds nothing more; shared with the
  // reader's callback, which may outlive the session for a moment.
  std::shared_ptr<std::atomic<bool>> wake_pending_ = std::make_shared<std::atomic<bool>>(false);

  ReattachOptions reattach_;
  BootIdReader boot_id_reader_;
  std::shared_ptr<Waiter> waiter_;  // while a serial page waits for its port
  std::unique_ptr<SshRetries> ssh_retries_;  // while an SSH page reconnects
  std::string waiting_for_;
  std::string current_port_;        // serial: the path the connection opened
  SerialPortIdentity port_identity_;
  std::string boot_id_;
  TransportEnd last_end_;
  std::chrono::system_clock::time_point lost_at_;
  std::chrono::steady_clock::time_point lost_steady_;
  bool log_on_ = false, log_timestamps_ = true;
  std::filesystem::path log_dir_;
  std::unique_ptr<SessionLog> log_;
  std::string log_error_;
  bool times_on_ = false;
  bool at_line_start_ = true;
  WallClock clock_;
  // (absolute line, arrival time), ascending by line.
  std::deque<std::pair<std::uint64_t, std::chrono::system_clock::time_point>> times_;
};

}  // namespace korvanex
