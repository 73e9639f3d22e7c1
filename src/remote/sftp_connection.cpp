// See sftp_connection.h.
//
// The session set-up, host-key check and login are the terminal connection's own
// (transport/ssh_login.h): the same store, the same refusals, the same order of authentication
// methods. What is this file's is the SFTP channel and its guarded start-up.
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
#include "transport/ssh_login.h"

namespace korvanex {
namespace {

using Clock = std::chrono::steady_clock;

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
  SshLogin login{host, port, username, key_path, password};
  ssh_session s = new_ssh_session(login, options);
  std::unique_ptr<SftpConnection> conn(new SftpConnection(host, port));
  auto& link = *conn->_link;
  std::lock_guard lock(link.mutex);
  link.session = s;
  if (ssh_connect(s) != SSH_OK)
    throw std::runtime_error("Cannot connect to " + ssh_where(host, port) + ": " + ssh_error_text(s));
  link.fd = conn->_fd = ssh_get_fd(s);
  check_host_key(s, login, options, {});
  log_in(s, login, options, {});

  ssh_channel ch = ssh_channel_new(s);
  if (!ch) throw std::runtime_error("Cannot open SFTP: " + ssh_error_text(s));
  if (ssh_channel_open_session(ch) != SSH_OK) {
    std::string err = ssh_error_text(s);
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
    throw std::runtime_error("Cannot open SFTP: " + ssh_error_text(s));
  }
  Watchdog guard(conn->_fd, options.connect_timeout);
  int rc = sftp_init(sftp);
  guard.disarm();
  watch.remove();
  if (rc != SSH_OK) {
    std::string err = ssh_error_text(s);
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
