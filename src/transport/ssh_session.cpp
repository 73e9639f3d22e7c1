// SSH transport over libssh; see ssh_session.h for the threading, security and liveness rules.
#include "transport/ssh_session.h"

#include <libssh/server.h>  // ssh_send_keepalive() is declared there but works for clients too
#include <poll.h>
#include <sys/socket.h>
#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cstring>
#include <cctype>
#include <vector>

#include "platform/trace.h"
#include "text/strings.h"
#include "transport/known_hosts.h"
#include "transport/ssh_login.h"

namespace korvanex {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using LinkLock = std::unique_lock<std::timed_mutex>;

// The reader hands the shell's output to the queue once this much has come (or when libssh has
// nothing more for now).
constexpr std::size_t kReadBatch = 65536;
// Room for a batch: the last packet taken may carry the batch past kReadBatch by up to the
// channel's largest packet (libssh asks for 32 KiB ones), and a batch that grows past its memory
// is copied into more.
constexpr std::size_t kBatchRoom = kReadBatch + (40u << 10);
// At most this much of the shell's output waits in SshLink::shell_output for the reader; more is
// left in libssh's channel buffers, which hold back the channel's window (see SshLink).
constexpr std::size_t kShellBacklog = std::size_t(1) << 20;
// How much libssh asks the socket for at a time (its MAX_BUF_SIZE). Only a hint for when to read
// on: were it larger, the reader would merely sleep in poll a little more often.
constexpr std::uint64_t kSocketStep = 4096;
// The receive window the reader keeps open for the shell's output (see _reader_loop).
constexpr std::size_t kChannelWindow = std::size_t(2) << 20;
constexpr std::size_t kWriteChunk = 32768;
// While the reader goes on reading, a batch that finds the queue empty within this time of the
// consumer's last wake-up leaves the wake-up owed: it is delivered with the first batch after
// this time, before the reader waits for room in a full queue, and whenever the reader runs out
// of data and waits on the socket. So output is never held back while the reader sleeps (an
// echo, a prompt, each packet of a pty that the reader keeps up with), and a flood that keeps
// the reader busy wakes the consumer about once a millisecond instead of once per batch.
// (Deferring also across the reader's own sleeps saved more wake-ups but cost the pty path a
// few per cent on a 2-core machine, where a consumer that runs often keeps the CPUs from idling
// between packets.)
constexpr auto kWakeGap = std::chrono::microseconds(1000);
// How long the reader waits after the shell's EOF for its exit-status and the channel's close.
constexpr auto kShellEndGrace = std::chrono::seconds(2);

std::string libssh_error(ssh_session s) { return ssh_error_text(s); }

// Sleeps until the socket has something for us (or can take more, when `want_write`), at most
// `ms`. Short waits: another thread may consume what arrives, so callers look again soon.
void wait_socket(int fd, bool want_write, int ms) {
  if (fd < 0) return;
  pollfd p{fd, short(POLLIN | (want_write ? POLLOUT : 0)), 0};
  ::poll(&p, 1, ms);
}

bool write_pending(ssh_session s) { return (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0; }

// Runs a libssh call that answers SSH_AGAIN in non-blocking mode until it completes or
// `deadline` passes (then SSH_AGAIN is returned). Between tries the socket is waited on with the
// lock released, so that the reader and writers go on meanwhile. The session is blocking again
// whenever the lock is free.
template <class Op>
int run_nonblocking(ssh_session s, int fd, Clock::time_point deadline, LinkLock* lock, Op op) {
  for (;;) {
    ssh_set_blocking(s, 0);
    int rc = op();
    bool want_write = write_pending(s);
    ssh_set_blocking(s, 1);
    if (rc != SSH_AGAIN || Clock::now() >= deadline) return rc;
    if (lock) lock->unlock();
    wait_socket(fd, want_write, 10);
    if (lock) lock->lock();
  }
}

std::string where(const std::string& host, int port) { return ssh_where(host, port); }

}  // namespace

// ---------------------------------------------------------------------------------------------

detail::SshLink::~SshLink() { release(); }

void detail::SshLink::release() noexcept {
  if (session) ssh_set_blocking(session, 0);  // closing must never wait for a dead peer
  if (sftp) sftp_free(sftp);
  sftp = nullptr;
  if (shell) {
    ssh_channel_close(shell);
    ssh_channel_free(shell);
  }
  shell = nullptr;
  if (session) {
    ssh_disconnect(session);
    ssh_free(session);
  }
  session = nullptr;
  fd = -1;
}

std::string SftpClient::error_text(sftp_session sftp) {
  return sftp ? libssh_error(sftp->session) : std::string("SSH session is not connected.");
}

// A connection being built by connect(); freed unless it is handed to the link.
struct SSHSession::Pending {
  ssh_session session = nullptr;
  ssh_channel shell = nullptr;
  int fd = -1;
  ~Pending() {
    if (session) ssh_set_blocking(session, 0);
    if (shell) ssh_channel_free(shell);
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

SSHSession::SSHSession(std::string host_, int port_, std::string username_, std::string password,
                       std::string key_path, std::string encoding, Cols cols, Rows rows,
                       SshOptions options)
    : SessionTransport(std::move(encoding)),
      host(std::move(host_)),
      port(port_),
      username(std::move(username_)),
      _password(std::move(password)),
      _key_path(std::move(key_path)),
      _cols(cols.value),
      _rows(rows.value),
      _options(std::move(options)) {}

SSHSession::SSHSession(const SessionConfig& c, Cols cols, Rows rows, SshOptions options)
    : SSHSession(c.host, c.port, c.username, c.password, c.key_path, c.encoding, cols, rows,
                 std::move(options)) {}

SSHSession::~SSHSession() { close(); }

void SSHSession::connect() {
  {
    std::lock_guard lock(_connect_mutex);
    if (_state.load() != SshState::Unconnected || _stopping())
      throw std::runtime_error("SSH session cannot be reopened.");
    _state = SshState::Connecting;
  }
  Pending p;
  try {
    SshLogin login{host, port, username, _key_path, _password};
    p.session = new_ssh_session(login, _options);
    ssh_session s = p.session;
    ssh_set_counters(s, &_link->received, nullptr);
    if (ssh_connect(s) != SSH_OK)
      throw std::runtime_error("Cannot connect to " + where(host, port) + ": " + libssh_error(s));
    p.fd = ssh_get_fd(s);
    {
      std::lock_guard lock(_connect_mutex);
      if (_stopping()) throw std::runtime_error("Connection closed.");
      _connecting_fd = p.fd;
    }

    auto still_wanted = [this] { return !_stopping(); };
    check_host_key(s, login, _options, still_wanted);
    log_in(s, login, _options, still_wanted);
    _password = login.password;
    _open_shell(p);

    {
      std::lock_guard lock(_connect_mutex);
      _connecting_fd = -1;
      if (_stopping()) throw std::runtime_error("Connection closed.");
      LinkLock link_lock(_link->mutex);
      _link->session = p.session;
      _link->shell = p.shell;
      _link->fd = p.fd;
      p.session = nullptr;
      p.shell = nullptr;
      _state = SshState::Connected;
      _start_reader("ssh-reader", [this] { _reader_loop(); });
    }
  } catch (...) {
    std::lock_guard lock(_connect_mutex);
    _connecting_fd = -1;
    _state = SshState::Closed;
    throw;
  }
}

void SSHSession::_open_shell(Pending& p) {
  ssh_session s = p.session;
  const auto deadline = Clock::now() + _options.connect_timeout;
  p.shell = ssh_channel_new(s);
  if (!p.shell) throw std::runtime_error("Cannot create a channel: " + libssh_error(s));
  ssh_channel ch = p.shell;
  // The shell's data is taken from each packet as libssh reads it (instead of being copied into
  // libssh's channel buffer and out again by a read): one copy less per byte, and standard
  // output and standard error stay in the order they were sent. Its end comes from callbacks too.
  detail::SshLink& link = *_link;
  link.shell_callbacks = {};
  link.shell_callbacks.userdata = &link;
  link.shell_callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* user) {
    static_cast<detail::SshLink*>(user)->exit_status.store(status);
  };
  link.shell_callbacks.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len,
                                                  int is_stderr, void* user) -> int {
    // libssh hands over everything its buffer for the stream holds (what an earlier call left
    // first) and keeps what is not taken.
    auto* l = static_cast<detail::SshLink*>(user);
    // (The waker outlives every call of this callback: close() joins the reader before it frees
    // the channel under the link's lock, and the session outlives close().)
    if (Waker* w = l->reader_waker.load(); w && std::this_thread::get_id() != l->reader_thread.load()) w->wake();
    if (l->shell_output.size() >= kShellBacklog) {
      l->held |= is_stderr ? 2u : 1u;
      return 0;
    }
    l->shell_output.append(static_cast<const char*>(data), len);
    return int(len);
  };
  link.shell_callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* signal, int,
                                                         const char*, const char*, void* user) {
    auto* l = static_cast<detail::SshLink*>(user);
    {
      std::lock_guard lock(l->signal_mutex);
      l->signal = signal ? signal : "";
    }
    l->killed.store(true);
  };
  ssh_callbacks_init(&link.shell_callbacks);
  ssh_add_channel_callbacks(ch, &link.shell_callbacks);
  auto fail = [&](const char* what, int rc) {
    throw std::runtime_error(std::string(what) + (rc == SSH_AGAIN ? ": the server did not answer in time."
                                                                  : ": " + libssh_error(s)));
  };
  int rc = run_nonblocking(s, p.fd, deadline, nullptr, [&] { return ssh_channel_open_session(ch); });
  if (rc != SSH_OK) fail("Cannot open a session channel", rc);
  if (_options.request_pty) {
    rc = run_nonblocking(s, p.fd, deadline, nullptr, [&] {
      return ssh_channel_request_pty_size(ch, "xterm-256color", _cols.load(), _rows.load());
    });
    if (rc != SSH_OK) fail("The server refused a terminal", rc);
  }
  rc = run_nonblocking(s, p.fd, deadline, nullptr, [&] { return ssh_channel_request_shell(ch); });
  if (rc != SSH_OK) fail("The server refused a shell", rc);
}

