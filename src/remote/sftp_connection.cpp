// See sftp_connection.h.
//
// The login follows the terminal connection's rules (transport/ssh_session.cpp) on purpose: the
// same store, the same refusals, the same order of authentication methods. It is kept apart
// because the transfer connection opens no shell and starts SFTP under its own guard.
#include "remote/sftp_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <libssh/callbacks.h>

#include "transport/known_hosts.h"

namespace korvanex {
namespace {

using Clock = std::chrono::steady_clock;

std::string where(const std::string& host, int port) { return host + ":" + std::to_string(port); }

std::string error_of(ssh_session s) {
  const char* e = s ? ssh_get_error(s) : nullptr;
  return e && *e ? e : "unknown error";
}

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

std::string sha256_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return {};
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = fp ? fp : "";
  ssh_string_free_char(fp);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

void check_host_key(ssh_session s, const std::string& host, int port, const SshOptions& options) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr)
    throw std::runtime_error("Cannot get the host key of " + where(host, port) + ": " + error_of(s));
  KeyPtr key(raw);
  const char* type_name = ssh_key_type_to_char(ssh_key_type(key.get()));
  std::string type = type_name ? type_name : "unknown";
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64)
    throw std::runtime_error("Cannot read the host key of " + where(host, port) + ".");
  std::string blob = b64;
  ssh_string_free_char(b64);
  std::string fingerprint = sha256_fingerprint(key.get());
  const auto& file = options.known_hosts;

  if (known_hosts_is_revoked(file, type, blob))
    throw std::runtime_error("The host key of " + where(host, port) + " has been revoked in known_hosts. "
                             "Connection refused.");
  if (known_hosts_has_unreadable_entry(file, host, port))
    throw std::runtime_error("Cannot check the host key of " + where(host, port) +
                             ": its entry in known_hosts cannot be read. The connection is refused.");
  std::string entries, unreadable;
  if (!known_hosts_entries_for(file, host, port, entries, &unreadable))
    throw std::runtime_error("Cannot check the host key of " + where(host, port) + ": " + unreadable +
                             ". The connection is refused.");
  switch (known_hosts_check_server(s, entries, file)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw std::runtime_error("The host key of " + where(host, port) + " has changed. It is now " + type + " " +
                               fingerprint + ". The connection is refused.");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      break;
    default:
      throw std::runtime_error("Cannot check the host key of " + where(host, port) + " against known_hosts: " +
                               error_of(s));
  }
  HostKeyQuestion q{host, port, type, fingerprint};
  if (!options.confirm_host_key || !options.confirm_host_key(q))
    throw std::runtime_error("The host key of " + where(host, port) + " (" + type + " " + fingerprint +
                             ") was not accepted.");
  std::string error;
  if (!known_hosts_append(file, host, port, type, blob, &error))
    throw std::runtime_error("Cannot store the host key of " + where(host, port) + ": " + error);
}

void authenticate(ssh_session s, const std::string& host, int port, const std::string& username,
                  std::string password, const std::string& key_path, const SshOptions& options) {
  auto answered = [&](int rc) {
    if (rc == SSH_AUTH_AGAIN)
      throw std::runtime_error("The server did not answer within " +
                               std::to_string(options.connect_timeout.count()) + " s during login.");
    return rc;
  };
  if (!key_path.empty()) {
    ssh_key raw = nullptr;
    int rc = ssh_pki_import_privkey_file(key_path.c_str(), password.empty() ? nullptr : password.c_str(),
                                         nullptr, nullptr, &raw);
    if (rc != SSH_OK && password.empty() && options.ask_secret) {
      auto answer = options.ask_secret(
          SecretQuestion{SecretQuestion::Kind::KeyPassphrase, host, port, username, key_path});
      if (!answer) throw std::runtime_error("No passphrase was given for the key file " + key_path + ".");
      rc = ssh_pki_import_privkey_file(key_path.c_str(), answer->c_str(), nullptr, nullptr, &raw);
    }
    if (rc != SSH_OK || raw == nullptr)
      throw std::runtime_error("Cannot load the key file " + key_path +
                               ": it is missing, unreadable, not a private key, or the passphrase is wrong.");
    KeyPtr key(raw);
    if (answered(ssh_userauth_publickey(s, nullptr, key.get())) == SSH_AUTH_SUCCESS) return;
    throw std::runtime_error("Authentication as " + username + " with the key file failed.");
  }
  int rc = answered(ssh_userauth_none(s, nullptr));
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc == SSH_AUTH_ERROR) throw std::runtime_error("Authentication failed: " + error_of(s));
  int methods = ssh_userauth_list(s, nullptr);
  if (password.empty()) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      rc = answered(ssh_userauth_publickey_auto(s, nullptr, nullptr));
      if (rc == SSH_AUTH_SUCCESS) return;
    }
    if (!options.ask_secret || !(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
      throw std::runtime_error("Authentication as " + username +
                               " failed: no key file or password is set, and the server accepted none of "
                               "the SSH agent's keys or the default keys.");
    auto answer = options.ask_secret(SecretQuestion{SecretQuestion::Kind::Password, host, port, username, {}});
    if (!answer || answer->empty())
      throw std::runtime_error("Authentication as " + username + " failed: no password was given.");
    password = std::move(*answer);
  }
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    rc = answered(ssh_userauth_password(s, nullptr, password.c_str()));
    if (rc == SSH_AUTH_SUCCESS) return;
    throw std::runtime_error("Authentication as " + username + " failed: wrong password?");
  }
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    for (int round = 0; round < 8; ++round) {
      rc = answered(ssh_userauth_kbdint(s, nullptr, nullptr));
      if (rc == SSH_AUTH_SUCCESS) return;
      if (rc != SSH_AUTH_INFO) break;
      int prompts = ssh_userauth_kbdint_getnprompts(s);
      if (prompts > 16) break;
      for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
        ssh_userauth_kbdint_setanswer(s, unsigned(i), echo ? "" : password.c_str());
      }
    }
  }
  throw std::runtime_error("Authentication as " + username + " failed.");
}

