// The SSH transport: one SSH-2 connection (libssh) carrying an interactive shell with a pty for
// the terminal, plus an SFTP session and one-shot commands on the same connection.
//
// Security: the connection fails closed, as OpenSSH does. ~/.ssh/config is never read (it could
// switch checking off or point at another known_hosts file); the program's own known_hosts file
// is the only store, user and global alike. The host key is decided before any authentication
// byte is sent: a key equal to the stored one goes on; a key for a host not in the file is put
// to the user through the HostKeyQuestion callback; everything else (a changed key, a known host
// presenting a key of another type, an unreadable entry for the host, a revoked key) refuses.
// Ciphers are only ever chosen among those OpenSSH enables by default; AES-GCM goes first where
// the CPU has AES instructions, because decryption is most of what receiving costs.
//
// Receiving: the shell's data is taken from each packet as libssh reads it (see SshLink) and
// queued in batches of up to about 64 KiB; while the reader keeps finding more, the page is
// woken about once a millisecond rather than for every batch (kWakeGap in the .cpp), and at
// once whenever the reader has nothing more to read.
//
// Threads: connect() runs on a worker thread; the reader "ssh-reader" receives the shell's
// output and also writes its input and size changes: send() and resize_pty() only hand them over
// and wake it, so the GUI thread never waits for the far end or for the connection's lock. The
// reader interleaves the two directions, so a large paste is echoed back while it is still being
// written, and a key typed during a flood goes out before the next batch is read. libssh sessions
// are not thread-safe, so every libssh call on the connection is made under one mutex, held only
// for non-blocking steps: the reader waits in poll() on the socket without it, and commands wait
// for the far end outside it too. SFTP calls (SftpClient::run) hold it for one request.
//
// Terminal and file transfers: the SFTP browser's transfers get a second SSH connection of their
// own, to the same host, port and user with the same credentials, accepted only when the server
// shows the very host key this connection accepted (so no second question). Why not one
// connection with a fairer lock: libssh's SFTP calls block until the server answers, holding the
// connection's lock for the whole round trip, so on one connection every block of a transfer
// stops the terminal's reader for a round trip of the board's link; std::timed_mutex promises no
// order, so a loop of requests can starve the reader outright, and a fair lock would end the
// starvation but not the round trips. A second connection costs one more login, once, and one
// more sshd process on the board; FileZilla, too, moves files on connections of their own. Until
// the SFTP browser opens it (and when a board refuses a second login), SFTP requests share this
// connection through SftpClient::run, one request per call; that can delay the terminal's output
// by a round trip, never the window. Short commands (exec_command: status probes, device
// actions) stay on this connection; they release the lock while they wait. SFTP requests and
// commands block until the far end answers: call them on a worker thread, never the GUI thread.
//
// Liveness: when the connection has been silent for keepalive_interval the reader sends an SSH
// keepalive request, which any live server answers. Any byte from the server counts as an
// answer, whichever libssh call happened to read it (libssh's socket counter is the witness;
// the reply to a keepalive is often read inside the next keepalive call, never by the reader's
// own read). After keepalive_interval * keepalive_count of silence the far end counts as dead,
// the socket is shut down (so whatever waits on it fails at once) and is_alive() turns false. A
// frozen or vanished board is thus reported within about 45 s with the defaults, instead of
// hanging.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/fd_wait.h"
#include "transport/session_config.h"
#include "transport/session_transport.h"