void SSHSession::close() {
  _request_stop();
  _waker.wake();
  {
    std::lock_guard lock(_connect_mutex);
    // A connect() in progress fails at once on a shut-down socket and then cleans up itself.
    if (_connecting_fd >= 0) ::shutdown(_connecting_fd, SHUT_RDWR);
  }
  _join_reader();
  _input.clear();
  {
    LinkLock lock(_link->mutex);
    _link->release();
  }
  SshState expected = SshState::Connected;
  _state.compare_exchange_strong(expected, SshState::Closed);
  expected = SshState::Unconnected;
  _state.compare_exchange_strong(expected, SshState::Closed);
}

bool SSHSession::is_alive() const noexcept {
  return _state.load() == SshState::Connected && !_stopping() && !_ended.load();
}

TransportEnd SSHSession::end_reason() const {
  std::lock_guard lock(_end_mutex);
  return _end;
}

void SSHSession::_require_connected() const {
  if (_state.load() != SshState::Connected) throw std::runtime_error("SSH session is not connected.");
}

void SSHSession::_mark_ended(TransportEnd::Kind how) noexcept {
  // What the shell said about its end counts first, whatever became of the link afterwards: a
  // server closes the connection right after the exit-status of the last shell.
  TransportEnd end;
  if (const int status = _link->exit_status.load(); status >= 0) {
    end.kind = TransportEnd::Kind::shell_exited;
    end.exit_status = status;
  } else if (_link->killed.load()) {
    end.kind = TransportEnd::Kind::shell_killed;
    std::lock_guard lock(_link->signal_mutex);
    end.signal = _link->signal;
  } else {
    end.kind = how;
  }
  {
    std::lock_guard lock(_end_mutex);
    _end = end;
  }
  _ended.store(true);
}

