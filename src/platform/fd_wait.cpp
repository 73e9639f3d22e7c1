// Waiting on a file descriptor with an eventfd to end the wait early.
#include "platform/fd_wait.h"
#include "platform/syscalls.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvanex {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error(std::string("eventfd failed: ") + errno_text(errno));
}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() noexcept {
  const std::uint64_t one = 1;
  // The only failure is a counter at its maximum, which still leaves the fd readable.
  [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

void Waker::clear() noexcept {
  std::uint64_t value = 0;
  [[maybe_unused]] const auto n = ::read(fd_, &value, sizeof value);
}

FdEvents wait_fd(int fd, Waker& waker, bool want_write, int timeout_ms) {
  pollfd fds[2] = {};
  fds[0].fd = fd;
  fds[0].events = static_cast<short>(POLLIN | (want_write ? POLLOUT : 0));
  fds[1].fd = waker.fd();
  fds[1].events = POLLIN;
  FdEvents ev;
  if (::poll(fds, 2, timeout_ms) <= 0) return ev;
  const short r = fds[0].revents;
  ev.readable = (r & POLLIN) != 0;
  ev.writable = (r & POLLOUT) != 0;
  ev.hangup = (r & POLLHUP) != 0;
  ev.error = (r & (POLLERR | POLLNVAL)) != 0;
  if (fds[1].revents & POLLIN) {
    waker.clear();
    ev.woken = true;
  }
  return ev;
}

}  // namespace korvanex
