// Arbitrary baud rates through termios2 (see serial_port.h). This file includes the kernel's own
// termios definitions, which clash with the C library's <termios.h>, so it holds nothing else.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace korvanex {

int set_custom_baudrate(int fd, int baudrate) noexcept {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) < 0) return errno;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baudrate);
  tio.c_ospeed = static_cast<speed_t>(baudrate);
  if (::ioctl(fd, TCSETS2, &tio) < 0) return errno;
  // A driver that cannot reach the rate may round it silently; a rate far off is refused here
  // rather than giving the user garbage on the screen.
  struct termios2 check {};
  if (::ioctl(fd, TCGETS2, &check) < 0) return errno;
  const long want = baudrate, got = static_cast<long>(check.c_ospeed);
  if (got != 0 && (got < want - want / 50 || got > want + want / 50)) return EINVAL;
  return 0;
}

}  // namespace korvanex