void SSHSession::send(std::string_view data) {
  if (data.empty()) return;
  _require_connected();
  if (_ended.load()) throw std::runtime_error("SSH channel is closed.");
  // The reader writes it (see _write_input): a far end that takes nothing must not hold up the
  // caller, and the GUI thread never waits for the connection's lock, which an SFTP request
  // may hold for a round trip.
  _input.push(data);
  _waker.wake();
}

void SSHSession::resize_pty(Cols cols, Rows rows) {
  _cols = cols.value;
  _rows = rows.value;
  if (_state.load() != SshState::Connected || !_options.request_pty) return;
  // Sent by the reader, for the same reasons as input, and before any input sent after it.
  _resize_wanted.store(true);
  _waker.wake();
}

bool SSHSession::_write_input(ssh_session s) {
  detail::SshLink& link = *_link;
  ssh_set_blocking(s, 0);
  // A resize asked for before some input is sent before it: resize_pty() sets the flag before
  // send() can queue what follows, and the flag is looked at before every write.
  auto apply_resize = [&] {
    if (_resize_wanted.exchange(false))
      ssh_channel_change_pty_size(link.shell, _cols.load(), _rows.load());  // errors are ignored
  };
  apply_resize();
  std::string error;
  // Non-blocking: libssh takes what the channel's window allows now (0 when it is shut) and
  // keeps what the socket cannot take yet, which the reader flushes once the socket is writable.
  // The rest waits for the far end's window adjustment, which wakes the reader as it arrives.
  const auto result = _input.flush([&](const char* data, std::size_t size) -> long {
    apply_resize();
    const int rc = ssh_channel_write(link.shell, data, uint32_t(std::min(size, kWriteChunk)));
    if (rc == SSH_ERROR) {
      error = libssh_error(s);
      return -1;
    }
    return rc > 0 ? rc : 0;
  });
  ssh_set_blocking(s, 1);
  if (result != PendingInput::Flush::Failed) return true;
  debug_print("SSH " + where(host, port) + " write failed: " + error + "; the session has ended.");
  return false;
}

