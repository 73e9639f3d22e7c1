// See sftp_wire.h.
#include "remote/sftp_wire.h"

#include <cstring>
#include <stdexcept>

namespace korvanex {
namespace {

// Encodes SFTP version 3 requests and decodes the replies directly on a libssh session's channel.
// Each send method builds type, id and arguments; _send puts the length in front and writes the
// whole packet. The caller matches replies to requests by the returned id, since read_reply hands
// packets out in order of arrival and nothing here records what is outstanding. Received bytes
// stay in _in between calls: _pos marks the first byte not yet handed out, _have the end of what
// arrived.
constexpr std::uint8_t kFxpRead = 5;
constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpOpen = 3;
constexpr std::uint8_t kFxpClose = 4;
constexpr std::uint8_t kFxpSetstat = 9;
constexpr std::uint8_t kFxpRemove = 13;
constexpr std::uint8_t kFxpMkdir = 14;
constexpr std::uint8_t kFxpStat = 17;
constexpr std::uint8_t kFxpHandle = 102;
constexpr std::uint8_t kFxpExtended = 200;
// OPEN flags and attribute flags of version 3.
constexpr std::uint32_t kFxfWrite = 0x02, kFxfCreat = 0x08, kFxfExcl = 0x20;
constexpr std::uint32_t kAttrPermissions = 0x04, kAttrTimes = 0x08;
constexpr std::uint8_t kFxpStatus = 101;
constexpr std::uint8_t kFxpData = 103;
// Larger than any reply to a request of ours (a READ asks at most 256 KiB); a length beyond it
// means the stream is out of step.
constexpr std::uint32_t kMaxPacket = 1u << 20;
constexpr std::uint32_t kReadAhead = 4u << 20;

// The caller must have checked that four bytes are there. Going through unsigned char keeps a byte
// above 0x7f from being sign-extended; 00 00 01 02 gives 258.
std::uint32_t get_u32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

// Borrows the bytes, so the handle must outlive the view. Handles are binary and may hold zero
// bytes, hence the explicit length.
std::string_view handle_bytes(ssh_string handle) {
  return {static_cast<const char*>(ssh_string_data(handle)), ssh_string_len(handle)};
}

std::string channel_error(sftp_session sftp) {
  const char* e = ssh_get_error(sftp->session);
  return e && *e ? e : "the connection was lost";
}

}  // namespace

void wire_put_u32(std::string& out, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

// High half first, so the eight bytes are big-endian as a whole: an offset of 4 GiB becomes 00 00
// 00 01 00 00 00 00.
void wire_put_u64(std::string& out, std::uint64_t v) {
  wire_put_u32(out, std::uint32_t(v >> 32));
  wire_put_u32(out, std::uint32_t(v));
}

void wire_put_string(std::string& out, std::string_view s) {
  wire_put_u32(out, std::uint32_t(s.size()));
  out.append(s);
}

void SftpWire::_send(const std::string& packet) {
  // The first four bytes hold the length of what follows them.
  std::string framed;
  framed.reserve(packet.size() + 4);
  // The length does not count itself: a CLOSE with a 4-byte handle has 1 + 4 + 4 + 4 = 13 bytes,
  // and 17 go out.
  wire_put_u32(framed, std::uint32_t(packet.size()));
  framed += packet;
  std::size_t done = 0;
  // The channel may take only part of the data. The rest must follow before any other packet, or
  // the server would read later bytes as the missing part.
  while (done < framed.size()) {
    int n = ssh_channel_write(_sftp->channel, framed.data() + done, std::uint32_t(framed.size() - done));
    if (n == SSH_ERROR || n < 0) throw std::runtime_error("SFTP write failed: " + channel_error(_sftp));
    done += std::size_t(n);
  }
}

// The server answers with DATA, which may be shorter than asked, or with STATUS, which is also how
// it reports the end of the file.
std::uint32_t SftpWire::send_read(ssh_string handle, std::uint64_t offset, std::uint32_t length) {
  std::uint32_t id = _next_id();
  std::string p;
  p.push_back(char(kFxpRead));
  wire_put_u32(p, id);
  wire_put_string(p, handle_bytes(handle));
  wire_put_u64(p, offset);
  wire_put_u32(p, length);
  _send(p);
  return id;
}

std::uint32_t SftpWire::send_write(ssh_string handle, std::uint64_t offset, std::string_view data) {
  return send_write(handle_bytes(handle), offset, data);
}

std::uint32_t SftpWire::send_write(std::string_view handle, std::uint64_t offset, std::string_view data) {
  std::uint32_t id = _next_id();
  std::string p;
  // Type, id, offset and the two string lengths need 1 + 4 + 8 + 4 + 4 = 21 bytes, so 32 spare
  // ones avoid a reallocation while the data is appended.
  p.reserve(data.size() + handle.size() + 32);
  p.push_back(char(kFxpWrite));
  wire_put_u32(p, id);
  wire_put_string(p, handle);
  wire_put_u64(p, offset);
  wire_put_string(p, data);
  _send(p);
  return id;
}

// Expects args already encoded in the order the request type demands; only the five bytes of type
// and id are added before them.
std::uint32_t SftpWire::_send_request(std::uint8_t type, std::string_view args) {
  std::uint32_t id = _next_id();
  std::string p;
  p.reserve(args.size() + 5);
  p.push_back(char(type));
  wire_put_u32(p, id);
  p.append(args);
  _send(p);
  return id;
}

std::uint32_t SftpWire::send_open_new(std::string_view path, std::uint32_t mode) {
  std::string a;
  wire_put_string(a, path);
  wire_put_u32(a, kFxfWrite | kFxfCreat | kFxfExcl);
  // An attribute block starts with a flag word telling which fields follow. Only the mode is
  // announced, so only the mode may be written.
  wire_put_u32(a, kAttrPermissions);
  wire_put_u32(a, mode);
  return _send_request(kFxpOpen, a);
}

// A handle taken from SftpReply::data can be passed straight in: it is copied into the packet
// before another read_reply can overwrite it.
std::uint32_t SftpWire::send_close(std::string_view handle) {
  std::string a;
  wire_put_string(a, handle);
  return _send_request(kFxpClose, a);
}

std::uint32_t SftpWire::send_mkdir(std::string_view path, std::uint32_t mode) {
  std::string a;
  wire_put_string(a, path);
  wire_put_u32(a, kAttrPermissions);
  wire_put_u32(a, mode);
  return _send_request(kFxpMkdir, a);
}

// Of an ATTRS answer read_reply fills in just type and id, so the caller learns that the path
// exists but not its attributes.
std::uint32_t SftpWire::send_stat(std::string_view path) {
  std::string a;
  wire_put_string(a, path);
  return _send_request(kFxpStat, a);
}

std::uint32_t SftpWire::send_remove(std::string_view path) {
  std::string a;
  wire_put_string(a, path);
  return _send_request(kFxpRemove, a);
}

std::uint32_t SftpWire::send_set_mode_and_times(std::string_view path, std::uint32_t mode, std::uint32_t atime,
                                                std::uint32_t mtime) {
  std::string a;
  wire_put_string(a, path);
  // The flags are 0x0c. The protocol fixes the field order, permissions before times, and one flag
  // covers both times, so neither can be sent alone.
  wire_put_u32(a, kAttrPermissions | kAttrTimes);
  wire_put_u32(a, mode);
  wire_put_u32(a, atime);
  wire_put_u32(a, mtime);
  return _send_request(kFxpSetstat, a);
}

std::uint32_t SftpWire::send_extended(std::string_view name, const std::vector<std::string_view>& args) {
  std::uint32_t id = _next_id();
  std::string p;
  p.push_back(char(kFxpExtended));
  wire_put_u32(p, id);
  wire_put_string(p, name);
  for (auto a : args) wire_put_string(p, a);
  _send(p);
  return id;
}

std::uint32_t SftpWire::window_room() const { return ssh_channel_window_size(_sftp->channel); }

bool SftpWire::read_reply(int timeout_ms, SftpReply& out) {
  std::size_t len = 0;
  for (;;) {
    if (_have - _pos >= 4) {
      len = get_u32(_in.data() + _pos);
      // Type and id alone take 5 bytes. Checking before the buffer grows also stops stray text
      // from causing a huge allocation: "Last" printed by a login script would read as length
      // 0x4c617374.
      if (len < 5 || len > kMaxPacket)
        throw std::runtime_error("SFTP reply out of step (length " + std::to_string(len) + ").");
      if (_have - _pos >= 4 + len) break;
    }
    // Moving the rest forward keeps the buffer from creeping upwards, but it overwrites the bytes
    // that an earlier reply's data view points to.
    if (_pos > 0) {  // keep the partial packet at the front
      std::memmove(_in.data(), _in.data() + _pos, _have - _pos);
      _have -= _pos;
      _pos = 0;
    }
    // Asking for more than libssh's channel window makes it widen the window first: with its
    // default (1.2 MB) a 40 ms link could not carry more than a few tens of MB/s. Everything on
    // the channel is a reply to a request of ours, so reading ahead takes nothing of libssh's.
    // Without read-ahead, exactly the rest of the packet: each larger ask sends a window
    // adjustment, and for small replies those cost a delayed ACK (40 ms) per file.
    std::size_t part = _have - _pos;
    // With fewer than 4 bytes the length is unknown, so only the header is completed. With 10
    // bytes of a packet of length 30, the ask is 4 + 30 - 10 = 24. It is never 0, because a
    // complete packet has already left the loop.
    std::uint32_t ask = _read_ahead ? kReadAhead : std::uint32_t(part < 4 ? 4 - part : 4 + len - part);
    if (_in.size() < _have + ask) _in.resize(_have + ask);
    int n = ssh_channel_read_timeout(_sftp->channel, _in.data() + _have, ask, 0, timeout_ms);
    if (n == SSH_ERROR || n < 0) throw std::runtime_error("SFTP read failed: " + channel_error(_sftp));
    // Zero bytes can mean a time-out or the end of the channel; without this check a caller that
    // retries on false would wait forever on a closed one.
    if (n == 0) {
      if (ssh_channel_is_eof(_sftp->channel) || ssh_channel_is_closed(_sftp->channel))
        throw std::runtime_error("The SFTP channel was closed by the server.");
      return false;  // time-out; what arrived so far is kept
    }
    _have += std::size_t(n);
  }
  const char* body = _in.data() + _pos + 4;
  _pos += 4 + len;
  // Only the indices are reset. The bytes stay where they are, so body and the views made from it
  // remain valid until the next call.
  if (_pos == _have) _pos = _have = 0;
  out = SftpReply{};
  out.type = std::uint8_t(body[0]);
  out.id = get_u32(body + 1);
  const char* p = body + 5;
  const char* end = body + len;
  // Checks the length field and then the content against what is left of this packet, so a bad
  // length cannot reach into the next one. The view points into _in.
  auto take_string = [&](std::string_view& s) {
    if (end - p < 4) return false;
    std::uint32_t n = get_u32(p);
    p += 4;
    if (std::size_t(end - p) < n) return false;
    s = std::string_view(p, n);
    p += n;
    return true;
  };
  if (out.type == kFxpStatus) {
    if (end - p < 4) throw std::runtime_error("SFTP reply out of step (short status).");
    out.status = get_u32(p);
    p += 4;
    std::string_view msg;
    // The code is required but the text is not: a status without one leaves message empty. The
    // copy lets it outlive the buffer.
    if (take_string(msg)) out.message = std::string(msg);
  } else if (out.type == kFxpData || out.type == kFxpHandle) {
    if (!take_string(out.data)) throw std::runtime_error("SFTP reply out of step (short data).");
  }
  return true;
}

}  // namespace korvanex
