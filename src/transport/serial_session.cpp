// The serial transport (see serial_session.h).
#include "transport/serial_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/serial_port.h"
#include "platform/syscalls.h"
#include "platform/trace.h"

namespace korvanex {

namespace {
// Carries a terminal session over a serial port, with one reader thread that does all the waiting.
// Each pass of the reader moves a requested break on, waits on the port and the waker, writes
// pending input if no break is under way, and hands what it reads to the base class. send() tries
// the write itself and wakes the reader only for what is left. A failure on either side sets
// _dead, after which the reader sleeps until close(). close() has to join the reader before it
// drops the port, because the reader uses the port without owning it.
constexpr std::size_t kReadSize = 8192;
// How often an idle reader checks that the device node is still there.
constexpr int kPresenceCheckMs = 500;
// How long a break holds the line (what tcsendbreak(fd, 0) gives on Linux), how long it waits at
// most for queued output to leave first, and how often it looks while waiting.
constexpr std::chrono::milliseconds kBreakHold{250};
constexpr std::chrono::milliseconds kBreakDrainLimit{1000};
constexpr int kBreakDrainPollMs = 5;
}  // namespace

SerialLineSettings serial_line_settings(const SessionConfig& config) {
  SerialLineSettings s;
  s.baudrate = config.port;
  // A value outside 5 to 8 leaves the default of the settings struct in place: 7 is taken over, 9
  // is ignored.
  if (config.serial_data_bits >= 5 && config.serial_data_bits <= 8) s.data_bits = config.serial_data_bits;
  if (config.serial_stop_bits == 2) s.stop_bits = 2;
  const std::string& p = config.serial_parity;
  // The words are compared exactly, so "Odd" gives no parity.
  s.parity = p == "odd" ? SerialParity::odd
             : p == "even" ? SerialParity::even
             : p == "mark" ? SerialParity::mark
             : p == "space" ? SerialParity::space
                            : SerialParity::none;
  s.flow = config.serial_flow == "rtscts"    ? SerialFlowControl::rts_cts
           : config.serial_flow == "xonxoff" ? SerialFlowControl::xon_xoff
                                             : SerialFlowControl::none;
  return s;
}

SerialSession::SerialSession(std::string port_name_, int baudrate_, std::string encoding)
  : SerialSession(std::move(port_name_), SerialLineSettings{baudrate_}, std::move(encoding)) {}

SerialSession::SerialSession(std::string port_name_, const SerialLineSettings& settings_, std::string encoding)
  : SessionTransport(std::move(encoding)), port_name(std::move(port_name_)), baudrate(settings_.baudrate),
    settings(settings_) {}

SerialSession::~SerialSession() {
  // The reader uses members of this class, so it has to be joined before they are destroyed.
  close();
}

void SerialSession::connect() {
  std::lock_guard lock(_port_mutex);
  // A lost port still has _serial set, so it is refused here as well.
  if (_serial || _stopping()) throw std::runtime_error("Serial session " + port_name + " cannot be reopened");
  // If opening throws, _serial stays null and no reader has been started. The port and the
  // identity must both be set before the reader starts, since it dereferences _serial without the
  // lock.
  _serial = std::make_unique<SerialPort>(port_name, settings);
  _identity = serial_port_identity(port_name);
  _start_reader("serial-reader", [this] { _reader_loop(); });
}

void SerialSession::close() {
  _request_stop();
  // The stop request comes first, so the woken reader finds it. On a dead port the reader waits
  // without a timeout, and only this wake ends that wait.
  _waker.wake();
  _join_reader();
  // Taken only after the join: the reader locks the same mutex in _advance_break(), so holding it
  // while joining could deadlock.
  std::lock_guard lock(_port_mutex);
  _input.clear();
  // A break cut short leaves the line held, and it can be released only while the port is still
  // open.
  if (_serial && _break == BreakStep::holding) (void)_serial->set_break(false);
  _break = BreakStep::none;
  _serial.reset();
}

void SerialSession::send(std::string_view data) {
  if (data.empty() || _stopping()) return;
  std::lock_guard lock(_port_mutex);
  if (!_serial) return;
  if (_dead.load(std::memory_order_acquire)) {
    debug_print("Serial write failed port=" + port_name + " bytes=" + std::to_string(data.size()) +
                " error=the port has been lost");
    return;
  }
  // Queued before anything is written, so new bytes go behind those the driver has not taken yet.
  _input.push(data);
  // During a break the reader writes it once the line is released.
  if (_break != BreakStep::none) return;
  // What the driver takes at once goes now (typed keys need no trip through the reader); the
  // rest is the reader's, which writes it as the line drains.
  if (_write_input(*_serial) == PendingInput::Flush::Blocked) _waker.wake();
}

PendingInput::Flush SerialSession::_write_input(SerialPort& port) {
  int error = 0;
  const std::size_t pending = _input.size();
  // The callback reports the bytes taken, 0 when the driver has no room and -1 for a real failure.
  // An interrupted write is simply repeated. The error code is kept aside for the messages below.
  const auto result = _input.flush([&](const char* data, std::size_t size) -> long {
    for (;;) {
      const ssize_t n = ::write(port.fd(), data, size);  // the port is non-blocking
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      error = errno;
      return -1;
    }
  });
  if (result == PendingInput::Flush::Failed) {
    debug_print("Serial write failed port=" + port_name + " bytes=" + std::to_string(pending) +
                " error=" + errno_text(error));
    _mark_dead(std::string("write failed: ") + errno_text(error));
  }
  return result;
}

bool SerialSession::send_break() {
  if (_stopping()) return false;
  std::lock_guard lock(_port_mutex);
  if (!_serial || _dead.load(std::memory_order_acquire) || _break != BreakStep::none) return false;
  // Only the request is recorded here. The wake takes the reader out of a wait that could
  // otherwise last up to 500 ms.
  _break = BreakStep::draining;
  _break_deadline = std::chrono::steady_clock::now() + kBreakDrainLimit;
  _waker.wake();
  return true;
}

bool SerialSession::breaking() const {
  std::lock_guard lock(_port_mutex);
  // The reader stops advancing breaks once the port is dead, so _break may keep its last step;
  // without the second test this would stay true.
  return _break != BreakStep::none && !_dead.load(std::memory_order_acquire);
}

int SerialSession::_advance_break(SerialPort& port) {
  using std::chrono::steady_clock;
  std::lock_guard lock(_port_mutex);
  const auto now = steady_clock::now();
  switch (_break) {
    case BreakStep::none:
      return -1;
    case BreakStep::draining: {
      // Looks again every 5 ms while output is queued. The deadline keeps a line stopped by flow
      // control from delaying the break for more than a second.
      if (port.output_queued() > 0 && now < _break_deadline) return kBreakDrainPollMs;
      if (const int err = port.set_break(true); err != 0) {
        debug_print("Serial break failed port=" + port_name + " error=" + errno_text(err));
        _break = BreakStep::none;
        return -1;
      }
      _break = BreakStep::holding;
      _break_deadline = now + kBreakHold;
      return static_cast<int>(kBreakHold.count());
    }
    case BreakStep::holding: {
      if (now < _break_deadline) {
        // Rounded up, so 0.4 ms left waits 1 ms. Rounding down would give a zero timeout and make
        // the reader spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(_break_deadline - now);
        return std::max(1, static_cast<int>(left.count()));
      }
      if (const int err = port.set_break(false); err != 0) {
        debug_print("Serial break release failed port=" + port_name + " error=" + errno_text(err));
      }
      // The break ends even when the release failed, so that input held back behind it can go out.
      _break = BreakStep::none;
      return -1;
    }
  }
  return -1;
}

bool SerialSession::is_alive() const noexcept {
  if (_stopping() || _dead.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(_port_mutex);
  return _serial != nullptr && _serial->device_present();
}

void SerialSession::_mark_dead(const std::string& reason) {
  // send() and the reader may both hit the failure; the exchange lets only the first one log its
  // reason.
  if (!_dead.exchange(true, std::memory_order_acq_rel)) {
    debug_print("Serial port lost port=" + port_name + " error=" + reason);
  }
}

void SerialSession::_reader_loop() {
  // connect() set the port before starting us and close() joins us before dropping it.
  SerialPort& port = *_serial;
  std::string buffer(kReadSize, '\0');
  while (!_stopping()) {
    if (_dead.load(std::memory_order_acquire)) {
      // Nothing will ever come from this port: sleep until close() wakes us.
      (void)wait_fd(-1, _waker, false, -1);
      continue;
    }
    const int break_wait = _advance_break(port);
    const bool in_break = break_wait >= 0;
    // Writability is asked for only when there is input to write. An idle port is nearly always
    // writable, so asking each time would make the wait return at once. A hold of 250 ms shortens
    // the wait to 250; with no break it is 500.
    const FdEvents ev = wait_fd(port.fd(), _waker, !in_break && !_input.empty(),
                                in_break ? std::min(break_wait, kPresenceCheckMs) : kPresenceCheckMs);
    if (_stopping()) break;
    if (ev.writable && !in_break) (void)_write_input(port);
    if (ev.readable || ev.hangup || ev.error) {
      // Hang-up and error also lead to a read, whose status tells an end of file from a failure
      // and still delivers bytes that arrived before it.
      const auto r = port.read(buffer.data(), buffer.size());
      switch (r.status) {
        case SerialPort::ReadStatus::data:
          if (!_push_chunk(buffer.substr(0, r.bytes))) return;
          break;
        case SerialPort::ReadStatus::nothing:
          break;
        case SerialPort::ReadStatus::ended:
          _mark_dead("end of file");
          break;
        case SerialPort::ReadStatus::failed:
          _mark_dead(errno_text(r.error));
          break;
      }
    } else if (!ev.woken && !port.device_present()) {
      // Reached when the wait brought neither input nor a wake, typically after the timeout, so a
      // vanished device node is noticed even if poll() reports nothing.
      _mark_dead("device removed");
    }
  }
}

}  // namespace korvanex
