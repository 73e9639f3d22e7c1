// Waiting on a file descriptor with a way out. Reader threads block in poll() on their port or
// pty, so an idle session costs no CPU and input reaches them at once; a `Waker` lets another
// thread (close, a queued write) end that wait without a time-out.
#pragma once

namespace korvanex {

// An eventfd that one thread waits on and others signal. Signals do not queue up: any number of
// wake() calls before the next clear() end one wait.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void wake() noexcept;
  void clear() noexcept;
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

struct FdEvents {
  bool readable = false;  // data, or an end that a read will report
  bool writable = false;
  bool hangup = false;    // the other side has gone (POLLHUP)
  bool error = false;     // POLLERR or POLLNVAL
  bool woken = false;     // the waker was signalled (and has been cleared)
};

// Waits until `fd` is readable (or writable, when `want_write`), has an error or a hang-up,
// the waker fires, or `timeout_ms` passes (negative: no time-out). EINTR counts as a time-out.
[[nodiscard]] FdEvents wait_fd(int fd, Waker& waker, bool want_write, int timeout_ms);

}  // namespace korvanex
