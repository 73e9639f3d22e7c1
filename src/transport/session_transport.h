// The contract every transport (SSH, serial, local shell, and the echo transport of the tests)
// offers to the pages, and the receive path they all share.
//
// Receive path: the transport's reader thread puts raw byte chunks into a queue with
// _push_chunk(); the page's GUI thread takes a bounded amount with drain_text(), which decodes it
// incrementally in the session's encoding. The queue is bounded in bytes: a reader whose queue is
// full waits until the page has drained, so the far end is slowed down by the transport's own
// flow control (SSH window, TCP, pty, serial driver) instead of a flood of output filling memory.
// Nothing is dropped or reordered: bytes held back by drain_text's byte limit stay in
// _rx_leftover and come first in the next call.
//
// Send path: send() is called on the GUI thread and never waits for the far end. It hands the
// bytes over and returns; writing them is the job of the transport's own thread, which writes
// them whole and in the order they were sent, as fast as the far end takes them. A far end that
// reads nothing (a hung board, a program that stopped reading its input) therefore holds back
// only its own input, never the window. A transport may write at once what the far end takes
// without waiting, as long as the order stays. Failures are reported in two ways:
//   - send() throws (std::runtime_error, readable message) only when the transport cannot take
//     input at all: not connected, or already ended;
//   - a write that fails later, on the transport's thread, is traced with its reason, the
//     bytes not yet written are dropped, and the connection counts as ended: is_alive() turns
//     false, so the page's ordinary "the session has ended" path runs.
// PendingInput below is the backlog that sits between the two threads.
//
// Threads: _push_chunk and _deliver_wake are called by the reader thread only; drain_text,
// has_pending and the other operations by one consumer thread (the GUI thread). The queue (with
// its spare chunks) and the stop flag are the only state they share; _rx_leftover and the
// decoder belong to the consumer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/text_codec.h"

namespace korvanex {

// Terminal size in cells. Two distinct types so that columns and rows cannot be swapped.
struct Cols {
  int value = 80;
};
struct Rows {
  int value = 24;
};

// Input that send() has accepted and the far end has not taken yet: the bytes of every send, in
// order, without limit (a paste is as large as the clipboard; the far end decides the pace).
// Thread-safe: send() pushes on the GUI thread, and whichever thread writes calls flush(). One
// flush runs at a time, so two writers never interleave; a push never waits for a write in
// progress (the queue's own lock is not held while `write` runs).
class PendingInput {
 public:
  enum class Flush {
    Done,     // everything has been written
    Blocked,  // the far end takes no more for now; the rest stays, in order
    Failed,   // the write failed; everything pending has been dropped
  };

  void push(std::string_view data);
  // Hands the pending bytes from the front to `write(const char*, std::size_t) -> long`, which
  // returns how many bytes it took (0: none for now, fewer than offered: some) or a negative
  // value on a failure; stops when all are taken, `write` takes nothing, or it fails.
  template <class Write>
  Flush flush(Write&& write);
  void clear();
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::size_t size() const;

 private:
  std::mutex _write_mutex;  // held by the one flush() in progress, and by clear()
  mutable std::mutex _mutex;
  // One entry per send; bytes of the front entry before _front_taken are already written.
  std::deque<std::string> _chunks;
  std::size_t _front_taken = 0;
  std::size_t _bytes = 0;
};

template <class Write>
PendingInput::Flush PendingInput::flush(Write&& write) {
  std::lock_guard writing(_write_mutex);
  for (;;) {
    const char* data;
    std::size_t size;
    {
      std::lock_guard lock(_mutex);
      if (_chunks.empty()) return Flush::Done;
      // Only flush() removes entries, and a push never moves existing ones (std::deque keeps
      // references to its elements valid when it grows at the end).
      data = _chunks.front().data() + _front_taken;
      size = _chunks.front().size() - _front_taken;
    }
    const long taken = write(data, size);
    std::lock_guard lock(_mutex);
    if (taken < 0) {
      _chunks.clear();
      _front_taken = _bytes = 0;
      return Flush::Failed;
    }
    if (taken == 0) return Flush::Blocked;
    _front_taken += static_cast<std::size_t>(taken);
    _bytes -= static_cast<std::size_t>(taken);
    if (_front_taken == _chunks.front().size()) {
      _chunks.pop_front();
      _front_taken = 0;
    }
  }
}

// Why a transport that was connected stopped being alive, as far as it could tell. A page that
// follows its far end reconnects after a lost link, never after a shell its user ended.
struct TransportEnd {
  enum class Kind {
    unknown,           // still alive, or the transport cannot tell (serial ports, local shells)
    shell_exited,      // the far end's shell ended and said so (SSH exit-status): `exit_status`
    shell_killed,      // the far end's shell was ended by a signal (SSH exit-signal): `signal`
    closed_by_server,  // the server ended the channel or the connection without saying why
    link_lost,         // socket error or hang-up, keepalive deadline missed, a write failed
    closed_here,       // close() was called on this side
  };
  Kind kind = Kind::unknown;
  int exit_status = -1;  // shell_exited only
  std::string signal;    // shell_killed only: "TERM", "HUP", "KILL", ...