void SSHSession::_reader_loop() {
  detail::SshLink& link = *_link;
  // Everything libssh has ready is gathered into one batch before it is queued: a pty yields
  // packets of about 4 KiB, and one queue entry (allocation, lock, wake-up check) per packet
  // costs more than the decryption of its bytes. The batch is link.shell_output, which libssh's
  // data callback fills as it reads packets; `spill` takes what libssh kept in its own buffers
  // while that was full (see SshLink), and the window top-up's read.
  std::string& out = link.shell_output;  // only touched with the link locked
  std::vector<char> spill(kReadBatch);
  std::uint64_t read_since_window = 0;  // shell output read since the window was last topped up
  const auto interval = std::max<Clock::duration>(_options.keepalive_interval, 1s);
  const auto dead_after = interval * std::max(1, _options.keepalive_count);
  auto last_heard = Clock::now();
  auto last_probe = last_heard;
  std::uint64_t heard_bytes = link.received.in_bytes;
  Clock::time_point last_wake{};  // when the consumer was last woken (see kWakeGap)
  bool hangup = false;
  // Why the loop ended; a shell's own word (exit-status, exit-signal) overrides it.
  TransportEnd::Kind how = TransportEnd::Kind::link_lost;
  // When the shell's EOF came without its exit-status and channel close yet.
  std::optional<Clock::time_point> eof_at;

  link.reader_thread = std::this_thread::get_id();
  link.reader_waker = &_waker;
  struct Unregister {
    detail::SshLink& link;
    ~Unregister() { link.reader_waker = nullptr; }
  } unregister{link};
  while (!_stopping()) {
    bool ended = false, backoff = false, want_write = false;
    LinkLock lock(link.mutex, std::defer_lock);
    if (lock.try_lock_for(20ms)) {
      ssh_session s = link.session;
      if (!link.shell) break;
      // Input first: a key typed during a flood goes out before the next batch is read.
      if (!_write_input(s)) ended = true;
      while (!ended) {
        int n = 0;
        bool drained = false;  // the last read emptied the socket
        if (out.size() < kReadBatch) {
          const std::uint64_t socket_before = link.received.in_bytes;
          const std::size_t out_before = out.size();
          // What libssh kept while the batch was full comes before anything newer: with bytes
          // in its buffer for a stream, libssh hands a new packet's data to the callback only
          // together with them.
          const int stream = (link.held & 1u) ? 0 : (link.held & 2u) ? 1 : -1;
          if (stream >= 0) {
            n = ssh_channel_read_nonblocking(link.shell, spill.data(), uint32_t(spill.size()), stream);
            if (n <= 0) link.held &= stream == 0 ? ~1u : ~2u;
            if (n == 0) continue;
          } else if (out.empty() && read_since_window >= kChannelWindow / 2) {
            // libssh keeps the shell's window between 0.64 and 1.28 MB and asks for no more unless
            // a read wants more than that: one read that may take a whole window every half
            // window keeps it at kChannelWindow, OpenSSH's size, with one window adjustment
            // per half window read. The server can then run further ahead while this thread
            // waits for the CPU or for room in the queue.
            if (spill.size() < kChannelWindow) spill.resize(kChannelWindow);
            read_since_window = 0;
            ssh_set_blocking(s, 0);
            n = ssh_channel_read_timeout(link.shell, spill.data(), uint32_t(kChannelWindow), 0, 0);
            ssh_set_blocking(s, 1);
          } else {
            // Reads the socket; the packets' data goes to `out` through the callback. libssh
            // returns bytes here only when it kept some (the callback refused them).
            n = ssh_channel_read_nonblocking(link.shell, spill.data(), uint32_t(spill.size()), 0);
          }
          if (n > 0) out.append(spill.data(), std::size_t(n));
          read_since_window += out.size() - out_before;
          // A socket read shorter than a step took all the socket had: asking again now would
          // only cost a poll that finds nothing. Hand the batch on and wait on the socket.
          drained = stream < 0 && link.received.in_bytes - socket_before < kSocketStep;
          if (out.size() > out_before && !drained) continue;
          // libssh reads the socket in steps of kSocketStep, each after a poll. A full step that
          // completed no packet means the rest of a large packet is very likely waiting already:
          // go on reading instead of sleeping in poll first and waking up for it.
          if (n == 0 && link.received.in_bytes - socket_before >= kSocketStep) continue;
        }
        if (!out.empty()) {
          // The batch is full or libssh has nothing more for now: hand it on without the lock,
          // since the queue may be full and make us wait for the consumer. A large batch is
          // moved; a small one is copied, so that the queue does not hold a batch's worth of
          // memory for each few bytes.
          std::string chunk, spare;
          const bool moved = out.size() >= kReadBatch / 4;
          if (moved) {
            chunk = std::move(out);
            out = std::string();
          } else {
            chunk.assign(out);
            out.clear();
          }
          lock.unlock();
          auto now = Clock::now();
          const bool wake_now = now - last_wake >= kWakeGap;
          if (!_push_chunk(std::move(chunk), wake_now ? Wake::now : Wake::later, moved ? &spare : nullptr)) {
            _mark_ended(TransportEnd::Kind::closed_here);
            return;
          }
          if (moved && spare.capacity() < kBatchRoom) spare.reserve(kBatchRoom);
          if (wake_now) last_wake = now;
          last_heard = Clock::now();  // waiting for room in the queue is not silence
          lock.lock();
          // Another thread's libssh call may have given the callback output meanwhile.
          if (moved && out.empty()) out.swap(spare);
          if (!_write_input(s)) ended = true;
          if (drained && n == 0 && !ssh_channel_is_eof(link.shell) && !ssh_channel_is_closed(link.shell)) break;
          continue;
        }
        if (n == SSH_EOF || ssh_channel_is_closed(link.shell) || ssh_channel_is_eof(link.shell)) {
          // The server ended the shell's output. Its exit-status follows the EOF (or comes just
          // before it), then the channel's close: wait a moment for them, so that a shell that
          // exited is told from one that was taken away. libssh's reads stop taking packets
          // from the socket once the EOF is in; asking for the exit status without blocking
          // takes what has arrived (the callbacks run as it does).
          if (!ssh_channel_is_closed(link.shell) && link.exit_status.load() < 0) {
            ssh_set_blocking(s, 0);
            (void)ssh_channel_get_exit_status(link.shell);
            ssh_set_blocking(s, 1);
          }
          if (!ssh_is_connected(s) || hangup) {
            ended = true;  // the link went with it
          } else if (ssh_channel_is_closed(link.shell) || link.exit_status.load() >= 0 || link.killed.load()) {
            how = TransportEnd::Kind::closed_by_server;
            ended = true;
          } else {
            const auto now = Clock::now();
            if (!eof_at) eof_at = now;
            if (now - *eof_at >= kShellEndGrace) {
              how = TransportEnd::Kind::closed_by_server;
              ended = true;
            }
          }
        } else if (n == SSH_ERROR) {
          if (!ssh_is_connected(s) || hangup) ended = true;
          else backoff = true;
        } else if (hangup) {
          ended = true;  // the socket is gone and nothing more can come
        }
        break;  // nothing more to read for now; wait on the socket
      }
      if (!ended) {
        auto now = Clock::now();
        if (now - last_heard >= interval && now - last_probe >= interval) {
          // A keepalive request wants a reply, so a live server always answers it. libssh keeps
          // the reply of the previous one pending until the next call, so the second call makes
          // sure a fresh request is on its way.
          ssh_set_blocking(s, 0);
          ssh_send_keepalive(s);
          ssh_send_keepalive(s);
          ssh_set_blocking(s, 1);
          last_probe = now;
        }
        want_write = write_pending(s);
      }
      if (link.received.in_bytes != heard_bytes) {
        heard_bytes = link.received.in_bytes;
        last_heard = Clock::now();
      }
      lock.unlock();
    }
    if (ended) break;
    auto now = Clock::now();
    if (now - last_heard >= dead_after) {
      debug_print("SSH " + where(host, port) + " stopped answering; the session is dead.");
      ::shutdown(link.fd, SHUT_RDWR);  // whatever waits on the socket fails now
      break;
    }
    auto next = last_heard + interval;
    if (next <= now) next = std::min(last_probe + interval, last_heard + dead_after);
    auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(next - now), 1ms, 1000ms);
    if (backoff) wait = 50ms;
    if (eof_at) wait = std::min(wait, 50ms);
    if (_wake_owed()) {
      // Nothing more to read for now: the consumer drains while this thread waits.
      _deliver_wake();
      last_wake = now;
    }
    FdEvents ev = wait_fd(link.fd, _waker, want_write, int(wait.count()));
    if (ev.readable || ev.hangup || ev.error) last_heard = Clock::now();
    if (ev.hangup || ev.error) hangup = true;
  }
  _deliver_wake();  // the last of the output is drained before the page learns of the end
  _mark_ended(_stopping() ? TransportEnd::Kind::closed_here : how);
}

