// The steps every SSH connection of ours takes before it does its own work: the libssh session
// set up with our options, the host key checked against our known_hosts, and the login. The
// terminal's connection (ssh_session.h) and the SFTP transfer connection (remote/sftp_connection.h)
// both go through them, so the two can never trust or refuse differently.
//
// Each step runs on a connecting worker thread and throws on failure: ConnectError with its kind
// where the failure is a refusal (a changed or refused host key, a refused login), which a
// reconnecting page must not retry; std::runtime_error for everything that broke off.
#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "transport/ssh_session.h"

namespace korvanex {

// Who logs in where, and with what. `password` doubles as the key file's passphrase when a key
// file is given; a password asked from the user during the login is kept in it.
struct SshLogin {
  std::string host;
  int port = 22;
  std::string username;
  std::string key_path;
  std::string password;
};

// True while the connect may go on; false once the caller closed the connection meanwhile (a
// question answered after that is not acted on).
using StillWanted = std::function<bool()>;

// A new libssh session for `login` with our options: ~/.ssh/config ignored, our known_hosts as
// the only store, the connect time-out, TCP_NODELAY and our cipher order. Not yet connected.
// Throws when libssh cannot make one.
ssh_session new_ssh_session(const SshLogin& login, const SshOptions& options);

// Checks the connected session's host key against options.known_hosts: a revoked, unreadable,
// changed or other-type key refuses; an unknown one is put to options.confirm_host_key and, once
// accepted, stored.
void check_host_key(ssh_session s, const SshLogin& login, const SshOptions& options,
                    const StillWanted& still_wanted);

// Logs in: the key file (asking for its passphrase through options.ask_secret when it is
// encrypted), else the agent's and the default keys, then the password (asked when none is set)
// by password or keyboard-interactive login.
void log_in(ssh_session s, SshLogin& login, const SshOptions& options, const StillWanted& still_wanted);

// "host:port", as the messages name a server.
std::string ssh_where(const std::string& host, int port);

// libssh's last error on `s`, or "unknown error".
std::string ssh_error_text(ssh_session s);

}  // namespace korvanex
