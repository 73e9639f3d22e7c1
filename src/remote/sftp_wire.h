// SFTP requests written and replies read on the session's channel by ourselves, for what libssh
// 0.10 cannot do: several WRITE requests in flight (it waits for each reply), READs whose replies
// are awaited with a time-out and a cancel check, extended requests (posix-rename), and the
// OPEN/CLOSE/MKDIR/STAT/SETSTAT/REMOVE requests of many small files sent without waiting for
// each answer.
//
// Rules that keep libssh's own view of the channel intact: use the wire only inside one
// SftpClient::run call or between such calls with no libssh request outstanding, read every
// reply of every request sent before handing the session back to libssh, and take request ids
// from the session's own counter, so that ours and libssh's never collide. libssh reads a reply
// packet by packet, never ahead, so nothing of ours lands in its buffers.
//
// Protocol references: draft-ietf-secsh-filexfer-02 (version 3, what OpenSSH speaks) and
// OpenSSH's PROTOCOL for the posix-rename@openssh.com extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libssh/sftp.h>

namespace korvanex {

struct SftpReply {
  std::uint8_t type = 0;      // SSH_FXP_STATUS, SSH_FXP_DATA, ...
  std::uint32_t id = 0;
  std::uint32_t status = 0;   // for STATUS
  std::string message;        // for STATUS
  std::string_view data;      // for DATA and HANDLE: valid until the next read
};

class SftpWire {
 public:
  explicit SftpWire(sftp_session sftp) : _sftp(sftp) {}
  // Read ahead in large asks (downloads: widens libssh's receive window, see sftp_wire.cpp).
  void set_read_ahead(bool on) { _read_ahead = on; }

  // Each returns the request's id. Blocking writes; call when the channel's window has room
  // (window_room) or accept a wait for it.
  std::uint32_t send_read(ssh_string handle, std::uint64_t offset, std::uint32_t length);
  std::uint32_t send_write(ssh_string handle, std::uint64_t offset, std::string_view data);
  std::uint32_t send_extended(std::string_view name, const std::vector<std::string_view>& args);
  // OPEN for writing, created new (fails when the name exists), with permission bits `mode`.
  std::uint32_t send_open_new(std::string_view path, std::uint32_t mode);
  std::uint32_t send_close(std::string_view handle);
  std::uint32_t send_write(std::string_view handle, std::uint64_t offset, std::string_view data);
  std::uint32_t send_mkdir(std::string_view path, std::uint32_t mode);
  std::uint32_t send_stat(std::string_view path);
  std::uint32_t send_remove(std::string_view path);
  // SETSTAT of the exact permission bits and the access and modification times (seconds).
  std::uint32_t send_set_mode_and_times(std::string_view path, std::uint32_t mode, std::uint32_t atime,
                                        std::uint32_t mtime);
  // Bytes the far end will take without waiting for a window adjustment.
  std::uint32_t window_room() const;

  // Waits at most timeout_ms for one whole reply. false on time-out (call again: a partial
  // packet is kept); throws when the channel failed or closed.
  bool read_reply(int timeout_ms, SftpReply& out);

 private:
  std::uint32_t _next_id() { return ++_sftp->id_counter; }
  std::uint32_t _send_request(std::uint8_t type, std::string_view args);
  void _send(const std::string& packet);

  sftp_session _sftp;
  std::vector<char> _in;    // bytes read from the channel; replies not yet handed out start at _pos
  std::size_t _have = 0, _pos = 0;
  bool _read_ahead = false;
};

// Big-endian encoding of the protocol's integers and strings.
void wire_put_u32(std::string& out, std::uint32_t v);
void wire_put_u64(std::string& out, std::uint64_t v);
void wire_put_string(std::string& out, std::string_view s);

}  // namespace korvanex