std::shared_ptr<SftpClient> SSHSession::open_sftp() {
  if (_sftp_client) return _sftp_client;
  _require_connected();
  LinkLock lock(_link->mutex);
  if (!_link->session) throw std::runtime_error("SSH session is not connected.");
  sftp_session sftp = sftp_new(_link->session);
  if (!sftp) throw std::runtime_error("Cannot open SFTP: " + libssh_error(_link->session));
  if (sftp_init(sftp) != SSH_OK) {
    std::string err = libssh_error(_link->session);
    sftp_free(sftp);
    throw std::runtime_error("Cannot open SFTP: " + err);
  }
  _link->sftp = sftp;
  _sftp_client = std::make_shared<SftpClient>(_link);
  return _sftp_client;
}

std::string SSHSession::exec_command(std::string_view command, std::chrono::seconds timeout) {
  _require_connected();
  const std::string wire = encode_text(from_utf8(command), encoding());
  LinkLock lock(_link->mutex);
  ssh_session s = _link->session;
  if (!s) throw std::runtime_error("SSH session is not connected.");
  const int fd = _link->fd;
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) throw std::runtime_error("Cannot create a channel: " + libssh_error(s));
  struct ChannelGuard {
    LinkLock& lock;
    ssh_session s;
    ssh_channel ch;
    ~ChannelGuard() {
      if (!lock.owns_lock()) lock.lock();
      ssh_set_blocking(s, 0);
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      ssh_set_blocking(s, 1);
    }
  } guard{lock, s, ch};

  auto timed_out = [&] {
    return std::runtime_error("Command timed out after " + std::to_string(timeout.count()) + " s.");
  };
  auto deadline = Clock::now() + timeout;
  int rc = run_nonblocking(s, fd, deadline, &lock, [&] { return ssh_channel_open_session(ch); });
  if (rc == SSH_AGAIN) throw timed_out();
  if (rc != SSH_OK) throw std::runtime_error("Cannot open a command channel: " + libssh_error(s));
  rc = run_nonblocking(s, fd, deadline, &lock, [&] { return ssh_channel_request_exec(ch, wire.c_str()); });
  if (rc == SSH_AGAIN) throw timed_out();
  if (rc != SSH_OK) throw std::runtime_error("Cannot run the command: " + libssh_error(s));
  ssh_set_blocking(s, 0);
  ssh_channel_send_eof(ch);
  ssh_set_blocking(s, 1);

  // Both streams are read as they come (a command that fills its standard error window while we
  // wait for standard output to end would otherwise stall), and joined at the end.
  std::string out, err;
  std::vector<char> buf(16384);
  auto last_data = Clock::now();
  for (;;) {
    bool progress = false;
    for (int stream = 0; stream < 2; ++stream) {
      int n = ssh_channel_read_nonblocking(ch, buf.data(), uint32_t(buf.size()), stream);
      if (n > 0) {
        (stream ? err : out).append(buf.data(), std::size_t(n));
        progress = true;
      } else if (n == SSH_ERROR) {
        throw std::runtime_error("Command failed: " + libssh_error(s));
      }
    }
    if (progress) {
      last_data = Clock::now();
      continue;
    }
    if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) break;
    if (Clock::now() - last_data >= timeout) throw timed_out();
    bool want_write = write_pending(s);
    lock.unlock();
    wait_socket(fd, want_write, 10);
    lock.lock();
    if (!_link->session) throw std::runtime_error("SSH session is not connected.");
  }
  if (!err.empty()) out += "\n" + err;
  return to_utf8(trim_white_space(decode_text(out, encoding())));
}