// Shuts `fd` down when `deadline` passes before disarm(): the guard of SFTP's start-up.
class Watchdog {
 public:
  Watchdog(int fd, Clock::duration limit) : _fd(fd) {
    _thread = std::thread([this, limit] {
      std::unique_lock lock(_mutex);
      if (!_cv.wait_for(lock, limit, [this] { return _done; })) {
        _fired = true;
        ::shutdown(_fd, SHUT_RDWR);
      }
    });
  }
  ~Watchdog() { disarm(); }
  void disarm() {
    {
      std::lock_guard lock(_mutex);
      _done = true;
    }
    _cv.notify_all();
    if (_thread.joinable()) _thread.join();
  }
  bool fired() const { return _fired; }

 private:
  int _fd;
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _done = false;
  std::atomic<bool> _fired{false};
  std::thread _thread;
};

bool channel_gone(ssh_channel ch) { return ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch); }

// Watches a channel while libssh's sftp_init() waits on it. libssh counts a channel as ended
// only once both its buffers are empty, and nothing reads standard error during sftp_init(): the
// shell's "sftp-server: not found" would keep the channel open in libssh's eyes and its read loop
// spinning for ever. So text on standard error is taken off the channel as it arrives (a working
// server may log there too; that is no failure), and the channel's end (EOF, close, exit status)
// shuts the socket down, which ends the wait at once. The callbacks run inside libssh's own
// reading, on the thread that holds the link's lock.
class ChannelEndWatch {
 public:
  ChannelEndWatch(ssh_channel channel, int fd) : _channel(channel), _fd(fd) {
    std::memset(&_cb, 0, sizeof _cb);
    ssh_callbacks_init(&_cb);
    _cb.userdata = this;
    _cb.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t len, int is_stderr, void*) {
      return is_stderr ? int(len) : 0;  // standard output stays for libssh
    };
    _cb.channel_eof_function = [](ssh_session, ssh_channel, void* self) { static_cast<ChannelEndWatch*>(self)->_end(); };
    _cb.channel_close_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<ChannelEndWatch*>(self)->_end();
    };
    _cb.channel_exit_status_function = [](ssh_session, ssh_channel, int, void* self) {
      static_cast<ChannelEndWatch*>(self)->_end();
    };
    _installed = ssh_add_channel_callbacks(_channel, &_cb) == SSH_OK;
    // What came before the callbacks were in place.
    char sink[512];
    while (ssh_channel_poll(_channel, 1) > 0 && ssh_channel_read_nonblocking(_channel, sink, sizeof sink, 1) > 0) {
    }
  }
  ~ChannelEndWatch() { remove(); }
  ChannelEndWatch(const ChannelEndWatch&) = delete;
  ChannelEndWatch& operator=(const ChannelEndWatch&) = delete;
  // Call before the channel is freed.
  void remove() {
    if (_installed) ssh_remove_channel_callbacks(_channel, &_cb);
    _installed = false;
  }
  bool ended() const { return _ended; }

 private:
  void _end() {
    if (_ended) return;
    _ended = true;
    ::shutdown(_fd, SHUT_RDWR);
  }
  ssh_channel _channel;
  int _fd;
  bool _installed = false;
  bool _ended = false;
  struct ssh_channel_callbacks_struct _cb;
};

}  // namespace

