// The serial transport: a terminal page on a serial port (a board's console on a USB-serial
// adapter, or any pseudo-terminal that stands in for one).
//
// The reader thread waits on the port with poll(), so an idle line costs nothing and a byte is
// queued as soon as it arrives. A port that reports end of file or an I/O error, or whose device
// node has disappeared (adapter pulled out), is dead: is_alive() turns false so the page shows
// that the serial line has closed, and the reader then only waits for close(); it never spins on
// a port that cannot deliver anything any more.
//
// Input never waits for the line: send() writes what the driver takes at once and leaves the
// rest to the reader, which writes it in order as the line drains (a paste into a console whose
// board has stopped reading, or a slow line, would otherwise freeze the window). A failed write
// makes the port dead like a failed read; what was not written is dropped.
//
// A break is the reader's work too, so asking for one returns at once: the reader waits (up to a
// second) for the driver to send what is already queued, holds the line in the break condition
// for a quarter of a second while it goes on reading, then releases it. Input handed over in the
// meantime waits and follows the break; close() ends a break early and releases the line.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fd_wait.h"
#include "platform/serial_port.h"
#include "transport/serial_ports.h"
#include "transport/session_config.h"
#include "transport/session_transport.h"

namespace korvanex {

// The line settings a serial configuration asks for: its baud rate (the port field), data bits,
// parity, stop bits and flow control. Unknown words fall back to the defaults (8N1, none).
[[nodiscard]] SerialLineSettings serial_line_settings(const SessionConfig& config);

class SerialSession final : public SessionTransport {
 public:
  // Opens nothing; see SessionTransport for the encoding.
  SerialSession(std::string port_name, int baudrate, std::string encoding = "utf-8");
  SerialSession(std::string port_name, const SerialLineSettings& settings, std::string encoding = "utf-8");
  ~SerialSession() override;

  // Opens the port (by default 8N1, no flow control; DTR and RTS on) and starts "serial-reader",
  // which reads at once: what the board prints from the moment the port is open is kept. Throws
  // std::runtime_error with the system's message when the port cannot be opened.
  void connect() override;
  void close() override;
  // Hands bytes to the line and returns at once (see above). Nothing happens on a port that is
  // closed or dead.
  void send(std::string_view data) override;
  // A serial line has no window size.
  void resize_pty(Cols, Rows) override {}
  [[nodiscard]] bool is_alive() const noexcept override;
  // Asks the reader for a break (the line held low for 250 ms) and returns at once. False when
  // the port is not open or lost, or a break is already under way (breaks never overlap).
  bool send_break();
  // True from a send_break() until the line has been released.
  [[nodiscard]] bool breaking() const;
  // The USB adapter behind the port as it was when connect() opened it (empty for other ports).
  [[nodiscard]] const SerialPortIdentity& identity() const noexcept { return _identity; }

  const std::string port_name;
  const int baudrate;
  const SerialLineSettings settings;

 private:
  void _reader_loop();
  void _mark_dead(const std::string& reason);
  // Writes what the driver takes of the pending input without waiting; a failure marks the
  // port dead. Called by send() with _port_mutex held and by the reader.
  PendingInput::Flush _write_input(SerialPort& port);
  // Moves a requested break on (drain, hold, release). Returns how long the reader may wait
  // before the next step, or -1 when no break is under way and input may be written.
  int _advance_break(SerialPort& port);

  enum class BreakStep { none, draining, holding };

  mutable std::mutex _port_mutex;  // guards _serial against connect/close/send racing
  std::unique_ptr<SerialPort> _serial;
  Waker _waker;
  PendingInput _input;
  std::atomic<bool> _dead{false};
  SerialPortIdentity _identity;  // set by connect() before the reader starts
  // The break under way, guarded by _port_mutex: send() writes nothing while it is not `none`.
  BreakStep _break = BreakStep::none;
  std::chrono::steady_clock::time_point _break_deadline;
};

}  // namespace korvanex