std::unique_ptr<CommandStream> SSHSession::start_command(std::string_view command, std::chrono::seconds timeout) {
  _require_connected();
  const std::string wire = encode_text(from_utf8(command), encoding());
  LinkLock lock(_link->mutex);
  ssh_session s = _link->session;
  if (!s) throw std::runtime_error("SSH session is not connected.");
  const int fd = _link->fd;
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) throw std::runtime_error("Cannot create a channel: " + libssh_error(s));
  auto fail = [&](const std::string& what) {
    if (!lock.owns_lock()) lock.lock();
    if (_link->session) {
      ssh_set_blocking(s, 0);
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      ssh_set_blocking(s, 1);
    }
    return std::runtime_error(what);
  };
  auto deadline = Clock::now() + timeout;
  const std::string timed_out = "Command timed out after " + std::to_string(timeout.count()) + " s.";
  int rc = run_nonblocking(s, fd, deadline, &lock, [&] { return ssh_channel_open_session(ch); });
  if (rc == SSH_AGAIN) throw fail(timed_out);
  if (rc != SSH_OK) throw fail("Cannot open a command channel: " + libssh_error(s));
  rc = run_nonblocking(s, fd, deadline, &lock, [&] { return ssh_channel_request_exec(ch, wire.c_str()); });
  if (rc == SSH_AGAIN) throw fail(timed_out);
  if (rc != SSH_OK) throw fail("Cannot run the command: " + libssh_error(s));
  return std::make_unique<CommandStream>(_link, ch, fd);
}

