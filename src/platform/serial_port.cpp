// A serial line opened through termios (see serial_port.h).
#include "platform/serial_port.h"
#include "platform/syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvanex {

namespace {

struct BaudEntry {
  int rate;
  speed_t code;
};

// The B constants are termios codes, not the rates themselves, so each rate needs its pair here. A
// rate that is not listed goes through set_custom_baudrate when a port is opened.
constexpr BaudEntry kBaudRates[] = {
  {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
  {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
  {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
  {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
  {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
  {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Leaves `code` untouched on a miss. The constructor relies on that: its `speed` then keeps the
// B38400 it started with.
bool baud_code(int rate, speed_t& code) {
  for (const auto& entry : kBaudRates) {
    if (entry.rate == rate) {
      code = entry.code;
      return true;
    }
  }
  return false;
}

std::string failure(const std::string& what, const std::string& name, int err) {
  return what + " " + name + ": " + errno_text(err);
}

}  // namespace

// Clears every framing and flow bit before setting any, so the result depends on `settings` alone
// and not on what an earlier user of the line left behind.
void apply_line_settings(termios& tio, const SerialLineSettings& settings) noexcept {
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The clamp keeps the index inside kSizes for callers that did not check the range: 7 gives
  // index 2, CS7, and 9 is taken as 8, CS8. CLOCAL makes the driver ignore the carrier line, and
  // CREAD turns the receiver on.
  tio.c_cflag |= kSizes[std::clamp(settings.data_bits, 5, 8) - 5] | CREAD | CLOCAL;
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  switch (settings.parity) {
    case SerialParity::none: break;
    case SerialParity::odd: tio.c_cflag |= PARENB | PARODD; break;
    case SerialParity::even: tio.c_cflag |= PARENB; break;
    // CMSPAR turns the parity bit into a constant: with PARODD it is always 1 (mark), without it
    // always 0 (space).
    case SerialParity::mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SerialParity::space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  if (settings.flow == SerialFlowControl::rts_cts) tio.c_cflag |= CRTSCTS;
  if (settings.flow == SerialFlowControl::xon_xoff) tio.c_iflag |= IXON | IXOFF;
}

bool is_supported_baudrate(int baudrate) noexcept {
  speed_t code;
  return baud_code(baudrate, code);
}

// `fd_` is set only as the last step. A constructor that throws does not run the destructor, so
// every failure after the open has to close the local `fd` itself.
SerialPort::SerialPort(const std::string& name, const SerialLineSettings& settings) : name_(name) {
  const int baudrate = settings.baudrate;
  speed_t speed = B38400;
  const bool named_rate = baud_code(baudrate, speed);
  if (baudrate <= 0 || settings.data_bits < 5 || settings.data_bits > 8 ||
      (settings.stop_bits != 1 && settings.stop_bits != 2)) {
    throw std::runtime_error("Cannot open serial port " + name + ": unsupported settings (" +
                             std::to_string(baudrate) + " baud, " + std::to_string(settings.data_bits) +
                             " data bits, " + std::to_string(settings.stop_bits) + " stop bits)");
  }
  // Non-blocking open: a port whose carrier line is low would otherwise hang here.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(failure("Cannot open serial port", name, errno));
  // `err` is passed by value, so the close cannot overwrite the errno that goes into the message.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    throw std::runtime_error(failure(what, name, err));
  };
  if (!::isatty(fd)) fail("Cannot open serial port", ENOTTY);
  // The lock belongs to the open file and goes when the descriptor is closed, so no separate
  // unlock is needed.
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
    if (errno == EWOULDBLOCK) fail("Cannot open serial port", EBUSY);  // held by another program
    fail("Cannot lock serial port", errno);
  }
  ::ioctl(fd, TIOCEXCL);  // refuses later opens by other programs; root is exempt, hence the lock

  termios tio{};
  if (::tcgetattr(fd, &tio) < 0) fail("Cannot read the settings of serial port", errno);
  ::cfmakeraw(&tio);
  // Has to follow cfmakeraw, which forces 8 data bits without parity and switches XON/XOFF off;
  // the other way round, 7E1 would end up as 8N1.
  apply_line_settings(tio, settings);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) < 0) fail("Cannot configure serial port", errno);
  if (!named_rate) {
    if (const int err = set_custom_baudrate(fd, baudrate); err != 0) {
      ::close(fd);
      throw std::runtime_error("Cannot open serial port " + name + ": the driver does not accept " +
                               std::to_string(baudrate) + " baud (" + errno_text(err) + ")");
    }
  }

  const int lines = TIOCM_DTR | TIOCM_RTS;
  // ENOTTY and EINVAL are the answers of a device without modem lines, such as a pseudo-terminal;
  // any other error closes the port.
  if (::ioctl(fd, TIOCMBIS, &lines) < 0 && errno != ENOTTY && errno != EINVAL) {
    fail("Cannot set DTR/RTS on serial port", errno);
  }
  fd_ = fd;
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

SerialPort::ReadResult SerialPort::read(char* buffer, std::size_t size) noexcept {
  const ssize_t n = ::read(fd_, buffer, size);
  if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
  if (n == 0) {
    // With VMIN = VTIME = 0 an empty read is ambiguous: nothing there, or a hang-up.
    // poll() tells the two apart.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return {ReadStatus::ended};
    return {ReadStatus::nothing};
  }
  // EAGAIN and EINTR only mean that no bytes came this time, so the caller can simply try again
  // later.
  if (errno == EAGAIN || errno == EINTR) return {ReadStatus::nothing};
  return {ReadStatus::failed, 0, errno};
}

// The descriptor is non-blocking, so a full buffer shows up as EAGAIN and the wait happens in
// poll. That wait has no time limit: a far side that holds the flow back holds the calling thread
// too.
int SerialPort::write_all(const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
    // poll reports these events even though only POLLOUT was asked for. After an interrupted poll
    // `revents` is still 0, and the loop goes back to writing.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return EIO;
  }
  return 0;
}

int SerialPort::set_break(bool on) noexcept {
  return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) < 0 ? errno : 0;
}

int SerialPort::output_queued() const noexcept {
  int queued = 0;
  return ::ioctl(fd_, TIOCOUTQ, &queued) < 0 ? -1 : queued;
}

// Looks the name up again instead of asking the descriptor, so a node that was removed and created
// anew under the same name counts as present, although `fd_` still refers to the old one.
bool SerialPort::device_present() const noexcept {
  struct stat st {};
  return ::stat(name_.c_str(), &st) == 0;
}

}  // namespace korvanex