  // The shell came to its own end: there is nothing to reconnect to.
  [[nodiscard]] bool shell_ended() const noexcept { return kind == Kind::shell_exited; }
};

// What kind of failure a connect() ran into, for callers that retry: a refusal is not mended by
// trying again, anything else may be.
enum class ConnectFailure {
  other,             // unreachable, timed out, closed while connecting, a server that broke off
  host_key_refused,  // the host key is not the accepted one (revoked, of another type, unreadable entry)
  host_key_changed,  // known_hosts holds another key of the same type for the host (re-flashed board?)
  login_refused,     // the login itself was refused
};

// A failure that trying again will not mend: the host key is not the accepted one, or the login
// was refused.
[[nodiscard]] inline bool is_refusal(ConnectFailure failure) noexcept {
  return failure == ConnectFailure::host_key_refused || failure == ConnectFailure::host_key_changed ||
         failure == ConnectFailure::login_refused;
}

// What connect() throws when it knows the kind of its failure; a plain std::runtime_error counts
// as ConnectFailure::other.
class ConnectError : public std::runtime_error {
 public:
  ConnectError(ConnectFailure failure, const std::string& message) : std::runtime_error(message), failure(failure) {}
  ConnectFailure failure;
};

[[nodiscard]] inline ConnectFailure connect_failure_of(const std::exception& e) noexcept {
  const auto* typed = dynamic_cast<const ConnectError*>(&e);
  return typed ? typed->failure : ConnectFailure::other;
}

class SessionTransport {
 public:
  // A few MiB: enough for any burst the page drains in a tick or two, small enough that a
  // program spewing output cannot exhaust memory.
  static constexpr std::size_t kDefaultQueueCapacity = 4u << 20;

  // Opens nothing. Throws std::invalid_argument for an encoding no decoder knows.
  explicit SessionTransport(std::string encoding, std::size_t queue_capacity = kDefaultQueueCapacity);
  virtual ~SessionTransport();
  SessionTransport(const SessionTransport&) = delete;
  SessionTransport& operator=(const SessionTransport&) = delete;

  // Opens the connection, port or process and starts the reader; blocks (call it on a worker
  // thread). Failures throw an exception with a readable message.
  virtual void connect() = 0;
  // Stops the reader (and waits for it to end) and closes whatever is open, ignoring errors.
  // Valid in any state, any number of times.
  virtual void close() = 0;
  // Hands bytes over for the far end and returns without waiting for it (see "Send path"
  // above): they are written, all of them and in order, by the transport's own thread. Empty
  // data does nothing. Throws only when the transport cannot take input at all.
  virtual void send(std::string_view data) = 0;
  // Tells the far end the terminal's size; errors are ignored.
  virtual void resize_pty(Cols cols, Rows rows) = 0;
  // True while the connection is usable; never throws.
  [[nodiscard]] virtual bool is_alive() const noexcept = 0;
  // Once is_alive() has turned false: why the connection ended. Thread-safe.
  [[nodiscard]] virtual TransportEnd end_reason() const { return {}; }

  // Encodes text in the session's encoding ("?" for characters it lacks) and sends it.
  void send_text(std::u32string_view text) { send(encode_text(text, _encoding)); }

  // The text of what was received since the last call, within the limits: at most `max_chunks`
  // queued chunks and at most `max_bytes` bytes (0 or less: no byte limit). Never waits.
  std::u32string drain_text(int max_chunks = 32, std::int64_t max_bytes = 65536);