CommandStream::~CommandStream() {
  LinkLock lock(_link->mutex);
  if (!_link->session) return;  // freeing the session freed its channels
  ssh_set_blocking(_link->session, 0);
  ssh_channel_close(_channel);
  ssh_channel_free(_channel);
  ssh_set_blocking(_link->session, 1);
}

std::string CommandStream::read(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::vector<char> buf(16384);
  LinkLock lock(_link->mutex);
  for (;;) {
    ssh_session s = _link->session;
    if (!s) throw std::runtime_error("SSH session is not connected.");
    std::string out;
    for (int stream = 0; stream < 2; ++stream) {
      for (;;) {
        int n = ssh_channel_read_nonblocking(_channel, buf.data(), uint32_t(buf.size()), stream);
        if (n == SSH_ERROR) throw std::runtime_error("Command failed: " + libssh_error(s));
        if (n <= 0) break;
        if (stream == 0) out.append(buf.data(), std::size_t(n));
      }
    }
    if (!out.empty()) return out;
    if (ssh_channel_is_eof(_channel) || ssh_channel_is_closed(_channel))
      throw std::runtime_error("The command ended.");
    if (Clock::now() >= deadline) return out;
    bool want_write = write_pending(s);
    lock.unlock();
    wait_socket(_fd, want_write, 10);
    lock.lock();
  }
}

}  // namespace korvanex