SftpConnection::SftpConnection(std::string host_, int port_)
    : host(std::move(host_)), port(port_), _link(std::make_shared<detail::SshLink>()) {}

SftpConnection::~SftpConnection() { close(); }

std::unique_ptr<SftpConnection> SftpConnection::open(const SessionConfig& c, const SshOptions& options) {
  return open(c.host, c.port, c.username, c.password, c.key_path, options);
}

std::unique_ptr<SftpConnection> SftpConnection::open(const std::string& host, int port,
                                                     const std::string& username, const std::string& password,
                                                     const std::string& key_path, const SshOptions& options) {
  if (host.empty()) throw std::runtime_error("No host is given.");
  if (port <= 0 || port > 65535) throw std::runtime_error("Invalid port: " + std::to_string(port));
  if (options.known_hosts.empty()) throw std::runtime_error("No known_hosts file is configured.");
  std::unique_ptr<SftpConnection> conn(new SftpConnection(host, port));
  auto& link = *conn->_link;
  std::lock_guard lock(link.mutex);
  link.session = ssh_new();
  ssh_session s = link.session;
  if (!s) throw std::runtime_error("Cannot create an SSH session.");
  bool process_config = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  unsigned int port_value = unsigned(port);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_value);
  if (!username.empty()) ssh_options_set(s, SSH_OPTIONS_USER, username.c_str());
  long timeout = long(options.connect_timeout.count());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  std::string kh = escape_libssh_path(options.known_hosts.string());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kh.c_str());
  if (!options.ssh_dir.empty()) {
    std::string dir = escape_libssh_path(options.ssh_dir.string());
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, dir.c_str());
  }
  // Without TCP_NODELAY every small request waits for the ACK of the previous one.
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  if (ssh_connect(s) != SSH_OK)
    throw std::runtime_error("Cannot connect to " + where(host, port) + ": " + error_of(s));
  link.fd = conn->_fd = ssh_get_fd(s);
  check_host_key(s, host, port, options);
  authenticate(s, host, port, username, password, key_path, options);

  ssh_channel ch = ssh_channel_new(s);
  if (!ch) throw std::runtime_error("Cannot open SFTP: " + error_of(s));
  if (ssh_channel_open_session(ch) != SSH_OK) {
    std::string err = error_of(s);
    ssh_channel_free(ch);
    throw std::runtime_error("Cannot open SFTP: " + err);
  }
  if (ssh_channel_request_subsystem(ch, "sftp") != SSH_OK) {
    ssh_channel_free(ch);
    throw std::runtime_error(kNoSftpService);
  }
  // A server that accepted the subsystem but cannot start it (dropbear runs it through the shell,
  // which says "not found") ends the channel; the watch below turns that into a quick failure of
  // sftp_init() instead of a spin. A working sftp-server costs nothing extra: INIT goes out at
  // once and its VERSION reply ends the wait. The watchdog guards a board that neither answers
  // nor ends the channel.
  ChannelEndWatch watch(ch, conn->_fd);
  if (channel_gone(ch)) {  // ended before the callbacks were in place
    watch.remove();
    ssh_channel_free(ch);
    throw std::runtime_error(kNoSftpService);
  }
  sftp_session sftp = sftp_new_channel(s, ch);
  if (!sftp) {
    watch.remove();
    ssh_channel_free(ch);
    throw std::runtime_error("Cannot open SFTP: " + error_of(s));
  }
  Watchdog guard(conn->_fd, options.connect_timeout);
  int rc = sftp_init(sftp);
  guard.disarm();
  watch.remove();
  if (rc != SSH_OK) {
    std::string err = error_of(s);
    bool gone = watch.ended() || guard.fired() || channel_gone(ch) ||
                err.find("channel is closed") != std::string::npos;
    sftp_free(sftp);  // frees the channel too
    throw std::runtime_error(gone ? std::string(kNoSftpService) : "Cannot open SFTP: " + err);
  }
  link.sftp = sftp;
  conn->_client = std::make_shared<SftpClient>(conn->_link);
  return conn;
}

void SftpConnection::abort() noexcept {
  _aborted = true;
  if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
}

void SftpConnection::close() noexcept {
  abort();
  std::lock_guard lock(_link->mutex);
  _link->release();
}

}  // namespace korvanex
