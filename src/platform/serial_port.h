// A serial line opened through termios: the POSIX side of the serial terminal.
//
// The port is opened raw, by default at 8 data bits, no parity, 1 stop bit, with no flow control
// of any kind, DTR and RTS asserted, reads that never wait and writes that wait until every byte
// is taken. Any baud rate the driver accepts can be set: the standard ones through termios, the
// others (1,500,000 on boards whose UART clock divides to it, 3,000,000 ...) through termios2.
// Pseudo-terminals (socat, ser2net's pty mode) have no modem lines: refusal of the DTR/RTS
// request by such a device is the one failure that is ignored.
//
// The port is locked (flock, the convention that minicom, picocom and pyserial follow) and put in
// exclusive mode, so a port already held by another program is refused instead of being shared
// byte by byte.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace korvanex {

enum class SerialParity { none, odd, even, mark, space };
enum class SerialFlowControl { none, rts_cts, xon_xoff };

// How the line is framed and paced.
struct SerialLineSettings {
  int baudrate = 115200;
  int data_bits = 8;  // 5 to 8
  SerialParity parity = SerialParity::none;
  int stop_bits = 1;  // 1 or 2
  SerialFlowControl flow = SerialFlowControl::none;

  friend bool operator==(const SerialLineSettings&, const SerialLineSettings&) = default;
};

class SerialPort {
 public:
  // Opens and configures `name` (a device path; symbolic links such as /dev/serial/by-id/...
  // are fine). Throws std::runtime_error with a readable message on failure (a rate the driver
  // refuses is named in it); nothing stays open.
  SerialPort(const std::string& name, const SerialLineSettings& settings);
  SerialPort(const std::string& name, int baudrate) : SerialPort(name, SerialLineSettings{baudrate}) {}
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  enum class ReadStatus { data, nothing, ended, failed };
  struct ReadResult {
    ReadStatus status;
    std::size_t bytes = 0;
    int error = 0;  // errno for `failed`
  };
  // Reads what is there without waiting. `ended` is an end of file (the far side of a
  // pseudo-terminal has gone); `failed` an I/O error such as a USB adapter pulled out.
  [[nodiscard]] ReadResult read(char* buffer, std::size_t size) noexcept;

  // Writes all of `data`, waiting while the driver's buffer is full. Returns 0, or the errno of
  // the failure (the bytes not yet written are dropped).
  [[nodiscard]] int write_all(const char* data, std::size_t size) noexcept;

  // Puts the line into the break condition (on) or takes it out (off) at once; how long it is
  // held is the caller's. Returns 0 or the errno of the failure. Drivers without break control
  // (pseudo-terminals) accept both and do nothing.
  [[nodiscard]] int set_break(bool on) noexcept;

  // Bytes written but not yet sent out by the driver, or -1 when the driver cannot tell.
  [[nodiscard]] int output_queued() const noexcept;

  // True while the device node the port was opened from still exists.
  [[nodiscard]] bool device_present() const noexcept;

 private:
  std::string name_;
  int fd_ = -1;
};

// True when `baudrate` is one of termios's named rates (B9600 ... B4000000). Other positive rates
// are tried through termios2 when a port is opened, and the driver decides.
[[nodiscard]] bool is_supported_baudrate(int baudrate) noexcept;

// Puts framing and flow control of `settings` into `tio` (not the rate). Pseudo-terminals keep
// only some of it (the kernel forces CS8 without parity on them), hence a function of its own.
void apply_line_settings(termios& tio, const SerialLineSettings& settings) noexcept;

// Sets an arbitrary baud rate on an open port (termios2, BOTHER). Returns 0 or the errno.
[[nodiscard]] int set_custom_baudrate(int fd, int baudrate) noexcept;

}  // namespace korvanex