  // True when bytes are waiting (queued or held back as leftover). A consumer whose drain_text
  // left bytes behind must come back on its own: the data callback fires only when the queue
  // goes from empty to non-empty.
  [[nodiscard]] bool has_pending() const;

  // Bytes in the queue (not counting the leftover).
  [[nodiscard]] std::size_t queued_bytes() const;

  // Sets the wake-up hook the reader thread calls each time the queue goes from empty to
  // non-empty (so a page can drain on demand instead of polling); while output floods in, a
  // reader may call it a little later than that, within about a millisecond (see Wake). It runs
  // on the reader thread: keep it cheap (post an event, set a flag) and never call back into
  // this transport from it.
  // When the queue already holds data, the new hook is called once at once on this thread.
  // After set_data_callback({}) returns, the old hook is neither running nor called again.
  void set_data_callback(std::function<void()> callback);

  [[nodiscard]] const std::string& encoding() const noexcept { return _encoding; }

 protected:
  // When the consumer is told about a chunk that finds the queue empty: at once, or later, by
  // the reader's own call of _deliver_wake() or its next push with Wake::now (which also tells
  // of chunks whose wake-up is still owed). A reader that keeps finding more to read in a flood
  // defers the wake-ups after the first, so that the consumer wakes once for many chunks
  // instead of once for each: each wake-up costs the reader a system call and the consumer a
  // thread switch.
  enum class Wake { now, later };

  // Puts one chunk at the end of the queue, waiting while the queue is full (a chunk larger than
  // the whole capacity is accepted once the queue is empty; a wake-up still owed is delivered
  // before waiting). Returns false, dropping the chunk, only when the transport is stopping and
  // nobody will read it any more. With `spare`, the reader also gets back an empty string that
  // keeps the memory of a chunk already drained, if there is one, to gather the next chunk in:
  // a reader that fills large chunks would otherwise have the allocator hand the memory back to
  // the system and fault it in again (a page fault per 4 KiB) whenever the consumer drains
  // several at once.
  bool _push_chunk(std::string chunk, Wake wake = Wake::now, std::string* spare = nullptr);
  // True when a chunk pushed with Wake::later found the queue empty and the consumer has not
  // been told yet (reader thread only).
  [[nodiscard]] bool _wake_owed() const noexcept { return _owed_wake; }
  // Tells the consumer about what the queue holds if a wake-up is owed (reader thread only).
  void _deliver_wake();

  // Sets the stop flag and wakes a reader waiting in _push_chunk.
  void _request_stop() noexcept;
  [[nodiscard]] bool _stopping() const noexcept { return _stop.load(std::memory_order_acquire); }

  // Starts the reader thread under `name` (seen in debuggers and `ps -L`).
  void _start_reader(std::string name, std::function<void()> body);
  // Waits for the reader thread to end; does nothing on the reader thread itself or when no
  // reader runs. Derived classes call it from close(), after _request_stop() and after making
  // any blocking read return.
  void _join_reader() noexcept;
  [[nodiscard]] bool _on_reader_thread() const noexcept;

  std::atomic<bool> _stop{false};

 private:
  std::string _encoding;
  std::size_t _capacity;

  mutable std::mutex _rx_mutex;
  std::condition_variable _rx_not_full;
  std::deque<std::string> _rx;
  std::size_t _rx_bytes = 0;
  // Drained chunks kept for a reader that asks for spares (see _push_chunk), at most kSpares.
  // Only the memory of chunks like the reader's own is worth keeping.
  static constexpr std::size_t kSpares = 16, kSpareSmallest = 16u << 10, kSpareLargest = 256u << 10;
  std::vector<std::string> _spares;
  bool _reader_takes_spares = false;
  void _keep_spare(std::string&& chunk);  // _rx_mutex held

  // Consumer-side state.
  std::string _rx_leftover;  // bytes from _rx_leftover_at on are still to be decoded; empty when none
  std::size_t _rx_leftover_at = 0;
  std::unique_ptr<TextDecoder> _decoder;

  std::mutex _callback_mutex;
  std::function<void()> _data_callback;
  bool _owed_wake = false;  // reader thread only

  std::thread _reader;
};

}  // namespace korvanex
