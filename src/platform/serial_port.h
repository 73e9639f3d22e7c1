// A serial line opened through termios: the POSIX side of the serial terminal.
//
// The port is opened raw at 8 data bits, no parity, 1 stop bit, with no flow control of any kind,
// DTR and RTS asserted, reads that never wait and writes that wait until every byte is taken.
// Pseudo-terminals (socat, ser2net's pty mode) have no modem lines: refusal of the DTR/RTS
// request by such a device is the one failure that is ignored.
//
// The port is locked (flock, the convention that minicom, picocom and pyserial follow) and put in
// exclusive mode, so a port already held by another program is refused instead of being shared
// byte by byte.
#pragma once

#include <cstddef>
#include <string>

namespace korvanex {

class SerialPort {
 public:
  // Opens and configures `name` (a device path; symbolic links such as /dev/serial/by-id/...
  // are fine). Throws std::runtime_error with a readable message on failure; nothing stays open.
  SerialPort(const std::string& name, int baudrate);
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

  // True while the device node the port was opened from still exists.
  [[nodiscard]] bool device_present() const noexcept;

 private:
  std::string name_;
  int fd_ = -1;
};

// True when `baudrate` is one the termios interface can set.
[[nodiscard]] bool is_supported_baudrate(int baudrate) noexcept;

}  // namespace korvanex
