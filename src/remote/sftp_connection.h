// An SSH connection of its own for file transfers: login, host-key check and a guarded start of
// the SFTP subsystem, handed out as an SftpClient like the page's shared one.
//
// Why a connection of its own: libssh's SFTP requests block until the far end answers while the
// connection's lock is held, so transfers on the terminal's connection would delay its output
// by a round trip per block (see transport/ssh_session.h). The SFTP browser and tools/sftp-copy
// open one SftpConnection each and run every listing and transfer on it, off the GUI thread.
//
// Host keys: checked against options.known_hosts exactly as the terminal's connection checks
// them (revoked lines, unreadable entries, changed keys all refuse). A host not in the file is
// put to options.confirm_host_key; the panel passes none, so its connection is accepted only
// when the server shows the key the page's own connection has already accepted and stored.
//
// Boards without SFTP: BusyBox/dropbear images often have no sftp-server. dropbear then accepts
// the subsystem request, its shell fails to start the program and the channel closes; libssh's
// sftp_init() waiting for the version reply on such a channel never returns and burns a core.
// open() therefore sends INIT at once and watches the channel while it waits: the channel's end
// (exit status, EOF, close) shuts the socket down and ends the wait, and a deadline
// (options.connect_timeout) guards the rest. Either way the caller gets kNoSftpService, never a
// hang, and a working board costs nothing but its VERSION reply.
//
// Threads: open() blocks (a worker calls it). The client's requests are made under the link's
// mutex (SftpClient::run). abort() may be called from any thread: it shuts the socket down, so
// whatever waits on the far end fails at once (Cancel on a frozen board).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "transport/ssh_session.h"

namespace korvanex {

// The message for a server that accepts logins but offers no SFTP.
inline constexpr const char* kNoSftpService =
    "This board offers no SFTP service (sftp-server is not installed).";

class SftpConnection {
 public:
  // Connects, checks the host key, logs in (key file with `password` as its passphrase; else
  // the agent's and the default keys, then `password` or options.ask_secret) and starts SFTP.
  // Throws std::runtime_error with a readable message; nothing stays open then.
  static std::unique_ptr<SftpConnection> open(const std::string& host, int port,
                                              const std::string& username, const std::string& password,
                                              const std::string& key_path, const SshOptions& options);
  // For a page's configuration.
  static std::unique_ptr<SftpConnection> open(const SessionConfig& config, const SshOptions& options);
  ~SftpConnection();
  SftpConnection(const SftpConnection&) = delete;
  SftpConnection& operator=(const SftpConnection&) = delete;

  // The client every SFTP operation of src/remote takes. Valid as long as the connection; after
  // close() its calls fail with "SSH session is not connected.".
  SftpClient& client() { return *_client; }
  std::shared_ptr<SftpClient> shared_client() { return _client; }

  // Shuts the socket down: every call waiting on the far end fails at once. Thread-safe.
  void abort() noexcept;
  // False once abort() or close() was called: the panel then opens a new connection.
  [[nodiscard]] bool usable() const noexcept { return !_aborted.load(); }
  // Frees SFTP and the connection (waits for a call in progress to end).
  void close() noexcept;

  const std::string host;
  const int port;

 private:
  SftpConnection(std::string host, int port);
  std::shared_ptr<detail::SshLink> _link;
  std::shared_ptr<SftpClient> _client;
  int _fd = -1;
  std::atomic<bool> _aborted{false};
};

}  // namespace korvanex
