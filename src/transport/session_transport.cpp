// The shared receive path of all transports (bounded queue, leftover and incremental decoding)
// and the input backlog of the send path; see session_transport.h.
#include "transport/session_transport.h"

#include <algorithm>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

namespace korvanex {

void PendingInput::push(std::string_view data) {
  if (data.empty()) return;
  std::lock_guard lock(_mutex);
  _chunks.emplace_back(data);
  _bytes += data.size();
}

void PendingInput::clear() {
  std::lock_guard writing(_write_mutex);
  std::lock_guard lock(_mutex);
  _chunks.clear();
  _front_taken = _bytes = 0;
}

bool PendingInput::empty() const {
  std::lock_guard lock(_mutex);
  return _chunks.empty();
}

std::size_t PendingInput::size() const {
  std::lock_guard lock(_mutex);
  return _bytes;
}

SessionTransport::SessionTransport(std::string encoding, std::size_t queue_capacity)
    : _encoding(normalize_encoding_name(encoding)),
      _capacity(std::max<std::size_t>(queue_capacity, 1)),
      _decoder(make_decoder(_encoding)) {}

SessionTransport::~SessionTransport() {
  // Derived classes close (and so join) in their own destructors; this is the last safety net
  // so that a std::thread is never destroyed while joinable.
  _request_stop();
  if (_reader.joinable() && _on_reader_thread()) {
    _reader.detach();  // destroyed from its own reader: nothing left to wait for
  }
  _join_reader();
}

void SessionTransport::_keep_spare(std::string&& chunk) {
  if (!_reader_takes_spares || _spares.size() >= kSpares) return;
  if (chunk.capacity() < kSpareSmallest || chunk.capacity() > kSpareLargest) return;
  chunk.clear();
  _spares.push_back(std::move(chunk));
}

bool SessionTransport::_push_chunk(std::string chunk, Wake wake, std::string* spare) {
  if (chunk.empty()) return true;
  bool was_empty = false;
  {
    std::unique_lock lock(_rx_mutex);
    auto has_room = [&] { return _stopping() || _rx_bytes == 0 || _rx_bytes + chunk.size() <= _capacity; };
    if (!has_room() && _owed_wake) {
      // A full queue whose consumer was never told would never empty.
      lock.unlock();
      _deliver_wake();
      lock.lock();
    }
    _rx_not_full.wait(lock, has_room);
    if (_stopping()) return false;
    was_empty = _rx.empty();
    _rx_bytes += chunk.size();
    _rx.push_back(std::move(chunk));
    if (spare) {
      _reader_takes_spares = true;
      if (!_spares.empty()) {
        *spare = std::move(_spares.back());
        _spares.pop_back();
      }
    }
  }
  if (wake == Wake::later) {
    if (was_empty) _owed_wake = true;
  } else if (was_empty || _owed_wake) {
    _owed_wake = false;
    std::lock_guard cb(_callback_mutex);
    if (_data_callback) _data_callback();
  }
  return true;
}

void SessionTransport::_deliver_wake() {
  if (!_owed_wake) return;
  _owed_wake = false;
  std::lock_guard cb(_callback_mutex);
  if (_data_callback) _data_callback();
}

void SessionTransport::_request_stop() noexcept {
  _stop.store(true, std::memory_order_release);
  // Taking the mutex orders the flag with a reader that is about to wait.
  std::lock_guard lock(_rx_mutex);
  _rx_not_full.notify_all();
}

std::u32string SessionTransport::drain_text(int max_chunks, std::int64_t max_bytes) {
  std::u32string out;
  const bool limited = max_bytes > 0;
  const std::size_t limit = limited ? std::size_t(max_bytes) : 0;
  std::size_t count = 0;

  // Room for what this call will take (a byte decodes to at most one character), reserved once:
  // growing a text of a few hundred KiB step by step copies it several times over.
  std::size_t expected = _rx_leftover.size() - _rx_leftover_at;
  {
    std::lock_guard lock(_rx_mutex);
    for (std::size_t i = 0; i < _rx.size() && i < std::size_t(std::max(max_chunks, 0)); ++i) {
      if (limited && expected >= limit) break;
      expected += _rx[i].size();
    }
  }
  if (limited) expected = std::min(expected, limit);
  out.reserve(expected + 1);

  std::string spent;  // the chunk decoded last, kept for the reader at the next look at the queue
  if (!_rx_leftover.empty()) {
    // Taken from the front by moving _rx_leftover_at instead of erasing: a chunk of 100 KiB
    // drained 16 KiB at a time would otherwise be moved down six times.
    const std::string_view rest = std::string_view(_rx_leftover).substr(_rx_leftover_at);
    const std::size_t take = limited ? std::min(limit, rest.size()) : rest.size();
    _decoder->decode(rest.substr(0, take), out);
    _rx_leftover_at += take;
    count = take;
    if (_rx_leftover_at == _rx_leftover.size()) {
      spent = std::move(_rx_leftover);
      _rx_leftover.clear();
      _rx_leftover_at = 0;
    }
    if (limited && count >= limit) {
      if (spent.capacity() >= kSpareSmallest) {
        std::lock_guard lock(_rx_mutex);
        _keep_spare(std::move(spent));
      }
      return out;
    }
  }

  for (int i = 0; i < max_chunks; ++i) {
    std::string chunk;
    {
      std::lock_guard lock(_rx_mutex);
      if (spent.capacity() >= kSpareSmallest) _keep_spare(std::move(spent));
      if (_rx.empty()) break;
      chunk = std::move(_rx.front());
      _rx.pop_front();
      _rx_bytes -= chunk.size();
      _rx_not_full.notify_all();
    }
    if (limited && count + chunk.size() > limit) {
      std::size_t fit = limit - count;
      _decoder->decode(std::string_view(chunk).substr(0, fit), out);
      _rx_leftover = std::move(chunk);
      _rx_leftover_at = fit;
      break;
    }
    _decoder->decode(chunk, out);
    count += chunk.size();
    spent = std::move(chunk);
  }
  if (spent.capacity() >= kSpareSmallest) {
    std::lock_guard lock(_rx_mutex);
    _keep_spare(std::move(spent));
  }
  return out;
}

bool SessionTransport::has_pending() const {
  if (!_rx_leftover.empty()) return true;
  std::lock_guard lock(_rx_mutex);
  return !_rx.empty();
}

std::size_t SessionTransport::queued_bytes() const {
  std::lock_guard lock(_rx_mutex);
  return _rx_bytes;
}

void SessionTransport::set_data_callback(std::function<void()> callback) {
  std::lock_guard cb(_callback_mutex);
  _data_callback = std::move(callback);
  if (_data_callback) {
    bool pending;
    {
      std::lock_guard lock(_rx_mutex);
      pending = !_rx.empty();
    }
    if (pending) _data_callback();
  }
}

void SessionTransport::_start_reader(std::string name, std::function<void()> body) {
  _reader = std::thread([name = std::move(name), body = std::move(body)] {
#ifdef __linux__
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
    body();
  });
}

void SessionTransport::_join_reader() noexcept {
  if (!_reader.joinable() || _on_reader_thread()) return;
  _reader.join();
}

bool SessionTransport::_on_reader_thread() const noexcept {
  return _reader.get_id() == std::this_thread::get_id();
}

}  // namespace korvanex