namespace korvanex {

// What the user is asked about a server whose host has no key in known_hosts yet.
struct HostKeyQuestion {
  std::string host;
  int port = 22;
  std::string key_type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string fingerprint;  // "SHA256:" followed by the unpadded base64 digest
};

// Called on the connecting worker thread, which waits for the answer (typically the callback
// posts the question to the GUI thread and waits on a future). true accepts and stores the key.
using HostKeyCallback = std::function<bool(const HostKeyQuestion&)>;

// What the user is asked for when a login needs a secret the session was not given: the
// password (no key file, the agent's and the default keys refused, the server takes passwords),
// or the passphrase of an encrypted key file.
struct SecretQuestion {
  enum class Kind { Password, KeyPassphrase };
  Kind kind = Kind::Password;
  std::string host;
  int port = 22;
  std::string username;
  std::string key_path;  // KeyPassphrase only
};

// Called on the connecting worker thread, which waits for the answer; nullopt when the user
// declined, which ends the connect.
using SecretCallback = std::function<std::optional<std::string>(const SecretQuestion&)>;

struct SshOptions {
  // The store of accepted host keys (the program's known_hosts). Required.
  std::filesystem::path known_hosts;
  // Asked about a host not yet in the store; without one, such a key is refused.
  HostKeyCallback confirm_host_key;
  // Asked for a password or key passphrase the login needs and the session lacks, once per
  // connect; without one, such a login fails.
  SecretCallback ask_secret;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds keepalive_interval{15};
  int keepalive_count = 3;
  // Where the user's default keys (id_ed25519, id_ecdsa, id_rsa) are looked for when neither a
  // key file nor a password is configured; empty means libssh's default, ~/.ssh.
  std::filesystem::path ssh_dir;
  // false opens the shell without a terminal: for measurements of the transport alone. The
  // shell then reads commands from its standard input without a prompt or echo, and output
  // arrives as the far program writes it instead of in a pty's small reads.
  bool request_pty = true;
};

// Connection state; it only moves forward.
enum class SshState { Unconnected, Connecting, Connected, Closed };

namespace detail {
// The libssh objects of one connection and the mutex every call on them is made under. Shared by
// the session and the SFTP clients it hands out, so that a client kept past close() finds the
// handles gone (and fails cleanly) instead of dangling.
struct SshLink {
  std::timed_mutex mutex;
  ssh_session session = nullptr;
  ssh_channel shell = nullptr;
  sftp_session sftp = nullptr;
  int fd = -1;
  // Bytes and packets read from the socket, counted by libssh however the read came about (a
  // channel read, a keepalive call, an SFTP request). The reader's liveness check uses it.
  ssh_counter_struct received{};
  // How the shell said it ended (exit-status or exit-signal), recorded by libssh's channel
  // callbacks as the messages arrive, whichever libssh call happens to read them.
  std::atomic<int> exit_status{-1};
  std::atomic<bool> killed{false};
  // The shell's output, standard output and standard error in the order their packets came,
  // taken out of each packet by libssh's data callback (which runs under `mutex`, whichever
  // libssh call read the packet); the reader moves it to the receive queue. Bounded: once it
  // holds kShellBacklog bytes (ssh_session.cpp) the callback takes nothing more and libssh keeps
  // the rest in its channel buffers, which then stop the channel's window from opening further,
  // so the server waits; `held` says which streams (bit 0 output, bit 1 error) have bytes there.
  std::string shell_output;
  unsigned held = 0;
  // While the reader runs: its thread and its waker. A packet of the shell that another thread's
  // libssh call read (a command's, SFTP's) was taken from the socket behind the reader's back, so
  // the reader's wait on the socket would not end for it; the data callback wakes the reader then.
  std::atomic<std::thread::id> reader_thread{};
  std::atomic<Waker*> reader_waker{nullptr};
  std::mutex signal_mutex;
  std::string signal;
  ssh_channel_callbacks_struct shell_callbacks{};
  ~SshLink();
  void release() noexcept;  // frees SFTP, shell channel and session, in that order (lock held)
};
}  // namespace detail

// The SFTP session of a connection. libssh's sftp_* functions are called through run(), which
// holds the connection's lock for the duration of the call: keep each call to one request (a
// stat, a listing, one block of a file), not a whole transfer.
class SftpClient {
 public:
  explicit SftpClient(std::shared_ptr<detail::SshLink> link) : _link(std::move(link)) {}

  // Calls fn(sftp_session) with the connection locked; throws std::runtime_error
  // "SSH session is not connected." once the connection has been closed.
  template <class F>
  decltype(auto) run(F&& fn) {
    std::lock_guard lock(_link->mutex);
    if (_link->sftp == nullptr) throw std::runtime_error("SSH session is not connected.");
    return std::forward<F>(fn)(_link->sftp);
  }

  // libssh's last error text for the connection (call inside run(), after a failing call).
  static std::string error_text(sftp_session sftp);

 private:
  std::shared_ptr<detail::SshLink> _link;
};

// A command left running on a connection, its output read as it comes (the board-status probe
// that prints a record a second). Its standard input stays open and silent; its error output is
// dropped. Reads hold the connection's lock only for non-blocking steps, like exec_command.
class CommandStream {
 public:
  CommandStream(std::shared_ptr<detail::SshLink> link, ssh_channel channel, int fd)
      : _link(std::move(link)), _channel(channel), _fd(fd) {}
  ~CommandStream();  // closes the channel (unless the connection is already gone)
  CommandStream(const CommandStream&) = delete;
  CommandStream& operator=(const CommandStream&) = delete;

