// Loopback transport; see echo_transport.h.
#include "transport/echo_transport.h"

#include <stdexcept>

namespace korvanex {

namespace {
// Caps each queued piece, so tests see long input arrive in several reads.
constexpr std::size_t kChunk = 8192;  // what the real readers hand over at most per read
}

EchoTransport::EchoTransport(std::string encoding, std::size_t queue_capacity)
    : SessionTransport(std::move(encoding), queue_capacity) {}

// Joins the reader before the members it uses are destroyed.
EchoTransport::~EchoTransport() { close(); }

void EchoTransport::connect() {
  std::lock_guard lock(_mutex);
  // _connected is never cleared, so one object connects at most once, even after close().
  if (_connected || _stopping()) throw std::runtime_error("Echo transport cannot be reopened.");
  _connected = true;
  _start_reader("echo-reader", [this] { _reader_loop(); });
}

void EchoTransport::close() {
  _request_stop();
  {
    // Taking the lock here means the reader is either waiting or has yet to test its condition;
    // otherwise the wake-up could fall between test and wait and be lost.
    std::lock_guard lock(_mutex);
    _wake.notify_all();
  }
  // Joined with _mutex released, because the reader needs it to leave its wait.
  _join_reader();
}

void EchoTransport::send(std::string_view data) {
  // Runs before the lock, which it takes itself; if it throws, _sent stays unchanged.
  _arrive(data);
  std::lock_guard lock(_mutex);
  _sent.append(data);
}

void EchoTransport::_arrive(std::string_view data) {
  if (data.empty()) return;
  std::lock_guard lock(_mutex);
  if (!_connected) throw std::runtime_error("Echo transport is not connected.");
  if (_hung_up || _stopping()) throw std::runtime_error("Echo transport is closed.");
  // 20000 bytes become pieces of 8192, 8192 and 3616.
  for (std::size_t i = 0; i < data.size(); i += kChunk) _inbox.emplace_back(data.substr(i, kChunk));
  _wake.notify_all();
}

std::string EchoTransport::sent() const {
  std::lock_guard lock(_mutex);
  return _sent;
}

void EchoTransport::resize_pty(Cols cols, Rows rows) {
  std::lock_guard lock(_mutex);
  _sizes.push_back({cols.value, rows.value});
}

bool EchoTransport::is_alive() const noexcept {
  std::lock_guard lock(_mutex);
  return _connected && !_stopping() && !_reader_done.load();
}

void EchoTransport::hang_up(TransportEnd why) {
  std::lock_guard lock(_mutex);
  _hung_up = true;
  _why = std::move(why);
  _wake.notify_all();
}

TransportEnd EchoTransport::end_reason() const {
  std::lock_guard lock(_mutex);
  return _hung_up ? _why : TransportEnd{};
}

std::vector<EchoTransport::Size> EchoTransport::sizes() const {
  std::lock_guard lock(_mutex);
  return _sizes;
}

void EchoTransport::_reader_loop() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _stopping() || _hung_up || !_inbox.empty(); });
      // A stop drops what is still queued, while a hang-up delivers it first.
      if (_stopping()) break;
      if (_inbox.empty()) break;  // hung up and everything delivered: end of stream
      chunk = std::move(_inbox.front());
      _inbox.pop_front();
    }
    // Pushed without _mutex, so a full queue does not hold up send() or close().
    if (!_push_chunk(std::move(chunk))) break;
  }
  _reader_done.store(true);
}

}  // namespace korvanex