  // Waits up to `wait` for output and returns the bytes that arrived, possibly none. Throws
  // std::runtime_error once the command has ended or the connection is gone.
  std::string read(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<detail::SshLink> _link;
  ssh_channel _channel;
  int _fd;
};

class SSHSession final : public SessionTransport {
 public:
  // Opens nothing. The terminal page passes its terminal's size; SFTP-only and status-only
  // pages pass 80 x 24.
  SSHSession(std::string host, int port, std::string username, std::string password,
             std::string key_path, std::string encoding, Cols cols, Rows rows, SshOptions options);
  SSHSession(const SessionConfig& config, Cols cols, Rows rows, SshOptions options);
  // Closes. The object must outlive a connect() running on a worker thread: hold it in a
  // shared_ptr that the worker keeps too.
  ~SSHSession() override;

  // Connects (10 s time-out), checks the host key, authenticates, opens the shell with a pty
  // "xterm-256color" of cols x rows (unless options.request_pty is false) and starts the reader. Throws std::runtime_error with a
  // readable message on any failure; nothing stays open then. A host key that is not the
  // accepted one and a refused login throw ConnectError of host_key_refused (host_key_changed
  // when known_hosts holds another key of the same type) or login_refused.
  void connect() override;
  // Stops the reader (waiting for it) and closes SFTP, shell and connection. A connect() in
  // progress on another thread is aborted.
  void close() override;
  // Hands data to the reader, which writes it to the shell in order as the channel's window
  // allows, and returns at once. Throws std::runtime_error when not connected or the session
  // has ended; a later write failure ends the session (see SessionTransport).
  void send(std::string_view data) override;
  // Also left to the reader; ignored when not connected or without a pty.
  void resize_pty(Cols cols, Rows rows) override;
  [[nodiscard]] bool is_alive() const noexcept override;
  // A shell that ended says so before it closes its channel: exit-status (`exit`, logout) is
  // shell_exited, exit-signal shell_killed. A channel closed without either is closed_by_server;
  // a socket that fails or hangs up, a keepalive deadline missed or a failed write is link_lost.
  [[nodiscard]] TransportEnd end_reason() const override;

  // The connection's SFTP session, opened on first use and the same object afterwards.
  std::shared_ptr<SftpClient> open_sftp();

  // Runs `command` (UTF-8) in its own channel and returns its standard output, then LF and its
  // standard error when there is any, decoded in the session's encoding, trimmed, as UTF-8.
  // Fails when nothing arrives for `timeout`.
  std::string exec_command(std::string_view command,
                           std::chrono::seconds timeout = std::chrono::seconds(8));

  // Starts `command` (UTF-8) in its own channel and returns at once with the running command;
  // its output is in the session's encoding. Fails like exec_command when the channel or the
  // command cannot be opened within `timeout`.
  std::unique_ptr<CommandStream> start_command(std::string_view command,
                                               std::chrono::seconds timeout = std::chrono::seconds(8));

  [[nodiscard]] SshState state() const noexcept { return _state.load(); }

  const std::string host;
  const int port;
  const std::string username;

 private:
  struct Pending;  // a connection being built by connect()

  void _open_shell(Pending& p);
  void _reader_loop();
  // Reader: sends a pending resize and writes what the channel takes of the pending input, with
  // the connection locked; false when the write failed (traced; the session has ended).
  bool _write_input(ssh_session s);
  void _mark_ended(TransportEnd::Kind how) noexcept;
  void _require_connected() const;

  std::string _password;
  std::string _key_path;
  std::atomic<int> _cols, _rows;
  SshOptions _options;

  std::atomic<SshState> _state{SshState::Unconnected};
  std::shared_ptr<detail::SshLink> _link = std::make_shared<detail::SshLink>();
  PendingInput _input;              // what send() handed over; the reader writes it
  std::atomic<bool> _resize_wanted{false};  // resize_pty() asked for _cols x _rows
  std::mutex _connect_mutex;        // guards _connecting_fd between connect() and close()
  int _connecting_fd = -1;
  std::atomic<bool> _ended{false};  // the shell ended or the far end stopped answering
  mutable std::mutex _end_mutex;
  TransportEnd _end;                // why, set just before _ended
  std::shared_ptr<SftpClient> _sftp_client;
  Waker _waker;
};

}  // namespace korvanex
